// In the studio's window at 1280 × 720: every control of each side panel of a new project lies
// within the panel or in a part of it that scrolls, where a click reaches it; the empty dialogue
// list's "Créer une réplique" is never left under the band's toolbar.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffmpegMissing, freshHome } from '../e2e/support.mjs';
import { makeToneVideo } from '../e2e/band-support.mjs';
import { createProject, startWindowStudio, waitForPicture } from './support.mjs';

const TABS = ['Dialogues', 'Rôles', 'Repères', 'Audio', 'Historique', 'Corrections'];

describe(
  'the side panels at 1280 × 720',
  { timeout: 240_000, skip: ffmpegMissing('media') },
  () => {
    let studio;
    let window;

    before(async () => {
      const fresh = freshHome('velmiran-window-side-');
      studio = await startWindowStudio(fresh, { size: '1280x720' });
      window = studio.window;
      await createProject(window, {
        name: 'Vide',
        video: makeToneVideo(fresh.home),
        file: path.join(fresh.home, 'Vide.zezera'),
      });
      await waitForPicture(window);
    });

    after(() => studio?.stop());

    test('each panel keeps its controls where a click reaches them', async () => {
      const cut = {};
      for (const tab of TABS) {
        await window.click(await window.button(tab, { within: 'nav[aria-label="Panneaux"]' }));
        await window.waitFor(
          (tab) =>
            [...document.querySelectorAll('nav[aria-label="Panneaux"] button.active')].some(
              (b) => b.textContent.trim() === tab,
            ),
          { args: [tab], what: `the panel ${tab}` },
        );
        const outside = await window.script(() => {
          const side = document.querySelector('[aria-label="Panneau latéral"]');
          const room = side.getBoundingClientRect();
          const tab = [...side.querySelectorAll(':scope > .tab')].find((t) => !t.hidden);
          const scrolls = (control) => {
            for (let e = control.parentElement; e && e !== side; e = e.parentElement) {
              const overflow = getComputedStyle(e).overflowY;
              if (/auto|scroll/.test(overflow) && e.scrollHeight > e.clientHeight) return true;
            }
            return false;
          };
          return [...tab.querySelectorAll('button, input, select, textarea')]
            .filter((e) => e.getClientRects().length > 0)
            .filter((e) => {
              const box = e.getBoundingClientRect();
              const inside = box.bottom <= room.bottom + 0.5 && box.right <= room.right + 0.5;
              return !inside && !scrolls(e);
            })
            .map((e) => {
              const box = e.getBoundingClientRect();
              const hit = document.elementFromPoint(box.x + box.width / 2, box.bottom - 3);
              const name = (e.getAttribute('aria-label') ?? e.textContent).trim();
              return `"${name}" ends at ${Math.round(box.bottom)} px, under ${hit?.textContent.trim()}`;
            });
        });
        if (outside.length) cut[tab] = outside;
      }
      await window.screenshot(path.join(studio.env.HOME, 'side-panel.png'));
      assert.deepEqual(cut, {}, 'controls past the panel, out of any scroll');
    });

    test('"Créer une réplique" in the empty dialogue list is clicked whole', async () => {
      await window.click(
        await window.button('Dialogues', { within: 'nav[aria-label="Panneaux"]' }),
      );
      const create = await window.button('Créer une réplique', {
        within: '[aria-label="Panneau latéral"]',
      });
      await window.script((button) => button.scrollIntoView({ block: 'nearest' }), create);
      const box = await window.rect(create);
      // Its lower edge, where the band's toolbar used to lie over it.
      const under = await window.script(
        (x, y) => document.elementFromPoint(x, y)?.textContent.trim(),
        box.x + box.width / 2,
        box.y + box.height - 3,
      );
      assert.equal(under, 'Créer une réplique');
      await window.clickAt({ x: box.x + box.width / 2, y: box.y + box.height - 3 });
      await window.waitForText('Aucun rôle', { selector: '[role="dialog"], dialog' });
    });
  },
);
