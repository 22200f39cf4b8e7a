// In the studio's window: French spelling as users meet it. A misspelt word typed on the band
// with the keyboard is drawn with a red wavy underline once typing rests; the first project
// opened after the studio starts has its phrases checked in the background at once.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { ffmpegMissing, freshHome, until } from '../e2e/support.mjs';
import { makeToneVideo } from '../e2e/band-support.mjs';
import { Key, startWindowStudio } from './support.mjs';

const PHRASES = 1500;

/** How many pixels of the window's `box` (CSS px) are strongly red, from a screenshot. */
async function redPixels(window, box) {
  const png = (await window.screenshotBytes()).toString('base64');
  return window.script(
    async (data, box) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(box.x, box.y, box.width, box.height).data;
      let red = 0;
      for (let i = 0; i < pixels.length; i += 4)
        if (pixels[i] > 180 && pixels[i + 1] < 110 && pixels[i + 2] < 110) red += 1;
      return red;
    },
    png,
    box,
  );
}

describe('spelling in the window', { timeout: 300_000, skip: ffmpegMissing('media') }, () => {
  // One profile for two starts: the first studio is given a folder of its own to remove, so
  // that the profile outlives it.
  const profile = freshHome('velmiran-window-spelling-');
  const work = mkdtempSync(path.join(tmpdir(), 'velmiran-window-spelling-work-'));
  const file = path.join(profile.home, 'Orthographe.zezera');
  let studio;

  after(async () => {
    await studio?.stop();
    rmSync(profile.home, { recursive: true, force: true });
  });

  test('a misspelt word typed on the band gets its wavy underline 300 ms after typing', async () => {
    const video = makeToneVideo(profile.home);
    studio = await startWindowStudio({ ...profile, home: work }, { size: '1280x720' });
    const { window } = studio;
    await window.click(await window.button('Nouveau projet'));
    await window.type(await window.field('Nom du projet'), 'Orthographe');
    await window.type(await window.field('Vidéo'), video);
    await window.type(await window.field('Emplacement'), file);
    await window.click(await window.button('Créer le projet'));
    await window.find('section[aria-label="Bande rythmo"] canvas');

    await window.press(Key.Enter);
    await window.field('Texte de la réplique');
    await window.press([...'La lumièrre']);
    const typedAt = Date.now();
    // The word's place on the screen, once the page marks it.
    const word = await window.waitFor(
      () => {
        const field = document.querySelector('.inline-editor [role="textbox"]');
        const text = field?.firstChild;
        const at = field?.textContent.indexOf('lumièrre') ?? -1;
        const marks = document.querySelectorAll('.inline-editor [data-spelling-mark]');
        if (!text || at < 0 || marks.length === 0) return null;
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + 'lumièrre'.length);
        const box = range.getBoundingClientRect();
        return { x: box.x, y: box.y, width: box.width, height: box.height, marks: marks.length };
      },
      { timeout: 15_000, what: 'the misspelt word marked' },
    );
    assert.ok(Date.now() - typedAt >= 300, 'marked only once typing rested 300 ms');
    assert.equal(word.marks, 1, 'only "lumièrre" is flagged');
    // What the window shows: red under the word, none under "La".
    const under = (x, width) => ({
      x: Math.round(x),
      y: Math.round(word.y + word.height - 4),
      width: Math.round(width),
      height: 10,
    });
    assert.ok((await redPixels(window, under(word.x, word.width))) > 10, 'a red line under it');
    assert.equal(await redPixels(window, under(word.x - 30, 20)), 0, 'nothing under "La"');
    await window.press(Key.Enter);
    await window.press('s', [Key.Control]);
    await until(() => JSON.parse(readFileSync(file, 'utf8')).phrases.length === 1, 10_000);
  });

  test('the first project opened after start is checked in the background at once', async () => {
    // The project grows to many phrases, and the studio starts again on it.
    const document = JSON.parse(readFileSync(file, 'utf8'));
    const [first] = document.phrases;
    document.phrases = Array.from({ length: PHRASES }, (_, i) => ({
      ...first,
      id: `ph-${i}`,
      text: `Réplique ${i} avec une fôte`,
      startTime: i * 0.01,
      endTime: i * 0.01 + 0.008,
      segments: [
        { text: `Réplique ${i} avec une fôte`, startTime: i * 0.01, endTime: i * 0.01 + 0.008 },
      ],
    }));
    writeFileSync(file, JSON.stringify(document));
    await studio.stop();

    const cache = path.join(
      profile.appData,
      'settings',
      'corrections',
      `${document.metadata.id}.json`,
    );
    rmSync(cache, { force: true });
    studio = await startWindowStudio(profile, { size: '1280x720' });
    const { window } = studio;
    await window.click(
      await window.button('Orthographe', { selector: '[data-project-id] button' }),
    );
    await window.find('section[aria-label="Bande rythmo"] canvas');
    const checked = () => {
      if (!existsSync(cache)) return 0;
      const stored = JSON.parse(readFileSync(cache, 'utf8'));
      return Object.values(stored.entries ?? {}).filter((entry) => Array.isArray(entry.s)).length;
    };
    await until(() => checked() === PHRASES, 60_000).catch(() =>
      assert.fail(`${checked()} of ${PHRASES} phrases checked without opening the panel`),
    );
  });
});
