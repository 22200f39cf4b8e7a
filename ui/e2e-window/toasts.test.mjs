// In the studio's window at 1280 × 720: the page's toasts stack in one column, none over another,
// and stay off the controls the user needs: "+ Ajouter une piste", the band's scroll bar, the
// transport and the status bar.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffmpegMissing, freshHome } from '../e2e/support.mjs';
import { makeCutVideo } from '../e2e/band-support.mjs';
import { createProject, Key, startWindowStudio, waitForPicture } from './support.mjs';

describe('toasts in the window', { timeout: 240_000, skip: ffmpegMissing('media') }, () => {
  let studio;
  let window;

  before(async () => {
    const fresh = freshHome('velmiran-window-toasts-');
    const video = makeCutVideo(fresh.home);
    studio = await startWindowStudio(fresh, { size: '1280x720' });
    window = studio.window;
    await createProject(window, {
      name: 'Plans',
      video,
      file: path.join(fresh.home, 'Plans.zezera'),
    });
    await window.find('section[aria-label="Bande rythmo"] canvas');
    await waitForPicture(window);
  });

  after(() => studio?.stop());

  test('a shot detection and a notice stack, off the band, transport and status bar', async () => {
    await window.click(await window.button('Repères', { within: 'nav[aria-label="Panneaux"]' }));
    await window.click(await window.button('Détecter les plans'));
    await window.waitForText('Détection des plans', { selector: '[role="status"]' });
    // Playing the line with its rolls when there is none says so in a notice, while the
    // detection's toast shows.
    await window.press(Key.Space, [Key.Shift]);
    const boxes = await window.waitFor(
      () => {
        const box = (e) => {
          const r = e.getBoundingClientRect();
          return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        };
        // What shows of a toast: its box within the column's, which scrolls past its room.
        const column = box(document.getElementById('ve-toast-stack'));
        const seen = (e) => {
          const r = box(e);
          return {
            left: Math.max(r.left, column.left),
            top: Math.max(r.top, column.top),
            right: Math.min(r.right, column.right),
            bottom: Math.min(r.bottom, column.bottom),
            whole: r.top >= column.top && r.bottom <= column.bottom,
          };
        };
        const shown = (e) => e && e.getClientRects().length > 0;
        const toasts = [...document.querySelectorAll('.toast, .notice')].filter(shown);
        const shot = toasts.find((t) => t.textContent.includes('Détection des plans'));
        const notice = toasts.find((t) => t.matches('.notice'));
        if (!shot || !notice) return null;
        const controls = {
          'the add-track button': document.querySelector(
            'button[data-tooltip="Ajouter une piste"]',
          ),
          "the band's scroll bar": document.querySelector(
            'section[aria-label="Bande rythmo"] .minimap-row',
          ),
          'the transport': document.querySelector('[aria-label="Transport vidéo"]'),
          'the status bar': document.querySelector('footer.status-bar'),
        };
        return {
          toasts: toasts
            .map((t) => ({ text: t.textContent.trim().slice(0, 40), ...seen(t) }))
            .filter((t) => t.bottom > t.top),
          notice: seen(notice).whole,
          controls: Object.fromEntries(
            Object.entries(controls)
              .filter(([, e]) => shown(e))
              .map(([name, e]) => [name, box(e)]),
          ),
          window: { width: innerWidth, height: innerHeight },
        };
      },
      { what: 'the detection toast and a notice together', timeout: 20_000 },
    );
    const meet = (a, b) =>
      a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    assert.equal(Object.keys(boxes.controls).length, 4, JSON.stringify(boxes.controls));
    assert.ok(boxes.notice, 'the newest notice is cut');
    for (const [i, toast] of boxes.toasts.entries()) {
      assert.ok(toast.right <= boxes.window.width && toast.left >= 0, `${toast.text} out of sight`);
      for (const [name, control] of Object.entries(boxes.controls))
        assert.ok(!meet(toast, control), `"${toast.text}" covers ${name}`);
      for (const other of boxes.toasts.slice(i + 1))
        assert.ok(!meet(toast, other), `"${toast.text}" covers "${other.text}"`);
    }
  });
});
