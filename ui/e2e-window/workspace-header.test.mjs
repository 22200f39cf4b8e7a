// In the studio's window: the workspace header's controls keep their places when its save state
// says something longer or shorter ("Modifications non enregistrées", "Toutes les modifications
// sont enregistrées"), so a click aimed at a button lands on it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freshHome } from '../e2e/support.mjs';
import { createProject, Key, startWindowStudio } from './support.mjs';

describe('the workspace header in the window', { timeout: 180_000 }, () => {
  let studio;
  let window;

  before(async () => {
    const fresh = freshHome('velmiran-window-header-');
    studio = await startWindowStudio(fresh, { sound: false });
    window = studio.window;
    await createProject(window, { name: 'Entête', file: path.join(fresh.home, 'Entete.zezera') });
  });

  after(() => studio?.stop());

  test('keeps its buttons in place whatever the save state says', async () => {
    const places = () =>
      window.script(() =>
        ['Enregistrer', 'Bibliothèque', 'Renommer'].map((name) => {
          const button = [...document.querySelectorAll('header button')].find(
            (each) => each.textContent.trim() === name,
          );
          const { x, y } = button.getBoundingClientRect();
          return [name, Math.round(x), Math.round(y)];
        }),
      );
    await window.waitForText('Toutes les modifications sont enregistrées', { selector: 'header' });
    const saved = await places();
    // A first role makes the project changed.
    await window.press(Key.Enter);
    await window.click(await window.button('Créer un rôle'));
    await window.waitForText('Modifications non enregistrées', { selector: 'header' });
    assert.deepEqual(await places(), saved);
    await window.screenshot(path.join(studio.env.HOME, 'entete.png'));
  });
});
