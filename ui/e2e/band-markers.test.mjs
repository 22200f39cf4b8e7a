// End to end: the markers of a band as a user handles them: a loop's edge dragged on the band
// and the loop renamed from its menu, the new values read back from the saved file.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bin, ffmpegMissing, freshHome, startStudio, until } from './support.mjs';
import {
  bandLocators,
  createProject,
  makeToneVideo,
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
      const video = makeToneVideo(fresh.home);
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
      await toolbar().getByRole('button', { name: 'Ajuster' }).click();
      await page.getByRole('button', { name: 'Régler le zoom' }).getByText('50 %').waitFor();
      const { box, time } = await band();
      const y = box.y + box.height - 20;
      // The loop runs from 0 to 10 s: its end edge shows the resize cursor.
      await page.mouse.move(time(10), y);
      await until(() =>
        page.evaluate(
          ([x, y]) => getComputedStyle(document.elementFromPoint(x, y)).cursor === 'ew-resize',
          [time(10), y],
        ),
      );
      await page.mouse.down();
      for (let step = 1; step <= 8; step++) await page.mouse.move(time(10 + step / 8), y);
      await page.mouse.up();
      let doc = await saveUntil((d) => d.loops.length === 1 && d.loops[0].endTime !== 10);
      assert.deepEqual(
        [doc.loops[0].startTime, doc.loops[0].endTime, doc.loops[0].endTC],
        [0, 11, '00:00:11:00'],
      );

      await page.mouse.click(time(11), y, { button: 'right' });
      await page.getByRole('menuitem', { name: 'Renommer' }).click();
      const field = page.getByRole('textbox', { name: 'Renommer' });
      assert.equal(await field.getAttribute('placeholder'), 'Nom…');
      await field.fill('Dispute');
      await field.press('Enter');
      await field.waitFor({ state: 'detached' });
      doc = await saveUntil((d) => d.loops[0]?.label === 'Dispute');
      assert.equal(doc.loops[0].endTime, 11);
      assert.deepEqual(pageErrors, []);
    });
  },
);
