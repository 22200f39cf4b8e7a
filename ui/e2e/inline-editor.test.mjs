// End to end: a phrase's text typed on the band in the real program, one field per segment: the
// segment cut at the caret with the shortcut, characters made bold with Ctrl+B, the fields
// joined again with Backspace, and each result found in the saved file.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bin, ffmpegMissing, freshHome, startStudio, until } from './support.mjs';
import { bandLocators, createProject, makeToneVideo, typeFirstPhrase } from './band-support.mjs';

describe(
  'the inline editor of the band',
  { timeout: 180_000, skip: ffmpegMissing('the test needs it to make its video') },
  () => {
    let studio;
    let page;
    let file;
    let blocks;
    const pageErrors = [];

    const fields = () => page.locator('.inline-editor [role="textbox"]');

    /** Opens the inline editor on the only phrase and waits for its `count` fields. */
    async function openEditor(count) {
      const box = await blocks().first().boundingBox();
      assert.ok(box, 'the phrase is on screen');
      await page.mouse.dblclick(box.x + box.width - 3, box.y + box.height / 2);
      await until(async () => (await fields().count()) === count, 20_000);
    }

    /** The phrase's segments as saved with Ctrl+S: texts and style ranges. */
    async function savedSegments() {
      const before = existsSync(file) ? readFileSync(file, 'utf8') : '';
      await page.keyboard.press('Control+s');
      const saved = await until(() => {
        const text = readFileSync(file, 'utf8');
        return text !== before && text;
      }, 20_000);
      const segments = JSON.parse(saved).phrases[0].segments;
      return segments.map((s) => ({ text: s.text, runs: s.runs ?? [] }));
    }

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      const fresh = freshHome('velmiran-inline-');
      const video = makeToneVideo(fresh.home);
      file = path.join(fresh.home, 'Saisie.zezera');
      studio = await startStudio(fresh, {
        context: { viewport: { width: 1600, height: 900 }, deviceScaleFactor: 1 },
        pageErrors,
      });
      page = studio.page;
      ({ blocks } = bandLocators(page));
      await createProject(page, { name: 'Saisie', video, file });
      await typeFirstPhrase(page, 'Bonjour le monde');
      await page
        .locator('[data-phrase-row]')
        .filter({ hasText: 'Bonjour le monde' })
        .waitFor({ state: 'attached' });
    });

    after(() => studio?.stop());

    test('cuts the segment at the caret with Ctrl+Enter and bolds the selection with Ctrl+B', async () => {
      await openEditor(1);
      await page.keyboard.press('Home');
      for (let i = 0; i < 'Bonjour'.length; i++) await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Control+Enter');
      await until(async () => (await fields().count()) === 2, 20_000);
      assert.deepEqual(await fields().allTextContents(), ['Bonjour', ' le monde']);

      // The caret starts the second field: " le" skipped by one, "le" selected and made bold.
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Shift+ArrowRight');
      await page.keyboard.press('Shift+ArrowRight');
      await page.keyboard.press('Control+b');
      await fields()
        .nth(1)
        .locator('span', { hasText: /^le$/ })
        .and(page.locator('[style*="font-weight: 700"]'))
        .waitFor();
      // Ctrl+Enter at the end of a field cuts nothing.
      await page.keyboard.press('End');
      await page.keyboard.press('Control+Enter');
      await page.keyboard.press('Enter');
      await fields().first().waitFor({ state: 'detached' });
      assert.deepEqual(await savedSegments(), [
        { text: 'Bonjour', runs: [] },
        { text: ' le monde', runs: [{ start: 1, end: 3, bold: true }] },
      ]);
    });

    test('joins the fields with Backspace at the start of the second, keeping the bold', async () => {
      await openEditor(2);
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      // Tab goes from the last field to the first, then to the second at its start.
      await page.keyboard.press('Backspace');
      await until(async () => (await fields().count()) === 1, 20_000);
      assert.deepEqual(await fields().allTextContents(), ['Bonjour le monde']);
      await page.keyboard.type('!');
      await page.keyboard.press('Enter');
      await fields().first().waitFor({ state: 'detached' });
      assert.deepEqual(await savedSegments(), [
        { text: 'Bonjour! le monde', runs: [{ start: 9, end: 11, bold: true }] },
      ]);
    });

    test('raised no page error', () => {
      assert.deepEqual(pageErrors, []);
    });
  },
);
