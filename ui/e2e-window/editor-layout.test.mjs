// In the studio's window, a 1920 × 937 one as a maximised window on a 1080p screen: the rail's
// tooltips come and go with the real pointer (moved by the X server, as the toolkit sees a mouse)
// and stay away from the panel a click opened; the preview shows the picture once, in its frame,
// and its appearance panel never scrolls sideways.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffmpegMissing, freshHome, until } from '../e2e/support.mjs';
import { createProject, startWindowStudio, waitForPicture } from './support.mjs';

const SECONDS = 10;

describe(
  'the editor laid out in the window',
  { timeout: 240_000, skip: ffmpegMissing('media') },
  () => {
    let studio;
    let window;

    before(async () => {
      const fresh = freshHome('velmiran-window-layout-');
      const video = path.join(fresh.home, 'mire.mp4');
      // prettier-ignore
      execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
      `testsrc2=size=320x180:rate=25:d=${SECONDS}`, '-f', 'lavfi', '-i',
      `sine=frequency=440:sample_rate=48000:d=${SECONDS}`, '-c:v', 'libx264', '-pix_fmt',
      'yuv420p', '-c:a', 'aac', '-shortest', video]);
      studio = await startWindowStudio(fresh, { size: '1920x1080' });
      window = studio.window;
      await window.setSize(1920, 937);
      await window.waitFor(() => innerWidth === 1920 && innerHeight === 937, {
        what: 'a 1920 × 937 page',
      });
      await createProject(window, {
        name: 'Mire',
        video,
        file: path.join(fresh.home, 'Mire.zezera'),
      });
      await waitForPicture(window);
    });

    after(() => studio?.stop());

    const x = (...args) => execFileSync('xdotool', args, { env: studio.env }).toString().trim();
    /** The studio's shown windows: the main one alone (tooltips are the page's own). */
    const shownWindows = () => x('search', '--onlyvisible', '--class', 'velmiran').split('\n');
    /** Whether the page shows a tooltip; never a window of the toolkit beside it. */
    const tooltipShown = async () => {
      assert.equal(shownWindows().length, 1, 'a tooltip window of the toolkit shows');
      return window.script(() =>
        [...document.querySelectorAll('[role="tooltip"]')].some((t) => t.getClientRects().length),
      );
    };

    /** Moves the real pointer to the middle of `element`, plus `dx` pixels. */
    async function pointAt(element, dx = 0) {
      const [main] = shownWindows();
      const origin = execFileSync('xwininfo', ['-id', main], { env: studio.env }).toString();
      const left = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(origin)[1]);
      const top = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(origin)[1]);
      const box = await window.rect(element);
      const at = [left + box.x + box.width / 2 + dx, top + box.y + box.height / 2];
      moveTo(at);
      return at;
    }

    const moveTo = ([left, top]) =>
      x('mousemove', String(Math.round(left)), String(Math.round(top)));

    test('a rail tab shows its tooltip, which a click sends away until the pointer leaves', async () => {
      const rail = 'nav[aria-label="Panneaux"]';
      const roles = await window.button('Rôles', { within: rail });
      const markers = await window.button('Repères', { within: rail });
      // Only the main window shows before any tooltip.
      assert.equal(await tooltipShown(), false);
      await pointAt(roles);
      await pointAt(roles, 2);
      await until(tooltipShown, 5000);
      x('click', '1');
      await window.waitFor(
        () =>
          document.querySelector(
            'section[aria-label="Rôles"], [aria-label="Rôles"][role="region"]',
          ),
        { what: 'the Rôles panel' },
      );
      await until(async () => !(await tooltipShown()), 5000);
      // The pointer moving on over the tab: no tooltip comes back over the panel. The
      // page shows one 300 ms after the pointer rests, so five times that without one says so.
      for (let [i, deadline] = [0, Date.now() + 1500]; Date.now() < deadline; i++) {
        await pointAt(roles, (i % 4) - 2);
        assert.equal(await tooltipShown(), false, 'a tooltip came back over the opened panel');
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      // Leaving for a place without a tooltip ends that: the next tab's tooltip shows, and this
      // one's again.
      await pointAt(await window.find('section[aria-label="Vidéo"] video'));
      await until(async () => !(await tooltipShown()), 5000);
      await pointAt(markers);
      await pointAt(markers, 2);
      await until(tooltipShown, 5000);
      await pointAt(await window.find('section[aria-label="Vidéo"] video'));
      await pointAt(roles);
      await pointAt(roles, 2);
      await until(tooltipShown, 5000);
    });

    test('the preview shows the picture once, and its panel does not scroll sideways', async () => {
      // The pointer away from any control, so that no tooltip covers what is measured.
      x('mousemove', '0', '0');
      await window.click(await window.button('Aperçu'));
      await window.find('[aria-label="Aperçu de l\'export"]');
      await window.find('[aria-label="Transport vidéo"]');
      const player = await window.script(() => {
        const box = document
          .querySelector('section[aria-label="Vidéo"] video')
          .getBoundingClientRect();
        return box.height;
      });
      assert.equal(player, 0, "the player's own picture shows under the frame");
      for (const tab of ['Cadre', 'Bande', 'Curseur', 'Preset']) {
        await window.click(await window.button(tab, { selector: '[role="tab"]' }));
        await window.waitFor(
          (tab) =>
            document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.trim() ===
            tab,
          { args: [tab], what: `the ${tab} tab` },
        );
        const sideways = await window.script(() =>
          [...document.querySelectorAll('aside, aside *'), document.scrollingElement]
            .filter(
              (e) =>
                e.scrollWidth > e.clientWidth &&
                (e === document.scrollingElement ||
                  ['auto', 'scroll'].includes(getComputedStyle(e).overflowX)),
            )
            .map((e) => `${e.tagName}.${e.className}: ${e.scrollWidth} > ${e.clientWidth}`),
        );
        assert.deepEqual(sideways, [], `${tab} scrolls sideways`);
      }
      await window.screenshot(path.join(studio.env.HOME, 'preview.png'));
    });
  },
);
