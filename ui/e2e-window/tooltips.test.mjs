// In the studio's window: the page's own tooltips. Resting the pointer on a band tool shows its
// text and binding after 300 ms, tied to the control, with no tooltip of the web view beside it
// (no `title` left on the control); a press, Escape and the wheel hide it; a control named by
// its tooltip keeps its name.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffmpegMissing, freshHome } from '../e2e/support.mjs';
import { makeToneVideo } from '../e2e/band-support.mjs';
import { createProject, Key, startWindowStudio } from './support.mjs';

const TOOLS = '[aria-label="Outils de la bande"]';

describe('tooltips in the window', { timeout: 180_000, skip: ffmpegMissing('media') }, () => {
  let studio;
  let window;

  /** The tooltip the page shows: its text and the control it describes, or null. */
  const shownTooltip = () =>
    window.script(() => {
      const tip = document.querySelector('[role="tooltip"]');
      if (!tip || tip.getClientRects().length === 0) return null;
      const described = document.querySelector(`[aria-describedby~="${tip.id}"]`);
      return { text: tip.textContent.trim(), described: described?.textContent.trim() ?? null };
    });

  /**
   * Moves the pointer onto `element` and waits for a tooltip; answers it with the rest it took,
   * from the last pointer move the page saw to the tooltip showing.
   */
  async function restOn(element) {
    await window.script(() => {
      const seen = { move: 0, shown: 0 };
      window.__tooltipTiming = seen;
      document.addEventListener('pointermove', () => (seen.move = performance.now()), true);
      new MutationObserver(() => {
        if (!seen.shown && document.querySelector('[role="tooltip"]'))
          seen.shown = performance.now();
      }).observe(document.body, { childList: true, subtree: true });
    });
    const box = await window.rect(element);
    await window.pointer([
      {
        type: 'pointerMove',
        origin: 'viewport',
        x: Math.round(box.x + box.width / 2),
        y: Math.round(box.y + box.height / 2),
      },
    ]);
    await window.waitFor(() => document.querySelector('[role="tooltip"]'), {
      what: 'a tooltip',
    });
    const timing = await window.script(() => window.__tooltipTiming);
    return { ...(await shownTooltip()), rest: timing.shown - timing.move };
  }

  /** Moves the pointer away, onto the page's heading, and waits for the tooltip to go. */
  async function leave() {
    const heading = await window.find('h1');
    const box = await window.rect(heading);
    await window.pointer([
      {
        type: 'pointerMove',
        origin: 'viewport',
        x: Math.round(box.x + 2),
        y: Math.round(box.y + 2),
      },
    ]);
    await window.waitFor(() => !document.querySelector('[role="tooltip"]'), {
      what: 'no tooltip',
    });
  }

  before(async () => {
    const fresh = freshHome('velmiran-window-tooltips-');
    const video = makeToneVideo(fresh.home);
    studio = await startWindowStudio(fresh, { size: '1280x720' });
    window = studio.window;
    await createProject(window, {
      name: 'Bulles',
      video,
      file: path.join(fresh.home, 'Bulles.zezera'),
    });
    await window.find('section[aria-label="Bande rythmo"] canvas');
  });

  after(() => studio?.stop());

  test('a band tool tells its action and binding after 300 ms of rest', async () => {
    const loop = await window.button('Boucle', { within: TOOLS });
    assert.equal(
      await window.script((e) => e.hasAttribute('title'), loop),
      false,
      'the web view has no title to show a tooltip of its own',
    );
    const tip = await restOn(loop);
    assert.equal(tip.text, 'Boucle A-B : créer/activer au curseur, la lecture reboucle (L)');
    assert.equal(tip.described, 'Boucle', 'the tooltip describes the control it rests on');
    assert.ok(tip.rest >= 290, `shown after ${tip.rest} ms of rest`);
    assert.ok(tip.rest < 3000, `shown after ${tip.rest} ms of rest`);
    assert.equal(await window.script(() => document.querySelectorAll('[title]').length), 0);

    // A press hides it, and it stays hidden while the pointer stays on the pressed control.
    await window.pointer([
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ]);
    await window.waitFor(() => !document.querySelector('[role="tooltip"]'), {
      what: 'no tooltip after the press',
    });
    assert.equal(
      await window.script(
        (e) => e.hasAttribute('aria-describedby'),
        await window.button('Boucle', { within: TOOLS }),
      ),
      false,
    );
    await leave();
  });

  test('Escape and the wheel hide it', async () => {
    const plan = await window.button('Plan', { within: TOOLS });
    assert.equal((await restOn(plan)).text, 'Ajouter un plan au curseur (M)');
    await window.press(Key.Escape);
    await window.waitFor(() => !document.querySelector('[role="tooltip"]'), {
      what: 'no tooltip after Escape',
    });
    await leave();

    const divide = await window.button('Diviser', { within: TOOLS });
    assert.match((await restOn(divide)).text, /^Diviser la réplique en deux au curseur/);
    const box = await window.rect(divide);
    await window.perform([
      {
        type: 'wheel',
        id: 'wheel',
        actions: [
          {
            type: 'scroll',
            origin: 'viewport',
            x: Math.round(box.x + box.width / 2),
            y: Math.round(box.y + box.height / 2),
            deltaX: 0,
            deltaY: 120,
          },
        ],
      },
    ]);
    await window.waitFor(() => !document.querySelector('[role="tooltip"]'), {
      what: 'no tooltip after the wheel',
    });
    await leave();
  });

  test('a control named by its tooltip keeps its name', async () => {
    const zoomIn = await window.button('Zoomer', { within: TOOLS });
    const tip = await restOn(zoomIn);
    assert.match(tip.text, /^Zoom \+ \(.+\)$/);
    assert.equal(await window.script((e) => e.getAttribute('aria-label'), zoomIn), 'Zoomer');
    await leave();
  });
});
