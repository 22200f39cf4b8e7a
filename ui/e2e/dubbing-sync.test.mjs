// End to end: a take lands on the timeline where it was spoken. The private PulseAudio server
// loops what the native engine plays (the film's sound, white noise) back into Chromium's
// microphone, as an actor speaking exactly in time with what they hear; the take file then holds
// the film's sound, and where it matches the film must be the take's anchor. The take is dated
// by what the browser tells (the context's render and output clocks, the track's measured input
// latency). This loop keeps a delay of its own that no browser measure covers: the wait of the
// device's blocks (1,024 frames, 23 ms) in the buffer of the page's source node, 5 to 65 ms in
// all, which changes by up to one block from one take to the next since each take joins the
// stream at another point of a block. "Latence micro" is there to take up the steady part: the
// first take measures it, as a user would by ear, and the next takes then sit within about a
// device block of their anchor; a last one, with "Latence micro" set 200 ms past the loop's
// delay, sits 200 ms early.
// Needs what e2e/dubbing.test.mjs needs, and PulseAudio's module-remap-source (Chromium lists no
// monitor source as a microphone).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  cleanUp,
  ffmpegMissing,
  freshHome,
  invokeIn,
  launchChromium,
  startBridge,
  startSoundServer,
  stopProcess,
  until,
} from './support.mjs';
import {
  createDubbingProject,
  makeNoiseFilm,
  openInDubbing,
  RATE,
  readTake,
} from './dubbing-project.mjs';

const PHRASES = [
  { id: 'p1', startTime: 3, endTime: 4.5, text: 'Tu entends ?', roleId: 'r1' },
  { id: 'p2', startTime: 6, endTime: 7.5, text: 'Oui, tout.', roleId: 'r1' },
];
const WINDOW = RATE / 4;
const SEARCH = 0.3;
/** The loop's own capture delay at most, in seconds. */
const LOOP_DELAY = 0.1;
/**
 * Once "Latence micro" takes up the loop's delay, in seconds: each take joins the stream at another
 * point of a device block, so two takes differ by up to a block (23 ms) and a few ms more. Under a
 * load of 36 on 16 cores the loop's capture was dated up to 45 ms apart from one take to the next
 * before anything was cut, and its sound ran 2 % slow for seconds: 70 ms.
 */
const CORRECTED = 0.07;
/**
 * "Latence micro" past the loop's delay, in seconds, for the last take: it must sit that much
 * early. A latency applied with the wrong sign, or twice, sits 100 ms or more away from that.
 */
const PAST = 0.2;

/**
 * The film time of the take's first sample by where `take[from…from + WINDOW)` matches `film`
 * best, searched within 0.3 s of `guess`.
 */
function filmTimeOf(take, film, from, guess) {
  let best = { time: 0, score: -Infinity };
  const near = guess + from / RATE;
  const first = Math.max(0, Math.round((near - SEARCH) * RATE));
  const last = Math.min(film.length - WINDOW, Math.round((near + SEARCH) * RATE));
  for (let start = first; start <= last; start++) {
    let ab = 0;
    let bb = 0;
    for (let i = 0; i < WINDOW; i++) {
      const b = film[start + i];
      ab += take[from + i] * b;
      bb += b * b;
    }
    const score = ab / Math.sqrt(bb || 1);
    if (score > best.score) best = { time: (start - from) / RATE, score };
  }
  return best.time;
}

describe(
  'a take is placed where it was spoken',
  { timeout: 300_000, skip: ffmpegMissing('the film is made by it') },
  () => {
    let fresh;
    let sound;
    let child;
    let browser;
    let page;
    let film;
    let userFile;

    before(async () => {
      fresh = freshHome('velmiran-dubbing-sync-');
      film = makeNoiseFilm(fresh.home, 10);
      sound = await startSoundServer();
      const pulse = { ...process.env, ...sound.env };
      // What the engine plays into "nullA" comes back as the default microphone.
      // prettier-ignore
      execFileSync('pactl', ['load-module', 'module-remap-source', 'master=nullA.monitor',
        'source_name=boucle', 'rate=48000'], { env: pulse });
      execFileSync('pactl', ['set-default-source', 'boucle'], { env: pulse });
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      browser = await launchChromium(['--use-fake-ui-for-media-stream'], sound.env);
      page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
      if (process.env.DEBUG_PAGE) page.on('console', (m) => console.error('[page]', m.text()));
      await page.goto(await started.address);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      const ready = await invokeIn(page, 'ffmpeg_ensure_ready');
      assert.ok(ready.ok, JSON.stringify(ready.value));
      userFile = path.join(fresh.home, 'Doublage.zezera');
      await createDubbingProject(page, {
        appData: fresh.appData,
        userFile,
        phrases: PHRASES,
        video: film.video,
        seconds: 10,
      });
    });

    after(() =>
      cleanUp(
        () => browser?.close(),
        () => child && stopProcess(child),
        () => sound?.stop(),
        () => fresh && rmSync(fresh.home, { recursive: true, force: true }),
      ),
    );

    /** Records an "adr" take of the current phrase; answers the offsets of its sound. */
    async function recordTake(dubbing, number) {
      await dubbing.getByRole('button', { name: 'Enregistrer', exact: true }).click();
      await dubbing.getByRole('button', { name: 'Arrêter la prise' }).waitFor({ timeout: 10_000 });
      await dubbing.getByRole('button', { name: 'Enregistrer', exact: true }).waitFor({
        timeout: 20_000,
      });
      // The take list shows the current phrase's takes, and a take's end may move the playhead
      // to the next phrase: the saved file counts them all.
      const takes = await until(async () => {
        await page.getByRole('button', { name: 'Enregistrer', exact: true }).first().click();
        await page.getByText('Toutes les modifications sont enregistrées').waitFor();
        const saved = JSON.parse(readFileSync(userFile, 'utf8')).dubbing.takes;
        return saved.length >= number && saved;
      }, 40_000);
      const take = takes.at(-1);
      const samples = readTake(take.filePath);
      // Windows through the phrase and its rolls, where the film was heard.
      const offsets = [1, 2, 3].map((seconds) => {
        const from = Math.round(seconds * RATE);
        return filmTimeOf(samples, film.sound, from, take.anchorTime) - take.anchorTime;
      });
      // Through the take the sound keeps its place (a stall cut out of it may move it a little).
      const spread = Math.max(...offsets) - Math.min(...offsets);
      assert.ok(spread <= 0.05, `the take drifts by ${Math.round(spread * 1000)} ms`);
      return offsets;
    }

    const ms = (seconds) => Math.round(seconds * 1000);
    /** The middle of a take's three windows: a glitch of the loop under load moves one only. */
    const middleOf = (offsets) => [...offsets].sort((a, b) => a - b)[1];

    test('the film heard during an "adr" take is in the take at its anchor', async () => {
      await openInDubbing(page);
      const dubbing = page.getByRole('region', { name: 'Doublage' });
      await dubbing.getByRole('tab', { name: 'Réglages' }).click();
      await dubbing.getByLabel('Mode').selectOption('adr');
      await dubbing.getByRole('button', { name: 'Enregistrer', exact: true }).click();
      await dubbing.getByRole('button', { name: 'Arrêter la prise' }).waitFor({ timeout: 10_000 });
      // The take grows on the strip as it records.
      const strip = dubbing.getByLabel('Bande du doublage');
      await page.waitForFunction(
        (canvas) => Number(canvas?.dataset.liveSlots ?? 0) > 100,
        await strip.elementHandle(),
      );
      await dubbing.getByRole('button', { name: 'Enregistrer', exact: true }).waitFor({
        timeout: 20_000,
      });
      await dubbing.getByRole('tab', { name: 'Prises' }).click();
      const loop = middleOf(await recordTake(dubbing, 2));
      // Unset, "Latence micro" leaves the loop's own delay: the sound sits a little early.
      assert.ok(
        loop <= 0.01 && loop > -LOOP_DELAY,
        `uncorrected, the take's sound is ${ms(loop)} ms from its anchor`,
      );
      /** Sets "Latence micro" to `seconds` and records take `number`: its sound's offsets. */
      const recordWith = async (seconds, number) => {
        await dubbing.getByRole('tab', { name: 'Réglages' }).click();
        const latency = dubbing.getByLabel('Latence micro (ms)');
        await latency.fill(String(ms(seconds)));
        await latency.blur();
        await dubbing.getByRole('tab', { name: 'Prises' }).click();
        return recordTake(dubbing, number);
      };
      for (const [number, set, expected] of [
        [3, loop, 0],
        [4, loop, 0],
        [5, loop + PAST, -PAST],
      ]) {
        const offsets = await recordWith(set, number);
        assert.ok(
          Math.abs(middleOf(offsets) - expected) <= CORRECTED,
          `with ${ms(set)} ms set for the loop's ${ms(loop)} ms, take ${number}'s sound is ` +
            `${offsets.map(ms)} ms from its anchor, not ${ms(expected)}`,
        );
      }
    });
  },
);
