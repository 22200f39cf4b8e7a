// In the studio's window: the page follows the window. A 1920 × 1080 window made 1366 × 768
// leaves no sideways scroll and a band as wide as the room left; a line running far past the
// band's edge, even open for typing, never widens the page; at 1400 px the Repères pane's loop
// rows keep their looping toggle and delete button inside the pane, where a click reaches them.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffmpegMissing, freshHome } from '../e2e/support.mjs';
import { makeToneVideo } from '../e2e/band-support.mjs';
import { createProject, Key, startWindowStudio } from './support.mjs';

describe('the page fits the window', { timeout: 240_000, skip: ffmpegMissing('media') }, () => {
  let studio;
  let window;

  /** What sticks out of the window: the page's sideways room, and the widest shown boxes. */
  const overflow = () =>
    window.script(() => {
      const sticking = [...document.querySelectorAll('body *')]
        .filter((e) => e.getClientRects().length > 0)
        .map((e) => [e, e.getBoundingClientRect()])
        .filter(
          ([e, box]) => box.right > innerWidth + 0.5 && getComputedStyle(e).position !== 'fixed',
        )
        .slice(0, 5)
        .map(([e, box]) => `${e.tagName}.${e.className} → ${Math.round(box.right)}`);
      return {
        inner: innerWidth,
        scrollWidth: document.scrollingElement.scrollWidth,
        scrollX,
        sticking,
      };
    });

  async function resize(width, height) {
    await window.setSize(width, height);
    await window.waitFor((width) => innerWidth === width, {
      args: [width],
      what: `a page ${width} px wide`,
    });
  }

  /** Waits until the page is no wider than the window (a resize settles over a few frames). */
  const fitting = (what) =>
    window
      .waitFor(() => document.scrollingElement.scrollWidth <= innerWidth, { timeout: 5000, what })
      .catch(async (error) => {
        throw new Error(`${error.message}: ${JSON.stringify(await overflow())}`);
      });

  before(async () => {
    const fresh = freshHome('velmiran-window-fit-');
    const video = makeToneVideo(fresh.home);
    studio = await startWindowStudio(fresh, { size: '1920x1080' });
    window = studio.window;
    await createProject(window, {
      name: 'Cadre',
      video,
      file: path.join(fresh.home, 'Cadre.zezera'),
    });
    await window.find('section[aria-label="Bande rythmo"] canvas');
    // A first line, and its role named from the prompt.
    await window.press(Key.Enter);
    await window.field('Texte de la réplique');
    await window.press([...'Bonjour, qui êtes-vous donc ?']);
    await window.press(Key.Enter);
    await window.waitFor(
      () => document.activeElement?.getAttribute('aria-label') === 'Nom du rôle',
    );
    await window.press([...'Ana']);
    await window.press(Key.Enter);
    await window.find('[data-band-overlay] [data-band-phrase]');
  });

  after(() => studio?.stop());

  test('made 1366 × 768, the page has no sideways scroll and the band follows', async () => {
    await resize(1920, 1080);
    await fitting('a 1920 px page without sideways scroll');
    const band = () =>
      window.script(
        () =>
          document.querySelector('section[aria-label="Bande rythmo"]').getBoundingClientRect()
            .right,
      );
    assert.ok((await band()) <= 1920);
    await resize(1366, 768);
    await fitting('a 1366 px page without sideways scroll');
    assert.equal((await overflow()).sticking.length, 0, JSON.stringify(await overflow()));
    assert.ok((await band()) <= 1366, `the band ends at ${await band()} px`);
  });

  test('a line running past the band, open for typing, does not widen the page', async () => {
    await resize(1280, 720);
    // At 500 % the 2 s line is 2,000 px long: most of it lies past the band's right edge.
    await window.click(await window.button('Régler le zoom'));
    await window.type(await window.field('Zoom en pourcentage'), '500');
    await window.press(Key.Enter);
    await window.waitForText('500 %', { selector: 'button[aria-label="Régler le zoom"]' });
    await window.press(Key.Escape);
    // End then Home bring the line's start back under the playhead line.
    await window.press(Key.End);
    await window.waitFor(() => !document.querySelector('[data-band-phrase]'), {
      what: 'the band at its end',
    });
    await window.press(Key.Home);
    await window.waitFor(
      () => document.querySelector('[data-band-phrase]')?.getBoundingClientRect().right > 1280,
      { what: 'the line running past the window' },
    );
    await fitting('a page no wider than the window with the long line shown');
    // Opened for typing with the caret at its end, far past the edge.
    await window.press(Key.Enter);
    await window.field('Texte de la réplique');
    await window.press(Key.End);
    await window.press([...' Vous']);
    await fitting('a page no wider than the window while the line is typed');
    const moved = await window.script(() =>
      [document.scrollingElement, ...document.querySelectorAll('.ve-app *')]
        .filter((e) => e.scrollLeft !== 0)
        .map((e) => `${e.tagName}.${e.className}`),
    );
    assert.deepEqual(moved, [], 'something scrolled sideways under the title bar');
    const title = await window.script(
      () => document.querySelector('header.title-bar').getBoundingClientRect().x,
    );
    assert.equal(title, 0, 'the title bar moved sideways');
    await window.press(Key.Escape);
  });

  test("at 1400 px the Repères pane's loop rows keep their buttons in reach", async () => {
    await resize(1400, 900);
    await window.click(await window.button('Repères', { within: 'nav[aria-label="Panneaux"]' }));
    await window.click(await window.button('Créer une boucle de 10 s autour du playhead'));
    const row = '[data-loop-row]';
    await window.find(row);
    await fitting('a 1400 px page without sideways scroll');
    for (const name of ['Rebouclage de B001', 'Supprimer la boucle B001']) {
      // Inside the pane, and what a click at its centre meets, without any scrolling first.
      const place = await window.script((name) => {
        const button = document.querySelector(`button[aria-label="${name}"]`);
        const pane = button.closest('[aria-label="Panneau latéral"]').getBoundingClientRect();
        const box = button.getBoundingClientRect();
        const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
        return {
          inside: box.left >= pane.left && box.right <= pane.right,
          hit: document.elementFromPoint(at.x, at.y)?.closest('button') === button,
          at,
        };
      }, name);
      assert.ok(place.inside, `"${name}" lies outside the pane`);
      assert.ok(place.hit, `"${name}" is covered`);
      if (name.startsWith('Rebouclage')) {
        await window.clickAt(place.at);
        await window.waitFor(
          (name) => document.querySelector(`button[aria-label="${name}"]`)?.ariaPressed === 'true',
          { args: [name], what: 'the loop made the looping one' },
        );
      } else {
        await window.clickAt(place.at);
        await window.waitFor(() => !document.querySelector('[data-loop-row]'), {
          what: 'the loop deleted',
        });
      }
    }
  });
});
