// End to end: takes recorded in the dubbing workspace against the picture, with Chromium's fake
// microphone fed from a known signal. The take files on disk are compared with that signal, and
// a take is heard through the native engine on a private PulseAudio server.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg,
// pulseaudio, pactl and parec (pulseaudio-utils) and ALSA's pulse plugin (libasound2-plugins).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, readdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import {
  cleanUp,
  ffmpegMissing,
  freshHome,
  invokeIn,
  launchChromium,
  recordSink,
  startBridge,
  startSoundServer,
  stopProcess,
  toLibraryDiscarding,
} from './support.mjs';
import {
  RATE,
  createDubbingProject,
  fakeMicrophone,
  makeDubbingMedia,
  openInDubbing,
  readTake,
  showTakeActions,
} from './dubbing-project.mjs';

const PHRASES = [
  { id: 'p1', startTime: 2.5, endTime: 4, text: 'Bonjour, qui êtes-vous ?', roleId: 'r1' },
  { id: 'p2', startTime: 5, endTime: 6.5, text: 'Je suis déjà là.', roleId: 'r1' },
  { id: 'p3', startTime: 8, endTime: 9, text: 'Écoute donc.', roleId: 'r2' },
];
const PRE_ROLL = 2;
const POST_ROLL = 2;

/**
 * Makes `folder` refuse new files, or accept them again. Root writes through permissions: the
 * folder is then made immutable instead.
 */
function setWritable(folder, writable) {
  if (process.getuid?.() === 0) execFileSync('chattr', [writable ? '-i' : '+i', folder]);
  else chmodSync(folder, writable ? 0o755 : 0o555);
}

/** Normalised correlation of `a` with the looping `loop` from `lag`. */
function correlation(a, loop, lag, from = 0, to = a.length) {
  let ab = 0;
  let aa = 0;
  let bb = 0;
  for (let i = from; i < to; i++) {
    const b = loop[(lag + i) % loop.length];
    ab += a[i] * b;
    aa += a[i] * a[i];
    bb += b * b;
  }
  return ab / Math.sqrt(aa * bb || 1);
}

/**
 * The height in pixels of bar `bar` of `bars` in a take row's 24 px waveform: the largest |sample|
 * among the 5 ms slices (240 samples) that fall in the bar's share of the take.
 */
function expectedBar(samples, bar, bars) {
  const slots = Math.ceil(samples.length / 240);
  const from = Math.floor((bar / bars) * slots);
  const to = Math.max(from + 1, Math.floor(((bar + 1) / bars) * slots));
  let peak = 0;
  for (let i = from * 240; i < Math.min(to * 240, samples.length); i++) {
    peak = Math.max(peak, Math.min(1, Math.abs(samples[i])));
  }
  return Math.max(1, peak * 24);
}

const WINDOW = 2048;
const STRIDE = RATE / 4;
// Chromium's fake microphone drops a 10 ms buffer now and then and does not loop its file
// seamlessly: each window is matched on its own, near the previous window's lag.
const DRIFT = RATE / 10;

/** The best lag of `loop` for the window of `take` at `from`, among `lags`. */
function bestLag(take, loop, from, lags) {
  let best = { lag: 0, score: -1 };
  for (const lag of lags) {
    const score = correlation(take, loop, lag, from, from + WINDOW);
    if (score > best.score) best = { lag, score };
  }
  return best;
}

/**
 * How well the take holds the looping signal, window by window (each 2048 samples every 0.25 s
 * from 0.25 s on): the mean of the windows' best correlations. The window straddling a stall
 * cut out of the take matches only in part.
 */
function matchOf(take, loop) {
  const all = Array.from({ length: loop.length }, (_, i) => i);
  const scores = [];
  let lag = null;
  for (let from = STRIDE; from + WINDOW <= take.length; from += STRIDE) {
    const near =
      lag === null
        ? all
        : Array.from(
            { length: 2 * DRIFT },
            (_, i) => (lag - DRIFT + i + loop.length) % loop.length,
          );
    let best = bestLag(take, loop, from, near);
    // A stall of the picture cut out of the take jumps the signal: look for it everywhere.
    if (best.score < 0.9 && near !== all) best = bestLag(take, loop, from, all);
    lag = best.lag;
    scores.push(best.score);
  }
  return scores.reduce((sum, score) => sum + score, 0) / scores.length;
}

describe(
  'recording takes in the dubbing workspace',
  { timeout: 360_000, skip: ffmpegMissing('the picture and the microphone are made by it') },
  () => {
    let fresh;
    let sound;
    let child;
    let browser;
    let page;
    let voice;
    let userFile;
    let locked = null;
    const pageErrors = [];
    /** The page's calls that read a file or its waveform: [command, JSON body]. */
    const fileReads = [];

    const project = () => JSON.parse(readFileSync(userFile, 'utf8'));
    const dubbing = () => page.getByRole('region', { name: 'Doublage' });
    const recordings = () => path.join(fresh.appData, 'recordings');

    /** Saves through the header's button and answers the takes of the saved file. */
    async function savedTakes() {
      await page.getByRole('button', { name: 'Enregistrer', exact: true }).first().click();
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
      return project().dubbing?.takes ?? [];
    }

    before(async () => {
      fresh = freshHome('velmiran-dubbing-');
      const media = makeDubbingMedia(fresh.home, 12);
      voice = media.voice;
      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      browser = await launchChromium(fakeMicrophone(media.micFile));
      page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      page.on('request', (request) => {
        const [, command] = request.url().split('/ipc/');
        const name = command && decodeURIComponent(command);
        if (name === 'plugin:fs|read_file' || name === 'get_take_peaks') {
          fileReads.push([name, JSON.parse(request.postData() ?? 'null')]);
        }
      });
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
        video: media.video,
        seconds: 12,
      });
    });

    after(() =>
      cleanUp(
        () => browser?.close(),
        () => child && stopProcess(child),
        () => sound?.stop(),
        () => locked && setWritable(locked, true),
        () => fresh && rmSync(fresh.home, { recursive: true, force: true }),
      ),
    );

    test('"Doublage" from the card menu, then a plain click, open the dubbing workspace', async () => {
      const card = await openInDubbing(page);
      await dubbing().getByText('Bonjour, qui êtes-vous ?').first().waitFor();
      // Once the picture shows, the video's probe is kept in the project: no edit to save.
      await page.waitForFunction(() => document.querySelector('video')?.readyState >= 2, null, {
        timeout: 20_000,
      });
      await page.getByRole('button', { name: 'Bibliothèque' }).click();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      await card.getByRole('button', { name: 'Doublage' }).first().click();
      await dubbing().waitFor();
      assert.equal(await page.getByText('Cet espace arrive dans une prochaine version').count(), 0);
    });

    test('the microphone gauge moves, the listening base is chosen, the cinema view opens', async () => {
      await dubbing().getByRole('tab', { name: 'Micro' }).click();
      // The fake microphone's chirp is about −15 dBFS.
      await page.waitForFunction(() => {
        const level = document.querySelector('meter[aria-label="Niveau du micro"]');
        return Number(level?.getAttribute('data-level')) > -30;
      });
      await dubbing().getByText('Parlez : la jauge doit bouger.').waitFor();

      await dubbing().getByRole('tab', { name: 'Réglages' }).click();
      const base = dubbing().getByLabel("Base d'écoute");
      await base
        .getByRole('option', { name: 'Piste 2 de la vidéo' })
        .waitFor({ state: 'attached' });
      assert.equal(await base.inputValue(), 'embedded:0');
      await base.selectOption({ label: 'Piste 2 de la vidéo' });
      await savedTakes();
      assert.deepEqual(project().dubbing.baseSource, { kind: 'embedded', audioIndex: 1 });
      assert.equal(project().dubbing.mixBase, 'vo');
      await base.selectOption({ label: 'Piste 1 de la vidéo' });

      // "Latence micro": whole milliseconds within [−200, 500] ms, stored in seconds; an
      // emptied field gives the stored value back. Back at 0 for the takes that follow.
      const latency = dubbing().getByLabel('Latence micro (ms)');
      for (const [typed, shown, stored] of [
        ['900', '500', 0.5],
        ['', '500', 0.5],
        ['-12.6', '-13', -0.013],
        ['-450', '-200', -0.2],
        ['0', '0', 0],
      ]) {
        await latency.fill(typed);
        await latency.blur();
        await page.waitForFunction(
          ({ el, value }) => el.value === value,
          { el: await latency.elementHandle(), value: shown },
          { timeout: 10_000 },
        );
        await savedTakes();
        assert.equal(project().dubbing.latencyOffset, stored, `typed "${typed}"`);
      }

      const transport = dubbing().getByRole('toolbar', { name: 'Transport vidéo' });
      assert.equal(await transport.isVisible(), false);
      await dubbing().getByRole('button', { name: 'Vue cinéma' }).click();
      await transport.waitFor();
      await dubbing().getByRole('tablist').waitFor({ state: 'hidden' });
      // Its full screen lays the transport over the picture, which hides after 3 s without a
      // mouse move and comes back with one; Escape leaves.
      const layer = page.locator('.cinema-picture.fullscreen');
      const barHidden = (hidden) =>
        page.waitForFunction(
          (hidden) =>
            document
              .querySelector('.cinema-picture > .transport')
              ?.classList.contains('transport--hidden') === hidden,
          hidden,
          { timeout: 15_000 },
        );
      const before = Date.now();
      await transport.getByRole('button', { name: 'Plein écran' }).click();
      await layer.waitFor();
      await transport.getByRole('button', { name: 'Quitter le plein écran' }).waitFor();
      await barHidden(true);
      assert.ok(Date.now() - before >= 2900, `controls hidden after ${Date.now() - before} ms`);
      await page.mouse.move(200, 200);
      await page.mouse.move(220, 210);
      await barHidden(false);
      await page.keyboard.press('Escape');
      await layer.waitFor({ state: 'detached' });
      await dubbing().getByRole('button', { name: 'Vue cinéma' }).click();
      await transport.waitFor({ state: 'hidden' });
    });

    test('an "adr" take after the count-in holds the microphone signal at its place', async () => {
      await dubbing().getByRole('tab', { name: 'Réglages' }).click();
      await dubbing().getByLabel('Mode').selectOption('adr');
      await dubbing().getByRole('button', { name: 'Enregistrer', exact: true }).click();
      await dubbing().getByLabel('Décompte').getByText('3').waitFor();
      await dubbing()
        .getByRole('button', { name: 'Arrêter la prise' })
        .waitFor({ timeout: 10_000 })
        .catch(async (err) => {
          if (process.env.DEBUG_PAGE) await page.screenshot({ path: '/tmp/h22-shot.png' });
          throw err;
        });
      // The take keeps the settings it started with: the rolls, the count-in, the latency.
      const settings = [
        ['combobox', 'Pré-roll'],
        ['combobox', 'Post-roll'],
        ['combobox', 'Mode'],
        ['checkbox', 'Décompte avant la prise'],
        ['spinbutton', 'Latence micro (ms)'],
      ];
      for (const [role, name] of settings)
        await dubbing().getByRole(role, { name, disabled: true }).waitFor();
      // The picture plays from the pre-roll to the post-roll, then the take is written.
      await dubbing().getByRole('button', { name: 'Enregistrer', exact: true }).waitFor({
        timeout: 20_000,
      });
      await dubbing().getByRole('tab', { name: 'Prises' }).click();
      await dubbing().getByRole('listitem', { name: 'Prise 1' }).waitFor();
      await dubbing().getByRole('tab', { name: 'Réglages' }).click();
      for (const [role, name] of settings)
        await dubbing().getByRole(role, { name, disabled: false }).waitFor();
      await dubbing().getByRole('tab', { name: 'Prises' }).click();

      const [take] = await savedTakes();
      assert.equal(take.phraseId, 'p1');
      assert.equal(take.source, 'adr');
      assert.equal(path.dirname(take.filePath), path.join(recordings(), project().metadata.id));
      const samples = readTake(take.filePath);
      assert.ok(Math.abs(samples.length / RATE - take.duration) < 1e-6);
      const score = matchOf(samples, voice);
      assert.ok(score > 0.95, `correlation with the microphone's signal: ${score}`);
      // The take covers the picture from its anchor to the scheduled stop (phrase end + post-roll).
      const stop = PHRASES[0].endTime + POST_ROLL;
      const start = Math.max(0, PHRASES[0].startTime - PRE_ROLL);
      // The microphone opens before the picture starts: the take begins at or before the pre-roll.
      assert.ok(take.anchorTime <= start + 0.01, `anchor ${take.anchorTime} for ${start}`);
      const end = take.anchorTime + take.duration;
      assert.ok(Math.abs(end - stop) < 0.1, `the take ends at ${end} s, the picture at ${stop} s`);
      // The capture it was cut from is gone.
      const captures = path.join(path.dirname(take.filePath), '.captures');
      assert.deepEqual(existsSync(captures) ? readdirSync(captures) : [], []);
    });

    test('the take plays through the native engine and is heard', async () => {
      const [take] = await savedTakes();
      const recording = recordSink(sound.env, 'nullA');
      await dubbing().getByRole('button', { name: 'Écouter la prise' }).click();
      await dubbing().getByRole('button', { name: "Arrêter l'écoute de la prise" }).waitFor();
      await dubbing()
        .getByRole('button', { name: 'Écouter la prise' })
        .waitFor({ timeout: take.duration * 1000 + 5000 });
      const heard = await recording.stop();
      const samples = readTake(take.filePath);
      const peak = (values) => values.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
      let audible = 0;
      for (let i = 0; i + 480 <= heard.length; i += 480) {
        if (peak(heard.subarray(i, i + 480)) > 0.02) audible++;
      }
      assert.ok(
        audible / 100 > take.duration * 0.8,
        `heard ${audible / 100} s of ${take.duration} s`,
      );
      // A mono take is centred at −3 dB on each channel, at the take's gain and the project's
      // volume.
      const volume = (project().video.volume ?? 100) / 100;
      const expected = peak(samples) * take.gain * volume * Math.SQRT1_2;
      assert.ok(Math.abs(peak(heard) - expected) < 0.05, `peak ${peak(heard)} for ${expected}`);
    });

    test('under the picture the film plays at its volume and the retained take unless muted', async (t) => {
      // Amplitude of one frequency in the left channel (Goertzel), over a second heard from 0.8 s
      // on: a setting changed just before playing may take a moment to reach the engine.
      const level = (samples, hz) => {
        const part = samples.subarray(0.8 * RATE, Math.min(samples.length, 1.8 * RATE));
        const w = (2 * Math.PI * hz) / RATE;
        let [s1, s2] = [0, 0];
        for (const x of part) [s1, s2] = [x + 2 * Math.cos(w) * s1 - s2, s1];
        return (2 * Math.sqrt(s1 * s1 + s2 * s2 - 2 * Math.cos(w) * s1 * s2)) / part.length;
      };
      const toFirstPhrase = async () => {
        await dubbing().getByRole('tab', { name: 'Répliques' }).click();
        await dubbing()
          .getByRole('button', { name: /Bonjour, qui êtes-vous/ })
          .click();
      };
      // The takes listed are those of the phrase under the picture: back to the first one.
      const toggleMute = async (label) => {
        await toFirstPhrase();
        await dubbing().getByRole('tab', { name: 'Prises' }).click();
        await dubbing().getByRole('button', { name: label }).first().click();
      };
      const heard = async () => {
        await toFirstPhrase();
        const recording = recordSink(sound.env, 'nullA');
        await dubbing().getByRole('button', { name: 'Lecture', exact: true }).click();
        // Silence (the film at 0, the take muted) waits the whole timeout.
        await recording.heard(2.2, { timeout: 8000 });
        await dubbing().getByRole('button', { name: 'Pause', exact: true }).click();
        const samples = await recording.stop();
        // The part heard once the sound has started.
        const start = samples.findIndex((x) => Math.abs(x) > 0.01);
        const from = samples.subarray(Math.max(0, start));
        return { film: level(from, 220), take: level(from, 1033), seconds: from.length / RATE };
      };
      const settings = async (change) => {
        await dubbing().getByRole('tab', { name: 'Réglages' }).click();
        await change();
      };

      await dubbing().getByRole('tab', { name: 'Réglages' }).click();
      const volume = await dubbing().getByLabel('Volume du film').inputValue();
      const unmute = dubbing().getByRole('button', { name: 'Réactiver la prise à la réécoute' });
      try {
        const both = await heard();
        assert.ok(both.film > 0.02 && both.take > 0.005, JSON.stringify(both));
        // The take's microphone sweeps through the film's frequency: the film is measured alone.
        await toggleMute('Couper la prise à la réécoute');
        const filmOnly = await heard();
        assert.ok(filmOnly.take < both.take / 5, `muted take: ${JSON.stringify(filmOnly)}`);
        assert.ok(filmOnly.film > both.film / 2, `film kept: ${JSON.stringify(filmOnly)}`);
        await settings(() => dubbing().getByLabel('Volume du film').fill('0'));
        const silent = await heard();
        assert.ok(silent.film < filmOnly.film / 10, `film at 0: ${JSON.stringify(silent)}`);
        t.diagnostic(`levels: ${JSON.stringify({ both, filmOnly, silent })}`);
      } finally {
        // The next tests record and listen: they get the film's volume and the take back.
        await settings(() => dubbing().getByLabel('Volume du film').fill(volume));
        await toFirstPhrase();
        await dubbing().getByRole('tab', { name: 'Prises' }).click();
        if (await unmute.count()) await unmute.first().click();
      }
    });

    test('a continuous take is cut per phrase; takes are renamed, muted, deleted and restored', async () => {
      await dubbing().getByRole('tab', { name: 'Réglages' }).click();
      await dubbing().getByLabel('Mode').selectOption('continuous');
      await dubbing().getByRole('tab', { name: 'Répliques' }).click();
      await dubbing()
        .getByRole('button', { name: /Bonjour, qui êtes-vous/ })
        .click();
      // The record shortcut.
      await page.keyboard.press('r');
      await dubbing()
        .getByRole('button', { name: 'Terminer la prise' })
        .waitFor({ timeout: 10_000 });
      await dubbing().getByRole('button', { name: 'Enregistrer', exact: true }).waitFor({
        timeout: 20_000,
      });
      await dubbing().getByText('2 enregistrées').waitFor();
      // The take ran past the role's last phrase: nothing is left to record from here, by the
      // button or by the key, until the cursor or the picture moves back.
      await dubbing().getByText('Plus de réplique après ce point').waitFor();
      const record = dubbing().getByRole('button', { name: 'Enregistrer', exact: true });
      assert.equal(await record.isDisabled(), true);
      await page.keyboard.press('r');
      await page.evaluate(
        () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
      );
      assert.equal(await dubbing().getByLabel('Décompte').count(), 0);
      assert.equal(await dubbing().getByRole('button', { name: 'Terminer la prise' }).count(), 0);

      const takes = (await savedTakes()).filter((take) => take.source === 'continuous');
      assert.deepEqual(takes.map((take) => take.phraseId).sort(), ['p1', 'p2']);
      const [first, second] = ['p1', 'p2'].map((id) => takes.find((take) => take.phraseId === id));
      // Each piece starts at its phrase's pre-roll and the trims meet between the phrases.
      assert.ok(Math.abs(second.anchorTime - (PHRASES[1].startTime - PRE_ROLL)) < 0.01);
      assert.ok(Math.abs(first.trimEnd - (first.anchorTime + first.duration - 4.5)) < 0.01);
      for (const take of takes) {
        const score = matchOf(readTake(take.filePath), voice);
        assert.ok(score > 0.95, `correlation of the ${take.phraseId} take: ${score}`);
      }

      // The new take of the first phrase is retained, listed above the "adr" one.
      await dubbing()
        .getByRole('button', { name: /Bonjour, qui êtes-vous/ })
        .click();
      await dubbing().getByRole('tab', { name: 'Prises' }).click();
      const newest = dubbing().getByRole('listitem', { name: 'Prise 2' });
      await showTakeActions(newest);
      await newest.getByRole('button', { name: 'Renommer' }).click();
      await newest.getByLabel('Nom de la prise').fill('Meilleure');
      await newest.getByRole('button', { name: 'OK' }).click();
      const renamed = dubbing().getByRole('listitem', { name: 'Meilleure' });
      await renamed.getByRole('button', { name: 'Couper la prise à la réécoute' }).click();
      await renamed.getByRole('button', { name: 'Réactiver la prise à la réécoute' }).waitFor();
      await renamed.getByRole('button', { name: 'Supprimer la prise' }).click();
      await page.getByText('Prise supprimée.').waitFor();
      // The file goes to the trash behind the toast.
      for (let i = 0; i < 50 && existsSync(first.filePath); i++) await delay(100);
      assert.equal(existsSync(first.filePath), false);
      assert.ok(
        existsSync(
          path.join(path.dirname(first.filePath), '.trash', path.basename(first.filePath)),
        ),
      );
      await page.getByRole('button', { name: 'Annuler', exact: true }).click();
      await page.getByText('Prise rétablie').waitFor();
      await renamed.waitFor();
      assert.ok(existsSync(first.filePath));
      const restored = (await savedTakes()).find((take) => take.id === first.id);
      assert.equal(restored.name, 'Meilleure');
      assert.equal(project().dubbing.selectedTakeByPhrase.p1, first.id);
      assert.deepEqual(pageErrors, []);
    });

    test('a click on a take row retains it, Ctrl and Shift mark takes, from the keyboard too', async () => {
      const takes = await savedTakes();
      const idOf = (name) =>
        takes.find((take) => take.phraseId === 'p1' && (take.name ?? null) === name).id;
      const [best, older] = [idOf('Meilleure'), idOf(null)];
      const row = (name) => dubbing().getByRole('listitem', { name, exact: true });
      const retained = (name) => row(name).locator('button.retain[aria-pressed="true"]').waitFor();
      /** Waits for exactly the rows `names` to be marked. */
      const marked = (names) =>
        page.waitForFunction(
          (expected) =>
            [...document.querySelectorAll('li.marked')]
              .map((li) => li.getAttribute('aria-label'))
              .join('|') === expected,
          names.join('|'),
        );
      // A click on the row itself, away from its controls.
      const corner = { position: { x: 3, y: 3 } };

      await row('Prise 1').click(corner);
      await retained('Prise 1');
      await savedTakes();
      assert.equal(project().dubbing.selectedTakeByPhrase.p1, older);
      await row('Meilleure').click({ ...corner, modifiers: ['Control'] });
      await marked(['Meilleure']);
      await row('Prise 1').click({ ...corner, modifiers: ['Shift'] });
      await marked(['Meilleure', 'Prise 1']);
      await retained('Prise 1');
      await row('Meilleure').getByRole('button', { name: 'Meilleure' }).click();
      await marked([]);
      await retained('Meilleure');

      // The take's name is its row's button: Enter acts as a click, with its modifiers.
      await row('Prise 1').getByRole('button', { name: 'Prise 1' }).focus();
      await page.keyboard.press('Control+Enter');
      await marked(['Prise 1']);
      await row('Meilleure').getByRole('button', { name: 'Meilleure' }).focus();
      await page.keyboard.press('Shift+Enter');
      await marked(['Meilleure', 'Prise 1']);
      await page.keyboard.press('Enter');
      await marked([]);
      await retained('Meilleure');
      await savedTakes();
      assert.equal(project().dubbing.selectedTakeByPhrase.p1, best);
      assert.deepEqual(pageErrors, []);
    });

    test('retained takes lie in the lane with their waveforms, moved and trimmed by the pointer', async () => {
      await dubbing().getByRole('tab', { name: 'Répliques' }).click();
      await dubbing()
        .getByRole('button', { name: /Bonjour, qui êtes-vous/ })
        .click();
      const lane = dubbing().getByLabel('Prises retenues');
      await page.waitForFunction(
        (canvas) => Number(canvas.dataset.waveforms) >= 1,
        await lane.elementHandle(),
      );
      const retainedId = project().dubbing.selectedTakeByPhrase.p1;
      const before = (await savedTakes()).find((take) => take.id === retainedId);
      // The lane shows the phrase with its rolls across its width; the take sits on row 0.
      const box = await lane.boundingBox();
      const from = PHRASES[0].startTime - PRE_ROLL;
      const pps = box.width / (PHRASES[0].endTime + POST_ROLL - from);
      const xOf = (t) => box.x + (t - from) * pps;
      const start = before.anchorTime + before.offset + (before.trimStart ?? 0);
      const end = before.anchorTime + before.offset + before.duration - (before.trimEnd ?? 0);
      // Row 0 of the lane as it stands: a take moved over another adds a row, and the lane
      // grows upward under the picture.
      const drag = async (x, dx) => {
        const y = (await lane.boundingBox()).y + 18;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x + dx / 2, y, { steps: 4 });
        await page.mouse.move(x + dx, y, { steps: 4 });
        await page.mouse.up();
      };

      await drag(xOf((start + Math.min(end, start + 2)) / 2), 40);
      const moved = (await savedTakes()).find((take) => take.id === retainedId);
      assert.ok(Math.abs(moved.offset - before.offset - 40 / pps) < 0.01, `offset ${moved.offset}`);
      assert.equal(moved.anchorTime, before.anchorTime);

      await drag(xOf(start + 40 / pps), 30);
      const trimmed = (await savedTakes()).find((take) => take.id === retainedId);
      const trimStart = (before.trimStart ?? 0) + 30 / pps;
      assert.ok(Math.abs(trimmed.trimStart - trimStart) < 0.01, `trim ${trimmed.trimStart}`);
      assert.equal(trimmed.offset, moved.offset);

      // The take's row shows its waveform, and its offset moves by 10 ms steps.
      const row = dubbing().getByRole('listitem', { name: 'Meilleure' });
      await dubbing().getByRole('tab', { name: 'Prises' }).click();
      await row.locator('canvas[data-drawn="true"]').waitFor();
      // Drawn from the peaks the native side read, never from the file brought into the page.
      assert.ok(
        fileReads.some(
          ([command, body]) => command === 'get_take_peaks' && body.filePath === before.filePath,
        ),
        JSON.stringify(fileReads),
      );
      assert.deepEqual(
        fileReads.filter(
          ([command, body]) => command !== 'get_take_peaks' && /\.wav$/.test(body.path),
        ),
        [],
      );
      // Each bar is as tall as the loudest 5 ms of the take's file in its share of the take.
      const bars = await row.locator('canvas').evaluate((canvas) => {
        const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, 120, 24);
        const count = Math.floor(width / 3.5);
        return Array.from({ length: count }, (_, bar) => {
          const x = Math.floor(bar * 3.5) + 1;
          let lit = 0;
          for (let y = 0; y < height; y++) if (data[(y * width + x) * 4 + 3] > 127) lit++;
          return lit;
        });
      });
      assert.deepEqual(
        bars.map(
          (lit, bar) =>
            Math.abs(lit - expectedBar(readTake(before.filePath), bar, bars.length)) <= 1,
        ),
        bars.map(() => true),
        `bars ${JSON.stringify(bars)}`,
      );
      await row.getByRole('button', { name: '+10 ms' }).click();
      const nudged = (await savedTakes()).find((take) => take.id === retainedId);
      assert.ok(Math.abs(nudged.offset - moved.offset - 0.01) < 1e-6);
      await showTakeActions(row);
      await row.getByRole('button', { name: 'Annuler le décalage' }).click();
      assert.equal((await savedTakes()).find((take) => take.id === retainedId).offset, 0);

      // A click on the empty lane, below the takes, moves the picture there.
      const now = await lane.boundingBox();
      await page.mouse.click(xOf(from + 0.5), now.y + now.height - 2);
      await page.waitForFunction(
        (t) => Math.abs(document.querySelector('video').currentTime - t) < 0.1,
        from + 0.5,
      );
      assert.deepEqual(pageErrors, []);
    });

    test('the phrase replays and the picture comes back, the film is muted, a phrase is erased and restored', async () => {
      const video = await page.locator('video').elementHandle();
      await dubbing().getByRole('tab', { name: 'Répliques' }).click();
      await dubbing()
        .getByRole('button', { name: /Bonjour, qui êtes-vous/ })
        .click();
      await page.waitForFunction((v) => Math.abs(v.currentTime - 2.5) < 0.05 && v.paused, video);

      // A click on the band picks the phrase under the pointer and puts the picture there. The
      // band shows the first phrase from its pre-roll to its post-roll: 0.5 s to 6 s.
      const band = await dubbing().getByLabel('Bande du doublage').boundingBox();
      const bandX = (t) => band.x + ((t - 0.5) / 5.5) * band.width;
      await page.mouse.click(bandX(5.75), band.y + band.height / 2);
      await dubbing().getByLabel('Réplique courante').getByText('Je suis déjà là.').waitFor();
      await page.waitForFunction((v) => Math.abs(v.currentTime - 5.75) < 0.1, video);
      // The next role's phrase under the picture (the last before it here), the picture at its
      // start; and back.
      for (const [key, text, start] of [
        ['Shift+ArrowRight', 'Écoute donc.', 8],
        ['Shift+ArrowLeft', 'Je suis déjà là.', 5],
      ]) {
        await page.keyboard.press(key);
        await dubbing().getByLabel('Réplique courante').getByText(text).waitFor();
        await page.waitForFunction(
          ({ v, t }) => Math.abs(v.currentTime - t) < 0.05,
          { v: video, t: start },
          { timeout: 10_000 },
        );
      }
      await dubbing()
        .getByRole('button', { name: /Bonjour, qui êtes-vous/ })
        .click();
      await page.waitForFunction((v) => Math.abs(v.currentTime - 2.5) < 0.05 && v.paused, video);
      // The furthest time the picture reaches while the phrase replays.
      await page.evaluate((v) => {
        window.__furthest = 0;
        v.addEventListener('timeupdate', () => {
          window.__furthest = Math.max(window.__furthest, v.currentTime);
        });
      }, video);
      await dubbing()
        .getByRole('button', { name: 'Rejouer la réplique courante avec sa prise' })
        .click();
      await page.waitForFunction((v) => !v.paused, video, { timeout: 10_000 });
      // From the pre-roll (0.5 s) to the post-roll (6 s), then back at 2.5 s. "timeupdate" comes
      // every 250 ms at most: the last one seen before the stop may be 0.3 s short of it.
      await page.waitForFunction(
        (v) => v.paused && window.__furthest >= 5.6 && Math.abs(v.currentTime - 2.5) < 0.05,
        video,
        { timeout: 30_000 },
      );
      const furthest = await page.evaluate(() => window.__furthest);
      assert.ok(furthest < 6.5, `the replay stopped at ${furthest} s`);

      // Going to the next phrase during a replay drops the replay's stop (6 s): the picture
      // plays on through the second phrase instead of being sent back to 2.5 s.
      await dubbing()
        .getByRole('button', { name: 'Rejouer la réplique courante avec sa prise' })
        .click();
      await page.waitForFunction((v) => !v.paused && v.currentTime > 1, video, {
        timeout: 10_000,
      });
      await dubbing().getByRole('button', { name: 'Réplique suivante' }).click();
      await dubbing().getByLabel('Réplique courante').getByText('Je suis déjà là.').waitFor();
      await page.waitForFunction((v) => !v.paused && v.currentTime > 7, video, {
        timeout: 20_000,
      });
      await dubbing().getByRole('button', { name: 'Pause', exact: true }).click();
      await page.waitForFunction((v) => v.paused, video);

      await dubbing().getByRole('button', { name: 'Recommencer depuis le début' }).click();
      await page.waitForFunction((v) => !v.paused, video, { timeout: 10_000 });
      await dubbing().getByRole('button', { name: 'Pause', exact: true }).click();
      await page.waitForFunction((v) => v.paused && v.currentTime < 2.4, video);

      await dubbing().getByRole('tab', { name: 'Réglages' }).click();
      const volume = dubbing().getByLabel('Volume du film');
      const before = await volume.inputValue();
      assert.notEqual(before, '0');
      const slider = await volume.elementHandle();
      await dubbing().getByRole('button', { name: 'Couper le son du film' }).click();
      await page.waitForFunction((el) => el.value === '0', slider);
      await dubbing().getByRole('button', { name: 'Rétablir le son du film' }).click();
      await page.waitForFunction(({ el, value }) => el.value === value, {
        el: slider,
        value: before,
      });
      await dubbing().getByRole('button', { name: 'Couper le son du film' }).waitFor();

      // Every take of the first phrase, after the question; the toast's "Annuler" brings them back.
      await dubbing().getByRole('tab', { name: 'Répliques' }).click();
      await dubbing()
        .getByRole('button', { name: /Bonjour, qui êtes-vous/ })
        .click();
      const kept = (await savedTakes()).filter((take) => take.phraseId === 'p1');
      const retained = project().dubbing.selectedTakeByPhrase.p1;
      assert.equal(kept.length, 2);
      await dubbing().getByRole('tab', { name: 'Prises' }).click();
      await dubbing()
        .getByRole('button', { name: 'Effacer toutes les prises de la réplique…' })
        .click();
      const question = page.getByRole('dialog', { name: 'Effacer la prise de cette réplique ?' });
      await question.getByRole('button', { name: 'Effacer', exact: true }).click();
      await page.getByText(/^2 prises supprimées\. .+ pour annuler\.$/).waitFor();
      await dubbing().getByText('Aucune prise pour cette réplique.').waitFor();
      await page.getByRole('button', { name: 'Annuler', exact: true }).click();
      await page.getByText('2 prises rétablies').waitFor();
      await dubbing().getByRole('listitem', { name: 'Meilleure' }).waitFor();
      const back = (await savedTakes()).filter((take) => take.phraseId === 'p1');
      assert.deepEqual(back.map((take) => take.id).sort(), kept.map((take) => take.id).sort());
      assert.equal(project().dubbing.selectedTakeByPhrase.p1, retained);
      for (const take of back) assert.ok(existsSync(take.filePath), take.filePath);

      // The digits retain the n-th take, oldest first, on the main row or the keypad.
      const retainedRow = (name) =>
        dubbing().getByRole('listitem', { name }).locator('button.retain[aria-pressed="true"]');
      await page.keyboard.press('1');
      await retainedRow('Prise 1').waitFor();
      const oldest = back.find((take) => take.name !== 'Meilleure');
      await savedTakes();
      assert.equal(project().dubbing.selectedTakeByPhrase.p1, oldest.id);
      // A take whose file left the disk, retained by the keypad's digit (here with Shift: the
      // test keyboard's keypad moves without it): it is left out of what plays, the row and a
      // toast say so, and the picture plays on.
      const gone = back.find((take) => take.name === 'Meilleure');
      renameSync(gone.filePath, `${gone.filePath}.away`);
      try {
        await page.keyboard.press('Shift+Numpad2');
        await retainedRow('Meilleure').waitFor();
        await page
          .getByText('Une prise est introuvable sur ce poste : elle n’est pas lue.')
          .waitFor({ timeout: 20_000 });
        const row = dubbing().getByRole('listitem', { name: 'Meilleure' });
        await row.getByText('Fichier absent').waitFor();
        const from = await page.evaluate((v) => v.currentTime, video);
        await dubbing().getByRole('button', { name: 'Lecture', exact: true }).click();
        await page.waitForFunction(
          ({ v, t }) => !v.paused && v.currentTime > t + 1,
          {
            v: video,
            t: from,
          },
          { timeout: 20_000 },
        );
        await dubbing().getByRole('button', { name: 'Pause', exact: true }).click();
        await page.waitForFunction((v) => v.paused, video);
        // Its file cannot be shown either.
        await showTakeActions(row);
        await row.getByRole('button', { name: 'Afficher dans le dossier' }).click();
        await page.getByText('Le fichier de la prise est introuvable sur le disque.').waitFor();
      } finally {
        renameSync(`${gone.filePath}.away`, gone.filePath);
      }
      assert.deepEqual(pageErrors, []);
    });

    test('takes the disk refuses are told, kept through a visit to the library, and written by "Réessayer"', async () => {
      const before = await savedTakes();
      const folder = path.join(recordings(), project().metadata.id);
      const failure = dubbing().getByRole('alert').filter({
        hasText: "La prise n'a pas pu être enregistrée sur le disque.",
      });
      /** Records an "adr" take of the second phrase. */
      const recordTake = async () => {
        await dubbing().getByRole('tab', { name: 'Répliques' }).click();
        await dubbing()
          .getByRole('button', { name: /Je suis déjà là/ })
          .click();
        await dubbing().getByRole('button', { name: 'Enregistrer', exact: true }).click();
        await dubbing()
          .getByRole('button', { name: 'Arrêter la prise' })
          .waitFor({ timeout: 10_000 });
        await dubbing().getByRole('button', { name: 'Enregistrer', exact: true }).waitFor({
          timeout: 20_000,
        });
      };
      await dubbing().getByRole('tab', { name: 'Réglages' }).click();
      await dubbing().getByLabel('Mode').selectOption('adr');
      setWritable(folder, false);
      locked = folder;
      await recordTake();
      await failure.waitFor({ timeout: 20_000 });
      // "Réessayer" while the disk still refuses: the take stays waiting.
      await failure.getByRole('button', { name: 'Réessayer' }).click();
      await recordTake();
      await failure.waitFor();
      assert.equal((await savedTakes()).length, before.length);
      // The samples wait on disk, beside the folder that refused the takes.
      assert.equal(readdirSync(path.join(folder, '.captures')).length, 2);

      await toLibraryDiscarding(page);
      await page
        .locator('[data-project-id]')
        .filter({ hasText: 'Doublage' })
        .getByRole('button', { name: 'Doublage' })
        .first()
        .click();
      await failure.waitFor({ timeout: 20_000 });

      setWritable(folder, true);
      locked = null;
      await failure.getByRole('button', { name: 'Réessayer' }).click();
      await failure.waitFor({ state: 'hidden', timeout: 20_000 });
      await dubbing()
        .getByText("La prise n'a pas pu être enregistrée sur le disque.")
        .waitFor({ state: 'hidden' });
      const added = (await savedTakes()).filter((take) => !before.some((b) => b.id === take.id));
      assert.deepEqual(
        added.map((take) => [take.phraseId, take.source]),
        [
          ['p2', 'adr'],
          ['p2', 'adr'],
        ],
      );
      for (const take of added) {
        const samples = readTake(take.filePath);
        assert.ok(Math.abs(samples.length / RATE - take.duration) < 1e-6);
        const score = matchOf(samples, voice);
        assert.ok(score > 0.95, `correlation of the take written again: ${score}`);
      }
      assert.deepEqual(readdirSync(path.join(folder, '.captures')), []);
      assert.deepEqual(pageErrors, []);
    });
  },
);
