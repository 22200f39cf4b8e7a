// End to end: the phrases' text sits at the same height on the band of the first project opened
// after the page loads as after the project is opened again, once the band's web fonts are in.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran) and /usr/bin/chromium.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { withBandContent } from '../src/lib/band/testing/band-fixture.js';
import { bin, freshHome, startStudio } from './support.mjs';

/** Rewrites the project's files with a small band around 10 s. */
function fillProject(appData, userFile) {
  const band = withBandContent(JSON.parse(readFileSync(userFile, 'utf8')), {
    phraseCount: 60,
    trackCount: 4,
    seed: 5,
  });
  band.timeline.playheadPosition = 10;
  const text = JSON.stringify(band, null, 2);
  writeFileSync(userFile, text);
  const copies = path.join(appData, 'projects');
  for (const name of readdirSync(copies)) writeFileSync(path.join(copies, name), text);
}

/**
 * For each lane's row band of the content canvas, the top and bottom rows holding ink brighter
 * than the background: where the text is drawn, in device pixels.
 */
async function inkRows(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  });
  return page.evaluate(() => {
    const canvas = document.querySelector('section[aria-label="Bande rythmo"] canvas');
    const { width, height } = canvas;
    const data = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const rows = [];
    for (let y = 0; y < height; y++) {
      let lit = 0;
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        if (data[i] + data[i + 1] + data[i + 2] > 300) lit++;
      }
      rows.push(lit);
    }
    return rows;
  });
}

describe('the band text of the first project opened', { timeout: 120_000 }, () => {
  let fresh;
  let stop;
  let page;
  const pageErrors = [];

  before(async () => {
    if (!existsSync(bin))
      throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
    fresh = freshHome('velmiran-first-open-');
    ({ page, stop } = await startStudio(fresh, {
      context: { viewport: { width: 1200, height: 700 }, deviceScaleFactor: 1 },
      pageErrors,
      sound: false,
    }));
  });

  after(() => stop?.());

  async function openProject() {
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    const row = page.locator('[data-project-id]').filter({ hasText: 'Texte' });
    await row.getByRole('button', { name: 'Texte' }).click();
    const region = page.getByRole('region', { name: 'Bande rythmo' });
    await region.getByText('Piste 4').waitFor();
    return inkRows(page);
  }

  test('draws the text where a later opening draws it', async () => {
    const userFile = path.join(fresh.home, 'Texte.zezera');
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    await page.getByLabel('Nom du projet').fill('Texte');
    await page.getByLabel('Emplacement').fill(userFile);
    await page.getByRole('button', { name: 'Créer le projet' }).click();
    await page.getByRole('heading', { name: 'Texte', level: 2 }).waitFor();
    await page.getByRole('button', { name: 'Bibliothèque' }).click();
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    fillProject(fresh.appData, userFile);

    // A fresh page: nothing measured yet, the band's fonts not loaded.
    await page.reload();
    const first = await openProject();
    await page.getByRole('button', { name: 'Bibliothèque' }).click();
    const again = await openProject();
    const differing = first.filter((lit, y) => lit !== again[y]).length;
    assert.equal(differing, 0, `rows of the band whose ink differs: ${differing}`);
    assert.deepEqual(pageErrors, []);
  });
});
