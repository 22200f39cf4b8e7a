// In the studio's window: the smaller pieces of the editor as they show at 1280 to 1920 px. The
// colour pickers' free field shows its colour and their pop-ups keep what they hold inside the
// window (in the Rôles panel and in the preview's appearance panel); a custom sign renamed in
// the Signes dialog keeps its fields and buttons in the dialog, and Entrée renames it; labels
// read whole ("+ Ajouter une piste", the Dialogues filter and search, the header's save state);
// the cinema view's "Plein écran" draws its mark.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { loadImage, createCanvas } from '@napi-rs/canvas';
import { ffmpegMissing, freshHome } from '../e2e/support.mjs';
import { makeToneVideo } from '../e2e/band-support.mjs';
import { createProject, Key, startWindowStudio } from './support.mjs';

describe(
  'details of the editor in the window',
  { timeout: 300_000, skip: ffmpegMissing('media') },
  () => {
    let studio;
    let window;

    async function resize(width, height) {
      await window.setSize(width, height);
      await window.waitFor((width) => innerWidth === width, {
        args: [width],
        what: `a page ${width} px wide`,
      });
    }

    /** The window's pixel at `at` (CSS px of the page), as [r, g, b]. */
    async function pixel(at) {
      const shot = await loadImage(await window.screenshotBytes());
      const canvas = createCanvas(1, 1);
      canvas.getContext('2d').drawImage(shot, -Math.round(at.x), -Math.round(at.y));
      return [...canvas.getContext('2d').getImageData(0, 0, 1, 1).data.slice(0, 3)];
    }

    /** Boxes of the open colour pop-up and of what it holds, against the window. */
    const popupBoxes = () =>
      window.script(() => {
        const popup = document.querySelector('.popup[role="dialog"]');
        const box = popup.getBoundingClientRect();
        const out = [...popup.querySelectorAll('button, input')]
          .filter((e) => {
            const r = e.getBoundingClientRect();
            return r.right > box.right + 0.5 || r.left < box.left - 0.5;
          })
          .map((e) => e.getAttribute('aria-label') ?? e.textContent.trim());
        return { left: box.left, right: box.right, inner: innerWidth, out };
      });

    /** Back to the band's edit view with nothing open, whatever the test before left. */
    async function backToEdit() {
      await window.press(Key.Escape);
      const previewing = await window.script(() =>
        document.querySelector('button.mode[aria-pressed="true"]')?.textContent.trim(),
      );
      if (previewing === 'Aperçu') await window.click(await window.button('Aperçu'));
      await window.find('section[aria-label="Bande rythmo"] canvas');
    }

    before(async () => {
      const fresh = freshHome('velmiran-window-details-');
      const video = makeToneVideo(fresh.home);
      studio = await startWindowStudio(fresh, { size: '1920x1080' });
      window = studio.window;
      await resize(1280, 720);
      await createProject(window, {
        name: 'Détails',
        video,
        file: path.join(fresh.home, 'Détails.zezera'),
      });
      await window.find('section[aria-label="Bande rythmo"] canvas');
      await window.press(Key.Enter);
      await window.field('Texte de la réplique');
      await window.press([...'Bonjour']);
      await window.press(Key.Enter);
      await window.waitFor(
        () => document.activeElement?.getAttribute('aria-label') === 'Nom du rôle',
      );
      await window.press([...'Ana']);
      await window.press(Key.Enter);
    });

    after(() => studio?.stop());

    test("the colour picker's free field shows its colour, its pop-up holds its buttons", async () => {
      await window.click(await window.find('[data-role-card] button[aria-haspopup="dialog"]'));
      await window.click(await window.button('#EF4444', { within: '.popup' }));
      const field = await window.field('Couleur libre');
      await window.waitFor((field) => field.value === '#ef4444', { args: [field] });
      const box = await window.rect(field);
      const [r, g, b] = await pixel({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
      assert.ok(
        Math.abs(r - 0xef) < 24 && Math.abs(g - 0x44) < 24 && Math.abs(b - 0x44) < 24,
        `the free colour field draws rgb(${r}, ${g}, ${b}) for #ef4444`,
      );
      const boxes = await popupBoxes();
      assert.deepEqual(boxes.out, [], 'controls stick out of the pop-up');
      assert.ok(boxes.right <= boxes.inner, `the pop-up ends at ${boxes.right} px`);
      await window.press(Key.Escape);
    });

    test('in the preview, each colour pop-up stays in the window', async () => {
      await window.click(await window.button('Aperçu'));
      await window.find('[aria-label="Aperçu de l\'export"]');
      let opened = 0;
      for (const tab of ['Cadre', 'Bande', 'Curseur']) {
        await window.click(await window.button(tab, { selector: '[role="tab"]' }));
        const swatches = await window.script(() =>
          [...document.querySelectorAll('aside button.swatch[aria-haspopup="dialog"]')].filter(
            (b) => b.getClientRects().length > 0,
          ),
        );
        for (const swatch of swatches) {
          await window.click(swatch);
          await window.find('.popup[role="dialog"]');
          const boxes = await popupBoxes();
          assert.deepEqual(boxes.out, [], `${tab}: controls stick out of the pop-up`);
          assert.ok(
            boxes.right <= boxes.inner && boxes.left >= 0,
            `${tab}: the pop-up ends at ${boxes.right} px`,
          );
          await window.press(Key.Escape);
          await window.waitFor(() => !document.querySelector('.popup[role="dialog"]'));
          opened++;
        }
      }
      assert.ok(opened >= 2, `${opened} colour fields in the appearance panel`);
      await window.click(await window.button('Aperçu'));
      await window.find('section[aria-label="Bande rythmo"] canvas');
    });

    test('a custom sign renamed keeps its row in the dialog, and Entrée renames it', async () => {
      await backToEdit();
      await window.click(
        await window.button('Signes', { within: '[aria-label="Outils de la bande"]' }),
      );
      await window.type(await window.field('Code du nouveau signe'), 'CHUCHOTEMENT');
      await window.type(await window.field('Nom du nouveau signe'), 'Chuchote doucement');
      await window.click(await window.button('Ajouter le signe'));
      await window.click(await window.button('Renommer le signe CHUCHOTEMENT'));
      const field = await window.field('Nouveau code de CHUCHOTEMENT');
      const outside = await window.script((field) => {
        const dialog = field.closest('[role="dialog"]').getBoundingClientRect();
        const row = [...field.closest('li').querySelectorAll('input, button')];
        if (row.length < 4) return [`the row holds ${row.length} controls`];
        return row
          .filter((e) => {
            const r = e.getBoundingClientRect();
            const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
            return r.left < dialog.left || r.right > dialog.right || !e.contains(hit);
          })
          .map((e) => e.getAttribute('aria-label') ?? e.textContent.trim());
      }, field);
      assert.deepEqual(outside, [], 'out of the dialog or covered');
      await window.type(field, 'CHUT');
      await window.press(Key.Enter);
      await window.button('(CHUT)');
      await window.button('Fermer', { within: '[role="dialog"]' }).then((b) => window.click(b));
    });

    test('labels read whole from 1280 to 1920 px', async () => {
      await backToEdit();
      await window.click(
        await window.button('Dialogues', { within: 'nav[aria-label="Panneaux"]' }),
      );
      for (const [width, height] of [
        [1280, 720],
        [1366, 768],
        [1400, 900],
        [1920, 1080],
      ]) {
        await resize(width, height);
        for (const saved of [false, true]) {
          if (saved) await window.press('s', [Key.Control]);
          await window.waitForText(
            saved ? 'Toutes les modifications sont enregistrées' : 'Modifications non enregistrées',
            { selector: 'header .state' },
          );
          const cut = await window.waitFor(
            () => {
              const whole = (e) => e && e.scrollWidth <= e.clientWidth;
              const search = document.querySelector(
                'input[aria-label="Rechercher dans les répliques"]',
              );
              const style = getComputedStyle(search);
              const context = document.createElement('canvas').getContext('2d');
              context.font = style.font;
              const room =
                search.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
              const found = {
                'add track': whole(
                  document.querySelector('button[data-tooltip="Ajouter une piste"]'),
                ),
                'role filter': whole(
                  document.querySelector('button[aria-label="Filtrer par rôle"]'),
                ),
                'search placeholder': context.measureText(search.placeholder).width <= room,
                'save state': whole(document.querySelector('header .state')),
              };
              return { found, text: document.querySelector('header .state').textContent };
            },
            { what: 'the labels measured' },
          );
          const cutOnes = Object.entries(cut.found)
            .filter(([, ok]) => !ok)
            .map(([name]) => name);
          assert.deepEqual(cutOnes, [], `cut at ${width} px ("${cut.text}")`);
        }
        // A plan at the playhead: an edit for the next size's unsaved state.
        await window.click(
          await window.button('Plan', { within: '[aria-label="Outils de la bande"]' }),
        );
      }
    });

    test('the cinema view\'s "Plein écran" draws its mark', async () => {
      await backToEdit();
      await window.click(await window.button('Doublage'));
      await window.click(await window.button('Vue cinéma'));
      const button = await window.button('Plein écran');
      const drawn = await window.script(
        (button) => ({
          text: button.textContent.trim(),
          path: !!button.querySelector('svg path[d]'),
        }),
        button,
      );
      assert.deepEqual(drawn, { text: '', path: true });
    });
  },
);
