// The window harness itself: a right click leaves later drags working, a dialog's "Fermer" is
// found before the title bar's ×, and a drag the page did not hear fails instead of passing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { freshHome } from '../e2e/support.mjs';
import { startWindowStudio } from './support.mjs';

describe('the window harness', { timeout: 120_000 }, () => {
  let studio;
  let window;

  before(async () => {
    studio = await startWindowStudio(freshHome('velmiran-window-harness-'), {
      size: '1280x720',
      sound: false,
    });
    window = studio.window;
    // A pad over the library with a context menu of its own, counting the presses it hears.
    await window.script(() => {
      const pad = document.createElement('div');
      pad.id = 'pad';
      pad.style.cssText =
        'position:fixed;left:300px;top:300px;width:400px;height:200px;z-index:9999;background:#345';
      pad.dataset.presses = '0';
      pad.addEventListener(
        'pointerdown',
        () => (pad.dataset.presses = String(Number(pad.dataset.presses) + 1)),
      );
      pad.addEventListener('contextmenu', (e) => e.preventDefault());
      document.body.append(pad);
    });
  });

  after(() => studio?.stop());

  const presses = () => window.script(() => Number(document.getElementById('pad').dataset.presses));

  test('a right click leaves the next drag heard by the page', async () => {
    await window.clickAt({ x: 400, y: 400 }, { button: 2 });
    const before = await presses();
    await window.drag({ x: 350, y: 400 }, { x: 600, y: 400 });
    assert.equal(await presses(), before + 1);
  });

  test("a dialog's control is found before the window's own of the same name", async () => {
    await window.script(() => {
      const dialog = document.createElement('div');
      dialog.setAttribute('role', 'dialog');
      dialog.innerHTML = '<button>Fermer</button>';
      document.body.append(dialog);
    });
    const found = await window.button('Fermer');
    assert.equal(await window.script((e) => e.closest('[role="dialog"]') !== null, found), true);
    const bar = await window.button('Fermer', { within: '[aria-label="Contrôles de fenêtre"]' });
    assert.equal(await window.script((e) => e.closest('[role="dialog"]') === null, bar), true);
  });

  // Last: the session's pointer stays stuck after it.
  test('a drag the page does not hear fails', async () => {
    // A right click through WebDriver itself: WebKit never lets its button go.
    const move = { type: 'pointerMove', origin: 'viewport', x: 400, y: 400, duration: 0 };
    const right = [move, { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }];
    await window.perform([
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: right },
    ]);
    await assert.rejects(window.drag({ x: 350, y: 400 }, { x: 600, y: 400 }), /moved nothing/);
  });
});
