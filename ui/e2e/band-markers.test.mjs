// End to end: the markers of a band as a user handles them: a loop's edge dragged on the band
// and the loop renamed from its menu, and the plans found by shot detection from the Repères
// tab, custom signs and the start timecode, the new values read back from the saved file.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bin, ffmpegMissing, freshHome, startStudio, until } from './support.mjs';
import {
  bandLocators,
  createProject,
  makeCutVideo,
  typeFirstPhrase,
  saveUntil as saveUntilIn,
} from './band-support.mjs';

describe(
  'the markers of a band',
  { timeout: 180_000, skip: ffmpegMissing('the test needs it to make its video') },
  () => {
    let page;
    let stop;
    let file;
    const pageErrors = [];
    const toolbar = () => page.getByRole('toolbar', { name: 'Outils de la bande' });

    const saveUntil = (check) => saveUntilIn(page, file, check);

    /** The band's drawing area and its pixels per second, from the zoom shown. */
    async function band() {
      const box = await bandLocators(page).canvases().boundingBox();
      const percent = Number.parseInt(
        await page.getByRole('button', { name: 'Régler le zoom' }).innerText(),
        10,
      );
      return { box, pps: percent * 2, time: (t) => box.x + t * percent * 2 };
    }

    before(async () => {
      if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
      const fresh = freshHome('velmiran-markers-');
      const video = makeCutVideo(fresh.home);
      file = path.join(fresh.home, 'Reperes.zezera');
      ({ page, stop } = await startStudio(fresh, {
        pageErrors,
        context: { viewport: { width: 1500, height: 900 }, deviceScaleFactor: 1 },
      }));
      await createProject(page, { name: 'Repères', video, file });
      await typeFirstPhrase(page, 'Un');
    });

    after(() => stop?.());

    test("a loop's edge dragged on the band and its name typed on the band are saved", async () => {
      await toolbar().getByRole('button', { name: 'Boucle', exact: true }).click();
      await page.getByRole('button', { name: 'Régler le zoom' }).click();
      await page.getByLabel('Zoom en pourcentage').fill('50');
      await page.getByLabel('Zoom en pourcentage').press('Enter');
      await page.getByRole('button', { name: 'Régler le zoom' }).getByText('50 %').waitFor();
      await page.keyboard.press('Escape');
      const { box, time } = await band();
      const y = box.y + box.height - 20;
      // The loop runs over the whole 8 s: its end edge shows the resize cursor.
      await page.mouse.move(time(8), y);
      await until(() =>
        page.evaluate(
          ([x, y]) => getComputedStyle(document.elementFromPoint(x, y)).cursor === 'ew-resize',
          [time(8), y],
        ),
      );
      await page.mouse.down();
      for (let step = 1; step <= 8; step++) await page.mouse.move(time(8 - step / 8), y);
      await page.mouse.up();
      let doc = await saveUntil((d) => d.loops.length === 1 && d.loops[0].endTime !== 8);
      assert.deepEqual(
        [doc.loops[0].startTime, doc.loops[0].endTime, doc.loops[0].endTC],
        [0, 7, '00:00:07:00'],
      );

      await page.mouse.click(time(7), y, { button: 'right' });
      await page.getByRole('menuitem', { name: 'Renommer' }).click();
      const field = page.getByRole('textbox', { name: 'Renommer' });
      assert.equal(await field.getAttribute('placeholder'), 'Nom…');
      await field.fill('Dispute');
      await field.press('Enter');
      await field.waitFor({ state: 'detached' });
      doc = await saveUntil((d) => d.loops[0]?.label === 'Dispute');
      assert.equal(doc.loops[0].endTime, 7);
      assert.deepEqual(pageErrors, []);
    });

    test('shot detection in Repères puts a plan at each cut of the picture', async () => {
      await page.keyboard.press('Control+3');
      const reperes = page.getByRole('region', { name: 'Repères' });
      await reperes.getByRole('button', { name: 'Paramètres avancés de détection' }).click();
      const settings = page.getByRole('dialog', { name: 'Paramètres avancés de détection' });
      await settings.getByText('Moyenne (0,30)').waitFor();
      assert.equal(
        await settings.getByRole('button', { name: /Défaut/ }).getAttribute('data-tooltip'),
        'Vous utilisez la valeur par défaut',
      );
      await settings.getByRole('button', { name: 'Lancer la détection' }).click();
      const plans = reperes.getByRole('list', { name: 'Plans' }).getByRole('listitem');
      await until(async () => (await plans.count()) === 2, 30_000);
      await page
        .getByRole('status')
        .filter({ hasText: 'Détection des plans' })
        .getByText('2 plans détectés et ajoutés.')
        .waitFor();
      assert.deepEqual(
        (await plans.allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim().slice(0, 13)),
        ['◆ 00:00:02:00', '◆ 00:00:04:00'],
      );
      const filters = reperes.getByRole('group', { name: 'Filtrer les repères' });
      assert.deepEqual(
        (await filters.getByRole('button').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ')),
        ['Tous 2', 'Plans 2', 'Manuels 0'],
      );
      const doc = await saveUntil((d) => d.bookmarks.length === 2);
      assert.deepEqual(
        doc.bookmarks
          .map((b) => [Math.round(b.timecode * 25), b.source])
          .sort((a, b) => a[0] - b[0]),
        [
          [50, 'auto'],
          [100, 'auto'],
        ],
      );
      assert.equal(doc.timeline.shotDetection.threshold, 0.3);
      assert.ok(doc.timeline.shotDetection.lastRunAt);
      assert.deepEqual(pageErrors, []);
    });

    test('a custom sign is added, renamed and inserted; the start timecode shifts every timecode', async () => {
      await toolbar().getByRole('button', { name: 'Signes' }).click();
      const signs = page.getByRole('dialog', { name: 'Signes' });
      await signs.getByLabel('Code du nouveau signe').fill('BO');
      await signs.getByRole('button', { name: 'Ajouter le signe' }).click();
      await signs.getByText('Ce code est déjà celui d’un autre signe.').waitFor();
      await signs.getByLabel('Code du nouveau signe').fill('CH');
      await signs.getByLabel('Nom du nouveau signe').fill('Chuchote');
      await signs.getByRole('button', { name: 'Ajouter le signe' }).click();
      await signs.getByRole('button', { name: 'Renommer le signe CH' }).click();
      // Entrée in the field renames, as "Renommer" does.
      await signs.getByLabel('Nouveau code de CH').fill('CHU');
      await signs.getByLabel('Nouveau code de CH').press('Enter');
      await signs.getByLabel('Nouveau code de CH').waitFor({ state: 'detached' });
      await signs.getByRole('button', { name: '(CHU)' }).click();
      await signs.waitFor({ state: 'detached' });

      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Paramètres du projet' })
        .click();
      const settings = page.getByRole('dialog', { name: 'Paramètres du projet' });
      // The start timecode has its own titled section, its field named by it.
      const start = settings.getByRole('region', { name: 'TC de début' });
      await start.getByRole('heading', { name: 'TC de début', level: 3 }).waitFor();
      // Eight digits typed in one part are the whole timecode.
      await start.getByRole('group', { name: 'TC de début' }).getByLabel('Heures').fill('10000000');
      await settings.getByRole('button', { name: 'Appliquer' }).click();
      await settings.getByRole('button', { name: 'Fermer' }).click();
      const doc = await saveUntil((d) => d.timeline.startTimecodeOffset === 36000);
      assert.deepEqual(doc.customSigns, [{ code: 'CHU', label: 'Chuchote' }]);
      const sign = doc.phrases.find((p) => p.text === '(CHU)');
      assert.ok(sign?.startTC.startsWith('10:00:'), sign?.startTC);
      assert.equal(doc.loops[0].startTC, '10:00:00:00');
      assert.deepEqual(pageErrors, []);
    });
  },
);
