// End to end: the page's tooltips while the page changes under them.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bin, ffmpegMissing, freshHome, startStudio } from './support.mjs';
import { createProject, makeToneVideo } from './band-support.mjs';

describe(
  'tooltips',
  { timeout: 120_000, skip: ffmpegMissing('the test needs it to make its video') },
  () => {
    let page;
    let stop;
    const pageErrors = [];

    before(async () => {
      if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
      const fresh = freshHome('velmiran-tooltips-');
      const video = makeToneVideo(fresh.home);
      ({ page, stop } = await startStudio(fresh, {
        pageErrors,
        context: { viewport: { width: 1500, height: 900 }, deviceScaleFactor: 1 },
      }));
      await createProject(page, {
        name: 'Bulles',
        video,
        file: path.join(fresh.home, 'Bulles.zezera'),
      });
    });

    after(() => stop?.());

    test('a tooltip shown while a phrase is typed leaves when its editor closes', async () => {
      await page.keyboard.press('Enter');
      await page.getByRole('dialog', { name: 'Aucun rôle' }).waitFor();
      await page.keyboard.type('Bonjour');
      await page.keyboard.press('Enter');
      await page.keyboard.type('Marie');
      await page.keyboard.press('Enter');
      await page
        .getByRole('region', { name: 'Bande rythmo' })
        .click({ position: { x: 530, y: 10 } });
      await page.keyboard.press('Enter');
      const field = page.locator('.inline-editor [role="textbox"]').first();
      await field.waitFor();
      // The pointer rests on a control with a tooltip while the keyboard goes on typing.
      const count = page
        .getByRole('region', { name: 'Rôles' })
        .getByRole('listitem', { name: 'MARIE' })
        .locator('.count');
      await count.hover();
      const tooltip = page.getByRole('tooltip');
      await tooltip.waitFor();
      assert.equal(await tooltip.innerText(), 'Répliques');
      await page.keyboard.type('Salut');
      await page.keyboard.press('Enter');
      await field.waitFor({ state: 'detached' });
      await tooltip.waitFor({ state: 'detached' });
      await page.locator('[data-band-phrase][aria-label="Salut"]').waitFor();
      assert.deepEqual(pageErrors, []);
    });
  },
);
