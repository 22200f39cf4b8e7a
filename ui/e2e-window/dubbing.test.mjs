// In the studio's window, the dubbing workspace as an actor meets it: the proxy's toast leaves the
// record bar free, the picture has a real height in the normal and the cinema view at 1280×720
// and 1920×1080, the band strip shows the role's phrases with their text (also back from the
// cinema view), Space plays and pauses, and R … R records a take from the window's microphone
// into a WAV that holds its sound, which the dub mix then exports.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { createCanvas, loadImage } from '@napi-rs/canvas';
import { ffmpegMissing, freshHome, until } from '../e2e/support.mjs';
import { makeDubbingMedia, readTake, writeDubbingDocument } from '../e2e/dubbing-project.mjs';
import { backToLibrary, createProject, Key, openInDubbing, startWindowStudio } from './support.mjs';

const SECONDS = 12;
const PHRASES = [
  { id: 'p1', startTime: 2.5, endTime: 4, text: 'Bonjour, qui êtes-vous ?', roleId: 'r1' },
  { id: 'p2', startTime: 5, endTime: 6.5, text: 'Je suis déjà là.', roleId: 'r1' },
];

describe('dubbing in the window', { timeout: 300_000, skip: ffmpegMissing('media') }, () => {
  let studio;
  let window;
  let fresh;

  before(async () => {
    fresh = freshHome('velmiran-window-dub-');
    const media = makeDubbingMedia(fresh.home, SECONDS);
    const userFile = path.join(fresh.home, 'Doublage.zezera');
    studio = await startWindowStudio(fresh, { size: '1920x1080', microphone: true });
    studio.microphone.play(media.micFile, { loop: true });
    window = studio.window;
    await createProject(window, { name: 'Doublage', file: userFile });
    await backToLibrary(window);
    writeDubbingDocument({
      appData: fresh.appData,
      userFile,
      phrases: PHRASES,
      video: media.video,
      seconds: SECONDS,
    });
    await window.setSize(1280, 720);
    await window.waitFor(() => innerWidth === 1280);
    await openInDubbing(window, 'Doublage');
    await window.find('section[aria-label="Doublage"] video');
    // The film's several sound tracks make the studio remux its picture first: the toast that
    // says it is ready leaves the record bar free, at 1280×720 too.
    // What the toast covers, looked at while it shows.
    const { covered } = await window.waitFor(
      () => {
        const toast = [...document.querySelectorAll('.toasts > *')].find((t) =>
          t.textContent.includes('Le proxy est prêt'),
        );
        if (!toast) return false;
        const box = toast.getBoundingClientRect();
        const stage = document.querySelector('section[aria-label="Doublage"] .stage');
        const controls = [...stage.querySelectorAll('button, select, input')].filter((control) => {
          const c = control.getBoundingClientRect();
          const across = c.left < box.right && c.right > box.left;
          return c.width > 0 && across && c.top < box.bottom && c.bottom > box.top;
        });
        return {
          covered: controls.map((c) => c.getAttribute('aria-label') ?? c.textContent.trim()),
        };
      },
      { timeout: 60_000, what: 'the toast saying the proxy is ready' },
    );
    assert.deepEqual(covered, [], 'the toast covers none of the workspace controls');
    await window.waitFor(() => !document.body.innerText.includes('Le proxy est prêt'));
  });

  after(() => studio?.stop());

  /** The picture's box and whether the element shows a frame. */
  const picture = () =>
    window.script(() => {
      const video = document.querySelector('section[aria-label="Doublage"] video');
      const { width, height } = video.getBoundingClientRect();
      return { width, height, ready: video.readyState, time: video.currentTime };
    });

  /** Waits for a picture of at least a third of the window's height, with a frame shown. */
  async function pictureShown(what) {
    await window
      .waitFor(
        () => {
          const video = document.querySelector('section[aria-label="Doublage"] video');
          const box = video?.getBoundingClientRect();
          return video?.readyState >= 2 && box.height > innerHeight / 3 && box.width > 0;
        },
        { what },
      )
      .catch(async (error) => {
        throw new Error(`${error.message}: ${JSON.stringify(await picture())}`);
      });
  }

  /**
   * What the window shows of the strip (the window's own shot: WebKit's shot of one element
   * leaves a canvas black): light text pixels spread over the phrases' row, where the playhead
   * is one light column.
   */
  async function stripWritten() {
    const box = await window.rect(await window.find('canvas[aria-label="Bande du doublage"]'));
    const lightColumns = async () => {
      const shot = await loadImage(await window.screenshotBytes());
      const canvas = createCanvas(Math.round(box.width), 30);
      canvas.getContext('2d').drawImage(shot, -Math.round(box.x), -Math.round(box.y));
      const { data, width } = canvas.getContext('2d').getImageData(0, 0, canvas.width, 30);
      const columns = new Set();
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] > 200 && data[i + 1] > 200 && data[i + 2] > 200) columns.add((i / 4) % width);
      }
      return columns.size;
    };
    let columns = 0;
    await until(async () => (columns = await lightColumns()) > 40).catch(() =>
      assert.fail(`${columns} light columns in the strip`),
    );
  }

  test("the band strip writes the role's phrases", async () => {
    const lit = await window.waitFor(() => {
      const canvas = document.querySelector('canvas[aria-label="Bande du doublage"]');
      const labels = JSON.parse(canvas?.dataset.labels ?? '[]');
      return labels.length > 0 && labels;
    });
    assert.ok(lit.includes('Bonjour, qui êtes-vous ?'), `the strip writes ${JSON.stringify(lit)}`);
    await stripWritten();
  });

  test('the picture has its height in both views, at 1280×720 and 1920×1080', async () => {
    for (const [width, height] of [
      [1280, 720],
      [1920, 1080],
    ]) {
      await window.setSize(width, height);
      await window.waitFor((width) => innerWidth === width, { args: [width] });
      await pictureShown(`the picture at ${width}×${height}`);
      const normal = await picture();
      await window.screenshot(path.join(studio.env.HOME, `dubbing-${width}.png`));
      await window.click(await window.button('Vue cinéma'));
      await pictureShown(`the cinema picture at ${width}×${height}`);
      const cinema = await picture();
      await window.screenshot(path.join(studio.env.HOME, `cinema-${width}.png`));
      assert.ok(
        cinema.height > normal.height,
        `cinema ${cinema.height} px, normal ${normal.height}`,
      );
      // Back from the cinema view, the strip shows its phrases again at once, the picture
      // standing still.
      await window.click(await window.button('Vue cinéma'));
      await stripWritten();
    }
  });

  test("the cinema view's full screen fills the window, its transport hiding after 3 s", async () => {
    await window.click(await window.button('Vue cinéma'));
    const bar = 'section[aria-label="Doublage"] .cinema-picture > .transport';
    await window.find(bar);
    // The pointer last moves to the button: the bar may not hide sooner than 3 s from here.
    const pressed = Date.now();
    await window.click(await window.button('Plein écran', { within: bar }));
    const filled = await window.waitFor(
      () => {
        const layer = document.querySelector('.cinema-picture.fullscreen');
        const box = layer?.getBoundingClientRect();
        return box && box.width === innerWidth && box.height === innerHeight && box;
      },
      { what: 'the picture filling the window' },
    );
    assert.ok(filled);
    await window.waitFor(
      (bar) => document.querySelector(bar)?.classList.contains('transport--hidden'),
      { args: [bar], timeout: 10_000, what: 'the transport hidden' },
    );
    assert.ok(Date.now() - pressed >= 2900, `hidden after ${Date.now() - pressed} ms`);
    await pictureShown('the picture in full screen');
    await window.screenshot(path.join(studio.env.HOME, 'cinema-fullscreen.png'));
    await window.press(Key.Escape);
    await window.waitFor(() => !document.querySelector('.cinema-picture.fullscreen'), {
      what: 'full screen left',
    });
    await window.click(await window.button('Vue cinéma'));
    await window.find('canvas[aria-label="Bande du doublage"]');
  });

  test('Space plays and pauses the picture', async () => {
    await window.click(await window.find('section[aria-label="Doublage"] .position'));
    const from = (await picture()).time;
    await window.press(Key.Space);
    await window.waitFor(
      (from) =>
        document.querySelector('section[aria-label="Doublage"] video').currentTime > from + 1,
      { args: [from], timeout: 5000, what: 'the picture one second further' },
    );
    await window.press(Key.Space);
    await window.button('Lecture', { within: 'section[aria-label="Doublage"]' });
    const stopped = (await picture()).time;
    await window.waitFor(
      (stopped) =>
        Math.abs(
          document.querySelector('section[aria-label="Doublage"] video').currentTime - stopped,
        ) < 0.05,
      { args: [stopped], what: 'the picture staying where it paused' },
    );
  });

  test('the count-in moves neither the picture nor the record bar, whose button interrupts it', async () => {
    const places = () =>
      window.script(() => {
        // The button's label grows ("Interrompre le décompte"): its place is its corner.
        const box = (e, whole) => {
          const { x, y, width, height } = e.getBoundingClientRect();
          const place = { x: Math.round(x), y: Math.round(y), height };
          return whole ? { ...place, width } : place;
        };
        const stage = document.querySelector('section[aria-label="Doublage"] .stage');
        return {
          picture: box(stage.querySelector('video'), true),
          record: box(document.querySelector('[aria-label="Prise"] .record')),
        };
      });
    const before = await places();
    await window.click(await window.button('Enregistrer', { within: '[aria-label="Prise"]' }));
    await window.button('Interrompre le décompte', { within: '[aria-label="Prise"]' });
    await window.find('[role="timer"] output[aria-label="Décompte"]');
    await window.screenshot(path.join(studio.env.HOME, 'decompte.png'));
    assert.deepEqual(await places(), before, 'the count-in moved the picture or the bar');
    // A second click where the first one went interrupts the count-in: no take starts.
    const { x, y, height } = before.record;
    await window.clickAt({ x: x + 20, y: y + height / 2 });
    await window.button('Enregistrer', { within: '[aria-label="Prise"]', timeout: 3000 });
    assert.equal(await window.script(() => !document.querySelector('[role="timer"]')), true);
  });

  test('R … R records a take from the microphone into a WAV with sound', async () => {
    const recordings = path.join(fresh.appData, 'recordings');
    await window.press('r');
    await window.button('Terminer la prise', { timeout: 15_000 });
    const started = (await picture()).time;
    await window.waitFor(
      (started) =>
        document.querySelector('section[aria-label="Doublage"] video').currentTime > started + 1.5,
      { args: [started], what: 'the picture playing under the take' },
    );
    await window.press('r');
    await window.button('Enregistrer', { within: '[aria-label="Prise"]', timeout: 15_000 });
    const wavs = () =>
      readdirSync(recordings, { recursive: true }).filter((name) => name.endsWith('.wav'));
    const [take] = await until(() => wavs().length > 0 && wavs(), 15_000);
    const samples = readTake(path.join(recordings, take));
    assert.ok(samples.length > 48_000, `${samples.length} samples`);
    const rms = Math.sqrt(samples.reduce((sum, x) => sum + x * x, 0) / samples.length);
    assert.ok(rms > 0.05, `the take holds the microphone's sound (RMS ${rms})`);
  });

  test('the dub mix exports from its dialog into a WAV with the take in it', async () => {
    // Where the "Audio" choice lies from the dialog's first frame on, before its preview has
    // loaded the picture and the audio output: a click as it opens must land where it aims.
    await window.script(() => {
      window.__audioChoiceTops = [];
      const measure = () => {
        const choice = document.querySelector('[role="dialog"] input[type="radio"][value="audio"]');
        if (choice) window.__audioChoiceTops.push(choice.getBoundingClientRect().top);
      };
      window.__audioChoiceWatch = new MutationObserver(measure);
      window.__audioChoiceWatch.observe(document.body, { childList: true, subtree: true });
    });
    await window.click(await window.button('Exporter le doublage…'));
    const dialog = '[role="dialog"]';
    await window.waitFor(
      () => {
        const video = document.querySelector('[aria-label="Aperçu du doublage"] video');
        const status = document.querySelector('[aria-label="Aperçu du doublage"] [role="status"]');
        return video?.readyState >= 1 && !status;
      },
      { what: 'the preview holding its picture and its audio output', timeout: 30_000 },
    );
    const tops = await window.script(() => {
      window.__audioChoiceWatch.disconnect();
      const choice = document.querySelector('[role="dialog"] input[type="radio"][value="audio"]');
      return [...window.__audioChoiceTops, choice.getBoundingClientRect().top];
    });
    assert.ok(tops.length > 1, `the dialog seen as it opened: ${tops}`);
    assert.ok(
      tops.every((top) => Math.abs(top - tops[0]) < 0.5),
      `the "Audio" choice moves while the preview loads: ${tops.join(', ')}`,
    );
    await window.click(await window.field('Audio'));
    // The dialog's settings scroll: the file name lies below its fold, as for a user's wheel.
    const name = await window.field('Nom du fichier');
    await window.script((field) => field.scrollIntoView({ block: 'center' }), name);
    await window.type(name, 'mix-fenetre');
    await window.click(await window.button('Exporter le doublage', { within: dialog }));
    await window.waitForText('Votre fichier audio est prêt.', { timeout: 60_000 });
    const [written] = readdirSync(fresh.home).filter(
      (name) => name.startsWith('mix-fenetre') && name.endsWith('.wav'),
    );
    assert.ok(written, `the mix in ${readdirSync(fresh.home).join(', ')}`);
    // prettier-ignore
    const { stderr } = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-i',
      path.join(fresh.home, written), '-af', 'volumedetect', '-f', 'null', '-']);
    const level = Number(/max_volume: (-?[\d.]+) dB/.exec(stderr.toString())?.[1] ?? -Infinity);
    assert.ok(level > -40, `the mix holds sound (peak ${level} dB)`);
  });
});
