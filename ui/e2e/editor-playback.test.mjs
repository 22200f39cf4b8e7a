// End to end: the editor plays a project through the native audio engine into the test's private
// PulseAudio, with the muted picture above the band. What reaches the null sink is recorded from
// its monitor: the beeps of the video's sound must come at their times after the start.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg,
// pulseaudio, pactl and parec (pulseaudio-utils) and ALSA's pulse plugin (libasound2-plugins).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  existsSync,
  readFileSync,
  readdirSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  bandPlayheadX,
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
  toneOnsets as onsets,
  until,
} from './support.mjs';

const RATE = 48_000;
const BEEP_TIMES = [1, 2, 3, 4, 5];
const SECONDS = 8;
const GROWING_SECONDS = 90;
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
    let growingAvi;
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
      // Long enough for a playlist whose last segments lie well past its start.
      growingAvi = path.join(fresh.home, 'suivi.avi');
      // prettier-ignore
      ffmpeg(['-f', 'lavfi', '-i', `testsrc=size=160x120:rate=25:d=${GROWING_SECONDS}`, '-f', 'lavfi',
        '-i', `sine=frequency=440:sample_rate=${RATE}:d=${GROWING_SECONDS}`, '-c:v', 'mpeg4', '-c:a',
        'ac3', growingAvi]);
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

    /** Back to the library, saving the project when asked. */
    async function leaveSaving() {
      await page.getByRole('button', { name: 'Bibliothèque' }).click();
      await page
        .getByRole('dialog', { name: 'Modifications non sauvegardées' })
        .getByRole('button', { name: 'Sauvegarder', exact: true })
        .click();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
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

    test("the video panel's transport steps by frames, seeks within the video and sets the project's sound", async () => {
      await atLibrary();
      const row = page.locator('[data-project-id]').filter({ hasText: 'Bips' });
      await row.getByRole('button', { name: 'Bips' }).click();
      await page.getByRole('heading', { name: 'Bips', level: 2 }).waitFor();
      await pictureShown(20_000);
      await page.waitForFunction(
        () => !document.querySelector('button[aria-label="Lecture"]').disabled,
      );
      const transport = page.getByRole('toolbar', { name: 'Transport vidéo' });
      const press = (name) => transport.getByRole('button', { name, exact: true }).click();
      const timecode = page.getByLabel('Position', { exact: true });
      const shows = async (text) => {
        let last;
        await until(async () => (last = await timecode.textContent()) === text, 15_000).catch(() =>
          assert.fail(`timecode ${last}, expected ${text}`),
        );
      };
      const pictureAt = () =>
        page.evaluate(
          () => document.querySelector('section[aria-label="Vidéo"] video').currentTime,
        );

      // Back to the start from wherever the last playback stopped: −5 s never goes below 0.
      await press('Reculer 5s');
      await press('Reculer 5s');
      await shows('00:00:00:00');
      await press('Image précédente');
      await press('Image suivante');
      await shows('00:00:00:01');
      await press('Image suivante');
      await shows('00:00:00:02');
      await until(async () => Math.abs((await pictureAt()) - 0.08) < 0.021);
      await press('Image précédente');
      await shows('00:00:00:01');

      // +5 s twice from 0.04 s reaches the end of the 8 s video, not beyond; the next frame
      // lies past it, so "Image suivante" leaves the playhead there.
      await press('Avancer 5s');
      await shows('00:00:05:01');
      await press('Avancer 5s');
      await until(async () => Math.abs((await timecodeSeconds()) - SECONDS) <= 0.04);
      const atEnd = await timecode.textContent();
      await press('Image suivante');
      // Nothing to wait for when nothing should happen: give a step half a second to show.
      await sleep(500);
      assert.equal(await timecode.textContent(), atEnd);

      // Dragging the seek bar to its middle lands on a whole frame near 4 s; the band follows
      // the drag before the button is released.
      const bar = transport.getByRole('slider', { name: 'Position de lecture' });
      const box = await bar.boundingBox();
      const bandPlayhead = () => page.evaluate(bandPlayheadX);
      const atTheEnd = await bandPlayhead();
      await page.mouse.move(box.x + box.width * 0.25, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 8 });
      await until(async () => (await bandPlayhead()) < atTheEnd - 50).catch(() =>
        assert.fail(`the band's playhead stayed at ${atTheEnd} while the seek bar was dragged`),
      );
      const scrubbed = await bandPlayhead();
      await page.mouse.up();
      await until(async () => {
        const t = await timecodeSeconds();
        return t > 3.5 && t < 4.5 && Math.abs((await pictureAt()) - t) < 0.021;
      });
      assert.equal(await bandPlayhead(), scrubbed);

      // Mute and volume are the project's: the button and the slider show them.
      const volume = transport.getByRole('slider', { name: 'Volume' });
      await press('Couper le son');
      await transport.getByRole('button', { name: 'Activer le son' }).waitFor();
      await until(async () => (await volume.inputValue()) === '0');
      await press('Activer le son');
      await until(async () => (await volume.inputValue()) === '1');
      await volume.fill('0');
      await transport.getByRole('button', { name: 'Activer le son' }).waitFor();
      await volume.fill('0.5');
      await transport.getByRole('button', { name: 'Couper le son' }).waitFor();

      const chooseSpeed = async (from, to) => {
        await transport.getByRole('button', { name: `Vitesse de lecture : ${from}×` }).click();
        const presets = transport.getByRole('list', { name: 'Presets de vitesse' });
        await presets.getByRole('button', { name: `${to}×` }).click();
        await transport.getByRole('button', { name: `Vitesse de lecture : ${to}×` }).waitFor();
        await presets.waitFor({ state: 'detached' });
      };
      await chooseSpeed('1', '1,5');

      // They are kept with the project: saved on leaving, they come back when it opens again.
      await leaveSaving();
      await row.getByRole('button', { name: 'Bips' }).click();
      await page.getByRole('heading', { name: 'Bips', level: 2 }).waitFor();
      await transport.getByRole('button', { name: 'Vitesse de lecture : 1,5×' }).waitFor();
      await until(async () => (await volume.inputValue()) === '0.5');
      await chooseSpeed('1,5', '1');
      await volume.fill('1');
      await leaveSaving();
    });

    test("while the video loads, the project's thumbnail stands in for it, in the video's shape", async () => {
      // The video's file is held back by the page's network: the panel waits for it.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      const isVideo = (url) => decodeURIComponent(url.pathname).endsWith(path.basename(beeps));
      await page.route(isVideo, async (route) => {
        await held;
        await route.continue();
      });
      try {
        // A new project has no thumbnail yet: opening it makes one.
        await createProject('Affiche', beeps);
        await page.getByRole('heading', { name: 'Affiche', level: 2 }).waitFor();
        const panel = page.getByRole('region', { name: 'Vidéo' });
        await panel.getByText('Chargement…').waitFor();
        const poster = panel.locator('img.poster');
        await poster.waitFor({ timeout: 30_000 });
        await page.waitForFunction(
          (img) => img.complete && img.naturalWidth > 0,
          await poster.elementHandle(),
        );
        // The thumbnail is 16:9 with black bars beside the 4:3 picture: the poster has the
        // picture's shape and covers it, the bars cut away.
        const box = await poster.boundingBox();
        assert.ok(
          Math.abs(box.width / box.height - 4 / 3) < 0.02,
          `poster ${box.width}×${box.height}`,
        );
        assert.equal(await poster.evaluate((img) => getComputedStyle(img).objectFit), 'cover');
        assert.match(await poster.getAttribute('src'), /\?v=[1-9]\d*$/);
      } finally {
        release();
        await page.unroute(isVideo);
      }
      await pictureShown(20_000);
      await page.locator('section[aria-label="Vidéo"] img.poster').waitFor({ state: 'detached' });
      await backToLibrary();
    });

    test('a project whose probe told no duration takes the length the player finds', async () => {
      // The project of the previous test, as if its probe had told no length: the band runs
      // 60 s though the video lasts 8 s.
      await atLibrary();
      const file = readdirSync(fresh.home, { recursive: true })
        .map((name) => path.join(fresh.home, name))
        .find((name) => path.basename(name) === 'Affiche.zezera');
      assert.ok(file, 'the project file of "Affiche"');
      const document = JSON.parse(readFileSync(file, 'utf8'));
      document.video.videoInfo.durationSec = 0;
      document.video.source.duration = 60;
      document.video.source.dimensions = { width: 0, height: 0 };
      document.timeline.totalDuration = 60;
      writeFileSync(file, JSON.stringify(document));

      const row = page.locator('[data-project-id]').filter({ hasText: 'Affiche' });
      await row.getByRole('button', { name: 'Affiche' }).click();
      await page.getByRole('heading', { name: 'Affiche', level: 2 }).waitFor();
      await pictureShown(20_000);
      const transport = page.getByRole('toolbar', { name: 'Transport vidéo' });
      await transport.locator('.duration').getByText('00:08', { exact: true }).waitFor();
      // The length found is a change of the project: leaving asks to save it.
      await leaveSaving();
      await until(() => {
        const saved = JSON.parse(readFileSync(file, 'utf8'));
        return (
          Math.abs(saved.timeline.totalDuration - SECONDS) < 0.1 &&
          Math.abs(saved.video.source.duration - SECONDS) < 0.1 &&
          saved.video.source.dimensions.width === 320 &&
          saved.video.source.dimensions.height === 240
        );
      }, 15_000);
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
      // The output cannot change, nor play its test tone, while the test holds it.
      assert.equal(await settings.getByLabel('Appareil de sortie').isDisabled(), true);
      await settings
        .getByRole('button', { name: 'Tester la sortie' })
        .and(page.locator(':disabled'))
        .waitFor();
      chooser.open = beeps;
      await test.getByRole('button', { name: 'Choisir une vidéo' }).click();
      const phase = test.locator('[data-readout="phase"]');
      await page.waitForFunction(
        (el) => el.textContent === 'En pause',
        await phase.elementHandle(),
        { timeout: 15_000 },
      );
      // The engine's answer to play is held: meanwhile the button cannot be pressed again.
      let answerPlay;
      const playAnswered = new Promise((resolve) => (answerPlay = resolve));
      const playCommand = (url) => url.pathname.endsWith('/ipc/audio_playback_command');
      await page.route(playCommand, async (route) => {
        if (route.request().postDataJSON()?.command?.kind === 'play') await playAnswered;
        await route.continue();
      });
      const recording = recordSink(sound.env, 'nullA');
      await sleep(300);
      const playButton = test.getByRole('button', { name: /^(Lire|Pause)$/ });
      await test.getByRole('button', { name: 'Lire' }).click();
      await playButton.and(page.locator(':disabled')).waitFor();
      answerPlay();
      await playButton
        .and(page.locator(':enabled'))
        .waitFor({ timeout: 30_000 })
        .catch((err) => assert.fail(`${err.message}\n${nativeLines.join('\n')}`));
      await page.unroute(playCommand);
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
      // A seek the engine refuses puts the test back where the engine is, and it plays on.
      await page.waitForFunction(
        (el) => el.textContent === 'En pause',
        await phase.elementHandle(),
        {
          timeout: 15_000,
        },
      );
      const slider = test.getByRole('slider', { name: 'Position' });
      const pausedAt = Number(await slider.inputValue());
      await page.route(playCommand, async (route) => {
        if (route.request().postDataJSON()?.command?.kind !== 'seek') return route.continue();
        await route.fulfill({
          status: 400,
          contentType: 'application/json',
          body: JSON.stringify({ code: 'deviceBusy', message: 'Le lecteur est occupé.' }),
        });
      });
      const target = pausedAt > 1 ? 0.5 : pausedAt + 1;
      await slider.evaluate((el, value) => {
        el.value = String(value);
        el.dispatchEvent(new Event('change', { bubbles: true }));
      }, target);
      await until(
        async () => Math.abs(Number(await slider.inputValue()) - pausedAt) < 0.05,
        15_000,
      ).catch(() => assert.fail(`position ${pausedAt} not given back\n${nativeLines.join('\n')}`));
      await page.unroute(playCommand);
      await test.getByRole('button', { name: 'Lire' }).click();
      await page.waitForFunction(
        (el) => el.textContent === 'Lecture',
        await phase.elementHandle(),
        {
          timeout: 30_000,
        },
      );
      assert.equal(await test.getByRole('alert').count(), 0, 'no error is shown');
      await test.getByRole('button', { name: 'Pause' }).click();
      await test.getByRole('button', { name: 'Fermer le test' }).click();
      await test.waitFor({ state: 'detached' });
      // Once its player has closed, the output can be changed again.
      await settings.getByLabel('Appareil de sortie').and(page.locator(':enabled')).waitFor();
      await settings.getByRole('button', { name: 'Fermer', exact: true }).click();
      await backToLibrary();
    });

    test('while the copy of a long AVI is being made, the seek bar shows how far it has come', async () => {
      const long = path.join(fresh.home, 'long.avi');
      // prettier-ignore
      ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25:d=90', '-c:v', 'mpeg4',
        '-q:v', '5', long]);
      await createProject('Long', long);
      await page.getByRole('heading', { name: 'Long', level: 2 }).waitFor();
      const panel = page.getByRole('region', { name: 'Vidéo' });
      const reachable = panel.locator('.reachable');
      await reachable.waitFor({ timeout: 60_000 });
      const seconds = Number(await reachable.getAttribute('data-reachable'));
      assert.ok(seconds >= 0 && seconds < 90, `reachable ${seconds} s`);
      const width = await reachable.evaluate(
        (bar) =>
          bar.getBoundingClientRect().width / bar.parentElement.getBoundingClientRect().width,
      );
      assert.ok(width < 0.999, `the fill covers ${width} of the bar`);
      // Once the copy is whole the fill goes away.
      await reachable.waitFor({ state: 'detached', timeout: 120_000 });
      await backToLibrary();
    });

    test('the picture of a copy still being made stays on the sound', async () => {
      // Its playlists are served without their end mark, as while FFmpeg still writes them: the
      // HLS player must start the picture at the playhead, not at the end of what exists.
      const unfinished = (url) => /\/output_[^/]*\.m3u8$/.test(url.pathname);
      const stripEnd = async (route) => {
        const response = await route.fetch();
        const body = (await response.text()).replace('#EXT-X-ENDLIST', '');
        await route.fulfill({ response, body });
      };
      await page.route(unfinished, stripEnd);
      try {
        await createProject('Suivi', growingAvi);
        await page.getByRole('heading', { name: 'Suivi', level: 2 }).waitFor();
        await pictureShown(90_000);
        await page.locator('body').click({ position: { x: 5, y: 5 } });
        await page.keyboard.press('Space');
        await page.getByRole('button', { name: 'Pause', exact: true }).waitFor();
        // The picture's time against the playhead's readout, taken as the readout shows a new
        // position of the sound (read between two of its refreshes, the readout would be as old
        // as the player's last answer, which a loaded machine delays). The picture may join the
        // sound a moment after the start on a loaded machine: from the first time it is within
        // two frames of it, it must stay on it for 4 s.
        const { joined, gaps } = await page.evaluate(
          ({ joinMs, stayMs }) =>
            new Promise((resolve) => {
              const picture = document.querySelector('section[aria-label="Vidéo"] video');
              const readout = document.querySelector('[aria-label="Position"]');
              const seconds = (text) => {
                const [h, m, s, f] = text.split(':').map(Number);
                return h * 3600 + m * 60 + s + f / 25;
              };
              const taken = [];
              const end = (joined) => {
                observer.disconnect();
                resolve({ joined, gaps: taken });
              };
              const never = setTimeout(() => end(false), joinMs);
              const observer = new MutationObserver(() => {
                const gap = picture.currentTime - seconds(readout.textContent);
                if (taken.length === 0 && Math.abs(gap) > 0.08) return;
                if (taken.length === 0) {
                  clearTimeout(never);
                  setTimeout(() => end(true), stayMs);
                }
                taken.push(gap);
              });
              observer.observe(readout, { characterData: true, childList: true, subtree: true });
            }),
          { joinMs: 15_000, stayMs: 4_000 },
        );
        await page.keyboard.press('Space');
        await page.getByRole('button', { name: 'Lecture', exact: true }).waitFor();
        const at = await timecodeSeconds();
        const shown = `gaps ${gaps.map((g) => g.toFixed(3)).join(', ')} s\n${nativeLines.join('\n')}`;
        assert.ok(joined, `the picture never joined the sound; ${shown}`);
        assert.ok(at > 3, `played to ${at} s; ${shown}`);
        assert.ok(gaps.length >= 6, `the readout moved ${gaps.length} times in 4 s`);
        // The readout shows whole frames: a few frames of gap.
        for (const g of gaps) assert.ok(Math.abs(g) < 0.2, shown);
      } finally {
        await page.unroute(unfinished, stripEnd);
      }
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
