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
import { createProject, Key, startWindowStudio } from './support.mjs';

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
    await createProject(window, { name: 'Orthographe', video, file });
    await window.find('section[aria-label="Bande rythmo"] canvas');

    // A first line makes the role every later line takes.
    await window.press(Key.Enter);
    await window.field('Texte de la réplique');
    await window.press([...'Salut']);
    await window.press(Key.Enter);
    await window.waitFor(
      () => document.activeElement?.getAttribute('aria-label') === 'Nom du rôle',
    );
    await window.press([...'Ana']);
    await window.press(Key.Enter);
    await window.find('[data-band-overlay] [data-band-phrase]');

    // The line's text is opened on the band itself (Maj+Entrée) and typed on.
    await window.press(Key.Enter, [Key.Shift]);
    await window.find('.inline-editor [role="textbox"]');
    await window.press(Key.End);
    await window.press([...' la lumièrre']);
    const typedAt = Date.now();
    // Where the word shows, and what the window shows under it (red) and under "la" (nothing).
    const word = await window.waitFor(() => {
      const field = document.querySelector('.inline-editor [role="textbox"]');
      const walker = field && document.createTreeWalker(field, NodeFilter.SHOW_TEXT);
      for (let text = walker?.nextNode(); text; text = walker.nextNode()) {
        const at = text.textContent.indexOf('lumièrre');
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(text, at);
        range.setEnd(text, at + 'lumièrre'.length);
        const { x, y, width, height } = range.getBoundingClientRect();
        return { x, y, width, height };
      }
      return null;
    });
    const under = (x, width) => ({
      x: Math.round(x),
      y: Math.round(word.y + word.height - 4),
      width: Math.round(width),
      height: 16,
    });
    let red = 0;
    for (const end = Date.now() + 10_000; red <= 10 && Date.now() < end;)
      red = await redPixels(window, under(word.x, word.width));
    assert.ok(red > 10, 'a red wavy line under "lumièrre"');
    assert.ok(Date.now() - typedAt >= 300, 'drawn only once typing rested 300 ms');
    assert.equal(await redPixels(window, under(word.x - 30, 20)), 0, 'nothing under "la"');
    await window.press(Key.Enter);
    await window.press('s', [Key.Control]);
    await until(
      () => JSON.parse(readFileSync(file, 'utf8')).phrases[0]?.text === 'Salut la lumièrre',
      10_000,
    );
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
