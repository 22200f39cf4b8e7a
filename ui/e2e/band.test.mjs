// End to end: a project of 3,000 phrases over 8 tracks opens in the workspace served by the real
// program, its band paints with its loops and plans, and screenshots of the band at two zooms match the reference images
// kept beside this test. The first run on a machine makes them: after a deliberate change of the
// band or the page layout, delete e2e/references/*.png and run again.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran) and /usr/bin/chromium.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { withBandContent } from '../src/lib/band/testing/band-fixture.js';
import { bin, decodePng, freshHome, startStudio } from './support.mjs';

const REFERENCES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'references');
const PHRASES = 3000;
/** Channel difference below which two pixels count as equal (antialiasing noise). */
const CHANNEL_TOLERANCE = 0;
/** Share of pixels allowed to differ: none, the rendering is deterministic on one machine. */
const PIXEL_TOLERANCE = 0;

/** Rewrites the project's files with the band fixture: the same document in both places. */
function fillProject(appData, userFile) {
  const created = JSON.parse(readFileSync(userFile, 'utf8'));
  const band = withBandContent(created, { phraseCount: PHRASES, seed: 3 });
  band.timeline.playheadPosition = 120;
  // Two loops sharing an edge and two plans, one named, in view around the playhead.
  const loop = (n, startTime, endTime, label) => ({
    id: `loop-${n}`,
    autoNumber: n,
    label,
    startTime,
    endTime,
    startTC: '',
    endTC: '',
    roleIds: [],
  });
  band.loops = [loop(1, 119.8, 122, 'Entrée'), loop(2, 122, 125.5, '')];
  const plan = (n, timecode, label) => ({
    id: `plan-${n}`,
    timecode,
    timecodeString: '',
    label,
    source: 'manual',
  });
  band.bookmarks = [plan(1, 120.6, 'Porte'), plan(2, 123.4, '')];
  band.ui.panels.timeline.showBookmarks = true;
  const text = JSON.stringify(band, null, 2);
  writeFileSync(userFile, text);
  const copies = path.join(appData, 'projects');
  for (const name of readdirSync(copies)) writeFileSync(path.join(copies, name), text);
  return band;
}

async function differingShare(page, actual, expected) {
  const [a, b] = [await decodePng(page, actual), await decodePng(page, expected)];
  assert.deepEqual([a.width, a.height], [b.width, b.height], 'screenshot size');
  let differing = 0;
  for (let i = 0; i < a.pixels.length; i += 4) {
    for (let c = 0; c < 3; c++) {
      if (Math.abs(a.pixels[i + c] - b.pixels[i + c]) > CHANNEL_TOLERANCE) {
        differing++;
        break;
      }
    }
  }
  return differing / (a.width * a.height);
}

/** Compares with the kept reference; the first run on a machine writes it. */
async function matchesReference(page, name, png) {
  const file = path.join(REFERENCES, name);
  if (!existsSync(file)) {
    mkdirSync(REFERENCES, { recursive: true });
    writeFileSync(file, png);
    return;
  }
  const share = await differingShare(
    page,
    png.toString('base64'),
    readFileSync(file).toString('base64'),
  );
  if (share > PIXEL_TOLERANCE) {
    writeFileSync(path.join(REFERENCES, `actual-${name}`), png);
    assert.fail(`${name}: ${(share * 100).toFixed(3)} % of the pixels differ`);
  }
}

/** Waits for the web fonts and two more frames, so the band has repainted with them. */
async function settled(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  });
}

describe('the rhythm band of a large project', { timeout: 120_000 }, () => {
  let fresh;
  let stop;
  let page;
  const pageErrors = [];

  before(async () => {
    if (!existsSync(bin))
      throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
    fresh = freshHome('velmiran-band-');
    ({ page, stop } = await startStudio(fresh, {
      context: { viewport: { width: 1400, height: 700 }, deviceScaleFactor: 1 },
      pageErrors,
      sound: false,
    }));
  });

  after(() => stop?.());

  test('opens 3,000 phrases over 8 tracks and paints them', async () => {
    const userFile = path.join(fresh.home, 'Bande.zezera');
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    await page.getByLabel('Nom du projet').fill('Bande');
    await page.getByLabel('Emplacement').fill(userFile);
    await page.getByRole('button', { name: 'Créer le projet' }).click();
    await page.getByRole('heading', { name: 'Bande', level: 2 }).waitFor();
    await page.getByRole('button', { name: 'Bibliothèque' }).click();
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();

    const band = fillProject(fresh.appData, userFile);
    const row = page.locator('[data-project-id]').filter({ hasText: 'Bande' });
    await row.getByRole('button', { name: 'Bande' }).click();
    const region = page.getByRole('region', { name: 'Bande rythmo' });
    await region.waitFor();
    for (const name of ['Piste 1', 'Piste 8']) await region.getByText(name).waitFor();
    await settled(page);

    // The visible roles' colours are on the content canvas.
    const colours = await page.evaluate(() => {
      const canvas = document.querySelector('section[aria-label="Bande rythmo"] canvas');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const seen = new Set();
      for (let i = 0; i < data.length; i += 4) {
        seen.add(
          `#${[data[i], data[i + 1], data[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('')}`,
        );
      }
      return [...seen];
    });
    const visibleRoles = band.roles.filter((role) => colours.includes(role.color));
    assert.ok(visibleRoles.length >= 6, `role colours painted: ${visibleRoles.length}`);
  });

  test('matches the reference images at zoom 100 % and 250 %', async () => {
    const band = page.locator('section[aria-label="Bande rythmo"]');
    await matchesReference(page, 'band-zoom-100.png', await band.screenshot());

    const canvas = await band.locator('canvas').first().boundingBox();
    await page.mouse.move(canvas.x + 300, canvas.y + 100);
    await page.keyboard.down('Control');
    // 230 px of wheel: 92 steps of 1 %, 1.01^92 ≈ 2.50.
    await page.mouse.wheel(0, -230);
    await page.keyboard.up('Control');
    await page.getByRole('button', { name: 'Régler le zoom' }).getByText('250 %').waitFor();
    await settled(page);
    await matchesReference(page, 'band-zoom-250.png', await band.screenshot());
  });

  test('scrolls by wheel, resizes the name column and fits the band', async () => {
    const band = page.locator('section[aria-label="Bande rythmo"]');
    const thumbLeft = () =>
      band.locator('.thumb').evaluate((thumb) => parseFloat(thumb.style.left));
    const before = await thumbLeft();
    const canvas = await band.locator('canvas').first().boundingBox();
    await page.mouse.move(canvas.x + 300, canvas.y + 100);
    await page.mouse.wheel(0, 4000);
    await page.waitForFunction(
      (left) => parseFloat(document.querySelector('.thumb').style.left) > left,
      before,
    );

    const edge = await band.locator('.column-edge').boundingBox();
    await page.mouse.move(edge.x + 2, edge.y + 50);
    await page.mouse.down();
    await page.mouse.move(edge.x + 62, edge.y + 50, { steps: 4 });
    await page.mouse.up();
    const stored = await page.evaluate(() =>
      localStorage.getItem('velmiran.timeline.sidebarWidth'),
    );
    assert.equal(stored, '188');

    await page.getByRole('button', { name: 'Ajuster' }).click();
    // 910 s cannot fit in the window even at the smallest zoom.
    await page.getByRole('button', { name: 'Régler le zoom' }).getByText('50 %').waitFor();
    assert.deepEqual(pageErrors, []);
  });
});
