// End to end: the editor plays a project through the native audio engine into the test's private
// PulseAudio, with the muted picture above the band. What reaches the null sink is recorded from
// its monitor: the beeps of the video's sound must come at their times after the start.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg,
// pulseaudio, pactl and parec (pulseaudio-utils) and ALSA's pulse plugin (libasound2-plugins).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  bin,
  cleanUp,
  ffmpegMissing,
  freshHome,
  launchChromium,
  projectRows,
  recordSink,
  startBridge,
  startSoundServer,
  stopProcess,
  until,
} from './support.mjs';

const RATE = 48_000;
const BEEP_TIMES = [1, 2, 3, 4, 5];
const SECONDS = 8;
// A quiet 200 Hz hum from the first sample marks where the sound starts; 1 kHz beeps of 100 ms
// start on each whole second from 1 s.
const SOUND =
  `aevalsrc='0.05*sin(2*PI*200*t)+0.4*sin(2*PI*1000*t)*gte(t,1)*lt(t,6)*lt(mod(t,1),0.1)'` +
  `:s=${RATE}:c=stereo:d=${SECONDS}`;

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], {
    stdio: 'inherit',
  });
}

/** Power of `frequency` in `samples[from, from + length)` (Goertzel). */
function power(samples, from, length, frequency) {
  const k = 2 * Math.cos((2 * Math.PI * frequency) / RATE);
  let s1 = 0;
  let s2 = 0;
  for (let i = from; i < from + length; i++) {
    const s = samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (length * length);
}

/**
 * Seconds at which `frequency` rises above `threshold`, in 2.5 ms steps. A rise within 200 ms of
 * the previous one belongs to it: the tones heard here are 100 ms long and a second apart, and an
 * output that drops out a moment on a loaded machine splits one in two.
 */
function onsets(samples, frequency, threshold) {
  const step = RATE / 400;
  const window = RATE / 200;
  const found = [];
  let on = false;
  for (let i = 0; i + window <= samples.length; i += step) {
    const loud = power(samples, i, window, frequency) > threshold;
    const at = (i + window) / RATE;
    if (loud && !on && !(found.length && at - found.at(-1) < 0.2)) found.push(at);
    on = loud;
  }
  return found;
}

describe(
  'playing a project in the editor',
  { timeout: 240_000, skip: ffmpegMissing('the test makes its videos with it') },
  () => {
    let fresh;
    let sound;
    let child;
    let browser;
    let page;
    let beeps;
    let avi;
    let notVideo;
    const pageErrors = [];
    /** The native player's log lines, shown when a check of the sound fails. */
    const nativeLines = [];
    const syncLines = [];
    const bandLines = [];
    /** What the system's file chooser answers. */
    const chooser = { open: null };

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      fresh = freshHome('velmiran-play-');
      beeps = path.join(fresh.home, 'bips 1 kHz.mp4');
      // prettier-ignore
      ffmpeg(['-f', 'lavfi', '-i', `testsrc2=size=320x240:rate=25:d=${SECONDS}`, '-f', 'lavfi',
        '-i', SOUND, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a', 'aac',
        '-shortest', beeps]);
      avi = path.join(fresh.home, 'ancien.avi');
      // prettier-ignore
      ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:d=4', '-f', 'lavfi', '-i',
        `sine=frequency=440:sample_rate=${RATE}:d=4`, '-c:v', 'mpeg4', '-c:a', 'ac3', avi]);
      notVideo = path.join(fresh.home, 'notes.txt');
      writeFileSync(notVideo, 'Ceci est un texte, pas une vidéo.\n');
      beeps = realpathSync(beeps);
      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      browser = await launchChromium();
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      page = await context.newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      page.on('console', (message) => {
        if (message.text().startsWith('[native]')) nativeLines.push(message.text());
        if (message.text().startsWith('[audio-tempo-sync]')) syncLines.push(message.text());
        if (message.text().startsWith('[bande] lecture')) bandLines.push(message.text());
      });
      await page.route(
        (url) => /\/ipc\/plugin%3Adialog%7Copen$/.test(url.pathname),
        (route) =>
          route.fulfill({ contentType: 'application/json', body: JSON.stringify(chooser.open) }),
      );
      await page.goto(await started.address);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    });

    after(() =>
      cleanUp(
        () => browser?.close(),
        () => child && stopProcess(child),
        () => sound?.stop(),
        () => fresh && rmSync(fresh.home, { recursive: true, force: true }),
      ),
    );

    async function atLibrary() {
      const library = page.getByRole('button', { name: 'Bibliothèque' });
      if (await library.isVisible()) await backToLibrary();
    }

    async function createProject(name, video) {
      await atLibrary();
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      await page.getByLabel('Nom du projet').fill(name);
      await page.getByLabel('Vidéo').fill(video);
      await page.getByLabel('Emplacement').fill(path.join(fresh.home, name));
      await page.getByRole('button', { name: 'Créer le projet' }).click();
    }

    /** The picture shows: the element has a frame and the panel no longer waits. */
    async function pictureShown(timeout) {
      const panel = page.getByRole('region', { name: 'Vidéo' });
      await panel.locator('video:not(.hidden)').waitFor({ timeout });
      await page.waitForFunction(
        () => document.querySelector('section[aria-label="Vidéo"] video')?.readyState >= 2,
        null,
        { timeout },
      );
    }

    const timecodeSeconds = async () => {
      const text = await page.getByLabel('Position', { exact: true }).textContent();
      const [h, m, s, f] = text.split(':').map(Number);
      return h * 3600 + m * 60 + s + f / 25;
    };

    const backToLibrary = async () => {
      await page.getByRole('button', { name: 'Bibliothèque' }).click();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    };

    test('a text file offered as the video is refused and creates nothing', async () => {
      await createProject('Texte', notVideo);
      await page
        .getByRole('alert')
        .getByText('Ce fichier n’est pas une vidéo lisible (MP4, MOV, MKV, AVI, WebM…).')
        .waitFor();
      assert.deepEqual(projectRows(fresh.env), []);
      assert.equal(existsSync(path.join(fresh.home, 'Texte.zezera')), false);
      await page.getByRole('button', { name: 'Annuler' }).click();
    });

    test('Space plays the project: the beeps are heard at their times and the band follows', async () => {
      await createProject('Bips', beeps);
      await page.getByRole('heading', { name: 'Bips', level: 2 }).waitFor();
      await pictureShown(20_000);
      const [row] = projectRows(fresh.env);
      assert.equal(row[1], 'Bips');
      const play = page.getByRole('button', { name: 'Lecture', exact: true });
      await play.waitFor();
      await page.waitForFunction(
        () => !document.querySelector('button[aria-label="Lecture"]').disabled,
      );
      const scrollBefore = await page.locator('.thumb').evaluate((t) => parseFloat(t.style.left));

      const recording = recordSink(sound.env, 'nullA');
      await sleep(300);
      await page.locator('body').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Pause', exact: true }).waitFor();
      await sleep(6500);
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Lecture', exact: true }).waitFor();
      const heard = await recording.stop();

      // The sound starts on the picture's first frame (it may join it a little after 0 s, and a
      // picture that stalls on a loaded machine holds it a moment): the hum marks that start,
      // and each beep comes one second after the previous one.
      const start = onsets(heard, 200, 1e-4)[0];
      assert.ok(start !== undefined, 'the hum of the video is heard');
      const beepsHeard = onsets(heard, 1000, 1e-3).map((t) => t - start);
      const shown = `${beepsHeard.map((t) => t.toFixed(3)).join(', ')}\n${nativeLines.join('\n')}`;
      assert.ok(beepsHeard.length >= BEEP_TIMES.length, `beeps heard at ${shown}`);
      assert.ok(beepsHeard[0] > 0.75 && beepsHeard[0] < 1.3, `first beep at ${shown}`);
      // After the first beep, each comes at its time within 60 ms: the tempo correction moves the
      // sound by at most 2.5 ms a second, and a stalled picture holds it only briefly.
      for (let i = 1; i < BEEP_TIMES.length; i++) {
        const late = beepsHeard[i] - beepsHeard[0] - (BEEP_TIMES[i] - BEEP_TIMES[0]);
        assert.ok(Math.abs(late) < 0.06, `beeps at ${shown}`);
      }

      const stoppedAt = await timecodeSeconds();
      assert.ok(stoppedAt > 5.5 && stoppedAt < 8.1, `playhead stopped at ${stoppedAt} s`);
      const scrollAfter = await page.locator('.thumb').evaluate((t) => parseFloat(t.style.left));
      assert.ok(scrollAfter > scrollBefore, `band scrolled from ${scrollBefore} to ${scrollAfter}`);
      // The band's own account of how evenly it scrolled, written at the stop.
      const [bandLine] = await until(() => bandLines.length > 0 && bandLines);
      assert.match(
        bandLine,
        /^\[bande\] lecture \d+\.\d s à \d+\.\d Hz, \d+ px\/s : pas irrégulier de \d+\.\d\d px en moyenne, .* image\(s\) sautée\(s\) et \d+ rappel\(s\) en retard sur \d+ ;/,
      );
      const seconds = Number(bandLine.match(/lecture (\d+\.\d) s/)[1]);
      assert.ok(seconds > 3 && seconds < 8, bandLine);
      const picture = await page.evaluate(
        () => document.querySelector('section[aria-label="Vidéo"] video').currentTime,
      );
      assert.ok(
        Math.abs(picture - stoppedAt) < 0.2,
        `picture at ${picture} s, sound at ${stoppedAt} s`,
      );
      await backToLibrary();
    });

    test('the audio settings list the outputs and play the test tone on the chosen one', async () => {
      await atLibrary();
      const row = page.locator('[data-project-id]').filter({ hasText: 'Bips' });
      await row.getByRole('button', { name: 'Bips' }).click();
      await page.getByRole('heading', { name: 'Bips', level: 2 }).waitFor();
      await page.getByRole('button', { name: 'Réglages audio' }).click();
      const dialog = page.getByRole('dialog', { name: 'Audio' });
      await dialog.getByText('Sortie prête. Vous pouvez lancer le test sonore.').waitFor();
      const devices = await dialog
        .getByLabel('Appareil de sortie')
        .locator('option')
        .allTextContents();
      assert.equal(devices[0], 'Sortie par défaut');
      assert.ok(devices.length > 1, `outputs listed: ${devices}`);
      const recording = recordSink(sound.env, 'nullA');
      await sleep(300);
      await dialog.getByRole('button', { name: 'Tester la sortie' }).click();
      await sleep(1500);
      const heard = await recording.stop();
      assert.ok(onsets(heard, 440, 1e-5).length >= 1, 'the test tone is heard');
      await dialog.getByRole('button', { name: 'Fermer', exact: true }).click();
      // With the settings closed the player opens again and plays.
      await page.waitForFunction(
        () => !document.querySelector('button[aria-label="Lecture"]').disabled,
      );
      await page.locator('body').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Pause', exact: true }).waitFor();
      await sleep(1000);
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Lecture', exact: true }).waitFor();
    });

    test('the synchronisation test plays a chosen video and reads out a small gap', async () => {
      await atLibrary();
      const row = page.locator('[data-project-id]').filter({ hasText: 'Bips' });
      await row.getByRole('button', { name: 'Bips' }).click();
      await page.getByRole('heading', { name: 'Bips', level: 2 }).waitFor();
      await page.getByRole('button', { name: 'Réglages audio' }).click();
      const settings = page.getByRole('dialog', { name: 'Audio' });
      await settings.getByText('Sortie prête. Vous pouvez lancer le test sonore.').waitFor();
      await settings.getByRole('button', { name: 'Tester la synchronisation vidéo' }).click();
      const test = page.getByRole('dialog', { name: 'Synchronisation image et son' });
      await test.getByText('Choisissez une vidéo', { exact: true }).waitFor();
      // The output cannot change while the test holds it.
      assert.equal(await settings.getByLabel('Appareil de sortie').isDisabled(), true);
      chooser.open = beeps;
      await test.getByRole('button', { name: 'Choisir une vidéo' }).click();
      const phase = test.locator('[data-readout="phase"]');
      await page.waitForFunction(
        (el) => el.textContent === 'En pause',
        await phase.elementHandle(),
        { timeout: 15_000 },
      );
      const recording = recordSink(sound.env, 'nullA');
      await sleep(300);
      await test.getByRole('button', { name: 'Lire' }).click();
      await test.getByRole('button', { name: 'Pause' }).waitFor();
      await sleep(3500);
      const gapShown = await test.locator('[data-readout="max-gap"]').textContent();
      const phaseShown = await phase.textContent();
      await test.getByRole('button', { name: 'Pause' }).click();
      const heard = await recording.stop();
      assert.equal(phaseShown, 'Lecture');
      assert.ok(onsets(heard, 1000, 1e-3).length >= 2, 'the beeps of the chosen video are heard');
      // "+12,3 ms": the largest gap since 1 s after the start stays within three frames (a gap
      // beyond two sends the picture to the sound).
      const gap = Number(
        gapShown
          .replace(/[^\d,−+-]/g, '')
          .replace(',', '.')
          .replace('−', '-'),
      );
      assert.ok(Math.abs(gap) < 120, `largest gap ${gapShown}\n${nativeLines.join('\n')}`);
      assert.ok(syncLines.length >= 2, `sync log lines: ${syncLines.length}`);
      const line = JSON.parse(syncLines.at(-1).slice('[audio-tempo-sync] '.length));
      assert.deepEqual(Object.keys(line), [
        'at',
        'generation',
        'phase',
        'advancing',
        'deltaMs',
        'clockRate',
        'speed',
        'underruns',
      ]);
      await test.getByRole('button', { name: 'Fermer le test' }).click();
      await test.waitFor({ state: 'detached' });
      // Once its player has closed, the output can be changed again.
      await settings.getByLabel('Appareil de sortie').and(page.locator(':enabled')).waitFor();
      await settings.getByRole('button', { name: 'Fermer', exact: true }).click();
      await backToLibrary();
    });

    test('an MPEG-4 part 2 and AC-3 AVI gets a playable copy and plays', async () => {
      await createProject('Ancien', avi);
      await page.getByRole('heading', { name: 'Ancien', level: 2 }).waitFor();
      await pictureShown(90_000);
      await page.locator('body').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Pause', exact: true }).waitFor();
      await sleep(1500);
      await page.keyboard.press('Space');
      const at = await timecodeSeconds();
      assert.ok(at > 0.8, `played to ${at} s\n${nativeLines.join('\n')}`);
      assert.deepEqual(pageErrors, []);
    });
  },
);
