// In the studio's window, an actor's session in the dubbing workspace keeps its place: a take
// started from the 8th of 13 lines leaves the counter on the recorded line (or the one after it,
// where a continuous take stopped), listening to a take leaves the line and the picture where
// they were, Ctrl+S writes the takes into the project's file, the strip writes a line's text to
// its end while recording, and the take rows are compact enough for several to show. Without a
// microphone, the Micro tab says so alone.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { createCanvas, loadImage } from '@napi-rs/canvas';
import { ffmpegMissing, freshHome, until } from '../e2e/support.mjs';
import { makeDubbingMedia, writeDubbingDocument } from '../e2e/dubbing-project.mjs';
import { backToLibrary, createProject, Key, openInDubbing, startWindowStudio } from './support.mjs';

const SECONDS = 40;
const LONG = 'Bonjour, qui êtes-vous ? Je ne vous attendais pas.';
// 13 lines of 1.5 s, 2.6 s apart: the 2 s pre-roll of each starts inside the one before.
const PHRASES = Array.from({ length: 13 }, (_, i) => ({
  id: `p${i + 1}`,
  startTime: 2 + i * 2.6,
  endTime: 3.5 + i * 2.6,
  text: i === 7 ? LONG : `Réplique ${i + 1}`,
  roleId: 'r1',
}));
const EIGHTH = PHRASES[7];
const DUBBING = 'section[aria-label="Doublage"]';

/** Creates the project "Doublage" from the library and gives it `phrases` (and `video`). */
async function makeProject(window, fresh, { video, phrases }) {
  const userFile = path.join(fresh.home, 'Doublage.zezera');
  await createProject(window, { name: 'Doublage', file: userFile });
  await backToLibrary(window);
  writeDubbingDocument({ appData: fresh.appData, userFile, phrases, video, seconds: SECONDS });
  await openInDubbing(window, 'Doublage');
  return userFile;
}

describe(
  'the place of a dubbing session in the window',
  { timeout: 400_000, skip: ffmpegMissing('media') },
  () => {
    let studio;
    let window;
    let userFile;

    before(async () => {
      const fresh = freshHome('velmiran-window-dub-place-');
      const { micFile } = makeDubbingMedia(fresh.home, 4);
      // H.264 and AAC: the picture plays as it is, without a proxy made first.
      const video = path.join(fresh.home, 'film-40s.mp4');
      // prettier-ignore
      execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
        `testsrc=size=320x240:rate=25:d=${SECONDS}`, '-f', 'lavfi', '-i',
        `sine=frequency=220:d=${SECONDS}`, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
        '-shortest', video]);
      studio = await startWindowStudio(fresh, { size: '1920x1080', microphone: true });
      studio.microphone.play(micFile, { loop: true });
      window = studio.window;
      await window.setSize(1920, 1080);
      await window.waitFor(() => innerWidth === 1920);
      userFile = await makeProject(window, fresh, { video, phrases: PHRASES });
      await window
        .waitFor(
          (selector, seconds) => {
            const video = document.querySelector(`${selector} video`);
            return video?.readyState >= 2 && video.duration > seconds - 1;
          },
          { args: [DUBBING, SECONDS], timeout: 60_000, what: 'the whole picture shown' },
        )
        .catch(async (error) => {
          const seen = await window.script((selector) => {
            const video = document.querySelector(`${selector} video`);
            return video && { ready: video.readyState, duration: video.duration, src: video.src };
          }, DUBBING);
          throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
        });
    });

    after(() => studio?.stop());

    const counter = () =>
      window.script(() => document.querySelector('.bar .position').textContent.replace(/\s+/g, ''));
    const pictureTime = () =>
      window.script((selector) => document.querySelector(`${selector} video`).currentTime, DUBBING);

    /** The 8th line made current from the list, the picture at its start. */
    async function toEighth() {
      await window.click(await window.button('Répliques', { selector: '[role="tab"]' }));
      await window.click(
        await window.find('ol[aria-label="Répliques du rôle"] li:nth-child(8) button'),
      );
      await window
        .waitFor(
          (start) =>
            document.querySelector('.bar .position').textContent.replace(/\s+/g, '') === '8/13' &&
            Math.abs(
              document.querySelector('section[aria-label="Doublage"] video').currentTime - start,
            ) < 0.3,
          { args: [EIGHTH.startTime], what: 'the 8th line current, the picture at its start' },
        )
        .catch(async (error) => {
          throw new Error(`${error.message}: ${await counter()} at ${await pictureTime()}`);
        });
    }

    /**
     * Light columns of the strip's phrase row (the window's own pixels) between `from` and `to`
     * seconds of the span the strip shows, and that span.
     */
    async function lightColumns(from, to) {
      const canvas = await window.find('canvas[aria-label="Bande du doublage"]');
      const [box, span, shot] = await Promise.all([
        window.rect(canvas),
        window.script((c) => c.dataset.span.split(' ').map(Number), canvas),
        window.screenshotBytes(),
      ]);
      const image = await loadImage(shot);
      const x = (t) => Math.round(((t - span[0]) / (span[1] - span[0])) * box.width);
      const [a, b] = [Math.max(0, x(from)), Math.min(Math.round(box.width), x(to))];
      if (b <= a) return { columns: 0, span };
      const row = createCanvas(b - a, 24);
      row.getContext('2d').drawImage(image, -Math.round(box.x) - a, -Math.round(box.y) - 4);
      const { data } = row.getContext('2d').getImageData(0, 0, b - a, 24);
      const columns = new Set();
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] > 200 && data[i + 1] > 200 && data[i + 2] > 200) columns.add((i / 4) % (b - a));
      }
      return { columns: columns.size, span };
    }

    test('a continuous take from 8/13 leaves the counter on the line recorded, or the one after', async () => {
      await toEighth();
      await window.press('r');
      await window.button('Terminer la prise', { timeout: 15_000 });
      // The strip writes the long line past its box while the take runs, into the gap after it.
      await window.waitFor(
        (start) =>
          document.querySelector('section[aria-label="Doublage"] video').currentTime > start,
        { args: [EIGHTH.startTime], what: 'the picture at the 8th line' },
      );
      const beyond = await lightColumns(EIGHTH.endTime + 0.1, PHRASES[8].startTime);
      await window.screenshot(
        path.join(process.env.SHOTS ?? studio.env.HOME, 'prise-continue.png'),
      );
      assert.ok(
        beyond.columns > 20,
        `${beyond.columns} lit columns of text after the box, span ${beyond.span}`,
      );
      await window.waitFor(
        (end) =>
          document.querySelector('section[aria-label="Doublage"] video').currentTime > end + 0.2,
        { args: [EIGHTH.endTime], what: 'the 8th line played' },
      );
      await window.press('r');
      await window.button('Enregistrer', { within: '[aria-label="Prise"]', timeout: 15_000 });
      const stopped = await pictureTime();
      const after = PHRASES.findIndex((p) => p.endTime > stopped);
      const expected = `${Math.max(8, after + 1)}/13`;
      await until(async () => (await counter()) === expected, 5000).catch(async () =>
        assert.fail(
          `counter ${await counter()}, picture stopped at ${stopped}, expected ${expected}`,
        ),
      );
    });

    test('a take of the line alone ("Refaire cette réplique") leaves the counter on it', async () => {
      for (let take = 0; take < 3; take++) {
        await toEighth();
        await window.press('R', [Key.Shift]);
        await window.button('Arrêter la prise', { timeout: 15_000 });
        await window.button('Enregistrer', { within: '[aria-label="Prise"]', timeout: 20_000 });
        await window.waitFor(
          (start) =>
            Math.abs(
              document.querySelector('section[aria-label="Doublage"] video').currentTime - start,
            ) < 0.05,
          { args: [EIGHTH.startTime], what: 'the picture back at the line' },
        );
        assert.equal(await counter(), '8/13');
      }
    });

    test('"Écouter la prise" leaves the line and the picture where they were', async () => {
      await window.click(await window.button('Prises', { selector: '[role="tab"]' }));
      const rows = 'ul[aria-label="Prises de la réplique"] > li';
      await window.waitFor((rows) => document.querySelectorAll(rows).length > 0, { args: [rows] });
      const before = await pictureTime();
      await window.click(await window.button('Écouter la prise', { within: rows }));
      await window.button("Arrêter l'écoute de la prise", { within: rows });
      const seen = new Set();
      for (const deadline = Date.now() + 1500; Date.now() < deadline;) {
        seen.add(`${await counter()} @ ${(await pictureTime()).toFixed(2)}`);
      }
      await window.button('Écouter la prise', { within: rows, timeout: 20_000 });
      seen.add(`${await counter()} @ ${(await pictureTime()).toFixed(2)}`);
      assert.deepEqual([...seen], [`8/13 @ ${before.toFixed(2)}`]);
    });

    test('the take rows are compact: one line of name each, several in view at 1920×1080', async () => {
      const rows = await window.script(() =>
        [...document.querySelectorAll('ul[aria-label="Prises de la réplique"] > li')].map((li) => {
          const name = li.querySelector('.name');
          const line =
            parseFloat(getComputedStyle(name).lineHeight) || name.getBoundingClientRect().height;
          return {
            height: li.getBoundingClientRect().height,
            nameLines: Math.round(name.getBoundingClientRect().height / line),
            text: name.textContent.trim(),
          };
        }),
      );
      await window.screenshot(path.join(process.env.SHOTS ?? studio.env.HOME, 'prises.png'));
      assert.ok(rows.length >= 4, JSON.stringify(rows));
      for (const row of rows) {
        assert.equal(row.nameLines, 1, `${row.text}: ${JSON.stringify(row)}`);
        assert.ok(row.height <= 150, `${row.text} is ${row.height} px tall`);
      }
      const panel = await window.script(
        () => document.querySelector('aside.panels').getBoundingClientRect().height,
      );
      assert.ok(
        panel / rows[0].height >= 5,
        `a ${panel} px panel holds ${panel / rows[0].height} rows`,
      );
    });

    test('Ctrl+S writes the takes into the project file', async () => {
      await window.waitForText('Modifications non enregistrées');
      await window.click(await window.find(`${DUBBING} .bar .position`));
      await window.press('s', [Key.Control]);
      const saved = await until(() => {
        const doc = JSON.parse(readFileSync(userFile, 'utf8'));
        return doc.dubbing?.takes?.length > 0 && doc;
      }, 15_000).catch(() =>
        assert.fail(`the file holds ${readFileSync(userFile, 'utf8').length} bytes and no takes`),
      );
      assert.ok(saved.dubbing.takes.some((take) => take.phraseId === EIGHTH.id));
      await window.waitForText('Toutes les modifications sont enregistrées');
    });
  },
);

describe('the dubbing workspace without a microphone', { timeout: 200_000 }, () => {
  let studio;
  let window;

  before(async () => {
    const fresh = freshHome('velmiran-window-dub-nomic-');
    studio = await startWindowStudio(fresh, { size: '1280x720' });
    window = studio.window;
    await makeProject(window, fresh, { video: null, phrases: PHRASES.slice(0, 2) });
  });

  after(() => studio?.stop());

  test('the Micro tab says there is none, and not to speak', async () => {
    await window.click(await window.button('Micro', { selector: '[role="tab"]' }));
    await window.waitForText('Aucun micro détecté.', { selector: DUBBING });
    const text = await window.script(
      (selector) => document.querySelector(selector).innerText,
      DUBBING,
    );
    assert.doesNotMatch(text, /Parlez : la jauge doit bouger/);
  });
});
