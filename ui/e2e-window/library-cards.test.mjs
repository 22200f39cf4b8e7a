// In the studio's window: the library's cards at the usual window sizes. Each card's "⋯"
// button lies on its card, in its top right corner, and opens the card's menu.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { freshHome } from '../e2e/support.mjs';
import { backToLibrary, createProject, startWindowStudio } from './support.mjs';

describe('library cards in the window', { timeout: 180_000 }, () => {
  let studio;
  let window;

  before(async () => {
    const fresh = freshHome('velmiran-window-cards-');
    studio = await startWindowStudio(fresh, { size: '1920x1080', sound: false });
    window = studio.window;
    for (const name of ['Carte une', 'Carte deux']) {
      await createProject(window, { name, file: path.join(fresh.home, name) });
      await window.find('section[aria-label="Bande rythmo"]');
      await backToLibrary(window);
      await window.find('[data-project-id]');
    }
  });

  after(() => studio?.stop());

  for (const [width, height] of [
    [1280, 720],
    [1366, 768],
    [1920, 1080],
  ]) {
    test(`the "⋯" button lies in its card's corner at ${width}×${height}`, async () => {
      await window.setSize(width, height);
      await window.waitFor((w) => Math.abs(innerWidth - w) < 40, { args: [width] });
      const placed = await window.waitFor(() => {
        const cards = [...document.querySelectorAll('[data-project-id]')];
        if (cards.length !== 2) return null;
        return cards.map((card) => {
          const box = card.getBoundingClientRect();
          const more = card.querySelector('button[aria-label="Actions du projet"]');
          const button = more.getBoundingClientRect();
          return {
            inside:
              button.left >= box.left &&
              button.right <= box.right &&
              button.top >= box.top &&
              button.bottom <= box.bottom,
            corner: box.right - button.right < 12 && button.top - box.top < 12,
          };
        });
      });
      assert.deepEqual(placed, [
        { inside: true, corner: true },
        { inside: true, corner: true },
      ]);
      const more = await window.find('[data-project-id] button[aria-label="Actions du projet"]');
      await window.click(more);
      await window.button('Ouvrir', { selector: '[role="menuitem"]' });
      await window.click(more);
      await window.waitFor(() => !document.querySelector('[role="menu"]'));
    });
  }

  test("a card's menu stays inside a 1280×720 window and its last item takes a click", async () => {
    await window.setSize(1280, 720);
    await window.waitFor(() => Math.abs(innerWidth - 1280) < 40);
    await window.click(
      await window.find('[data-project-id] button[aria-label="Actions du projet"]'),
    );
    const menu = await window.waitFor(() => {
      const box = document.querySelector('[role="menu"]')?.getBoundingClientRect();
      return (
        box && { top: box.top, bottom: box.bottom, page: document.scrollingElement.scrollHeight }
      );
    });
    const inner = await window.waitFor(() => innerHeight);
    assert.ok(
      menu.top >= 0 && menu.bottom <= inner,
      `menu from ${menu.top} to ${menu.bottom} in ${inner}`,
    );
    assert.ok(menu.page <= inner, `the page grew to ${menu.page} px`);
    await window.click(await window.button('Supprimer', { selector: '[role="menuitem"]' }));
    await window.click(await window.button('Annuler'));
    await window.waitFor(() => !document.querySelector('[role="menu"], [role="dialog"]'));
  });
});
