// End to end: the band editor's active loop repeats, picture and sound together. A DETX cut in
// loops becomes a project; its first loop, made active in "Repères", plays over and over: the
// video element's frames come back to the loop's start, and the null sink of the test's private
// PulseAudio hears the loop's tones again and again, each under the picture of its time.
// Needs the native build, /usr/bin/chromium, ffmpeg, pulseaudio and parec.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  ffmpegMissing,
  freshHome,
  longestSilenceMs,
  recordSink,
  startStudio,
  toneOnsets,
  until,
} from './support.mjs';

const RATE = 48_000;
const SECONDS = 8;
const LOOP = [2, 4];
// A quiet hum all along; from 2 s to 6 s, a 100 ms tone opens each second, at 1 kHz for the
// second that starts at 2 s, 2 kHz at 3 s, 3 kHz at 4 s and 4 kHz at 5 s: what is heard tells
// which second of the film plays.
const SOUND =
  `aevalsrc='0.05*sin(2*PI*200*t)+0.4*sin(2*PI*1000*(floor(t)-1)*t)*gte(t,2)*lt(t,6)*lt(mod(t,1),0.1)'` +
  `:s=${RATE}:c=stereo:d=${SECONDS}`;

const detxOf = (video) => `<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<detx>
  <header>
    <videofile timestamp="00:00:00:00">${video}</videofile>
  </header>
  <roles>
    <role color="#e11d48" description="" id="alice" name="Alice"/>
  </roles>
  <body>
    <loop number="1" timecode="00:00:02:00"/>
    <line role="alice" track="0">
      <lipsync timecode="00:00:02:05" type="in_open"/>
      <text>On recommence.</text>
      <lipsync timecode="00:00:03:15" type="out_open"/>
    </line>
    <loop number="2" timecode="00:00:04:00"/>
    <loop number="3" timecode="00:00:06:00"/>
  </body>
</detx>
`;

describe(
  'loops in the band editor',
  { timeout: 180_000, skip: ffmpegMissing('the test makes its video with it') },
  () => {
    let fresh;
    let studio;
    let page;
    const chooser = { open: null };
    const pageErrors = [];

    before(async () => {
      fresh = freshHome('velmiran-loops-');
      const video = path.join(fresh.home, 'boucles.mp4');
      // prettier-ignore
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=320x240:rate=25:d=${SECONDS}`,
        '-f', 'lavfi', '-i', SOUND, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a',
        'aac', '-shortest', video]);
      writeFileSync(path.join(fresh.home, 'Boucles.detx'), detxOf(video));
      studio = await startStudio(fresh, {
        chooser,
        context: { viewport: { width: 1400, height: 900 } },
        pageErrors,
      });
      page = studio.page;
    });

    after(() => studio?.stop());

    /** Keeps the media time of every frame the video element presents, with its wall time. */
    const watchFrames = () =>
      page.evaluate(() => {
        const video = document.querySelector('section[aria-label="Vidéo"] video');
        window.__frames = [];
        const onFrame = (now, meta) => {
          if (!window.__frames) return;
          const shown = meta.expectedDisplayTime ?? now;
          window.__frames.push([performance.timeOrigin + shown, meta.mediaTime]);
          video.requestVideoFrameCallback(onFrame);
        };
        video.requestVideoFrameCallback(onFrame);
      });
    const frames = () => page.evaluate(() => window.__frames);
    /** The frames' media times fell back by more than a second: the picture went round. */
    const wraps = (list) => list.filter((f, i) => i > 0 && f[1] < list[i - 1][1] - 1).length;
    const transport = () => page.getByRole('toolbar', { name: 'Transport vidéo' });
    const play = async () => {
      await page.locator('body').click({ position: { x: 5, y: 5 } });
      await page.keyboard.press('Space');
      await transport().getByRole('button', { name: 'Pause', exact: true }).waitFor();
    };
    const pause = async () => {
      await page.keyboard.press('Space');
      await transport().getByRole('button', { name: 'Lecture', exact: true }).waitFor();
    };

    test('the active loop plays again and again, its sound under its picture', async () => {
      chooser.open = path.join(fresh.home, 'Boucles.detx');
      await page.getByRole('button', { name: 'Ouvrir / importer' }).click();
      await page.getByRole('menuitem', { name: 'Ouvrir un projet…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Récupérer un projet existant.' });
      await dialog.getByLabel('Emplacement').fill(path.join(fresh.home, 'Boucles.zezera'));
      await dialog.getByRole('button', { name: 'Importer' }).click();
      await page.getByRole('heading', { name: 'Boucles', level: 2 }).waitFor();
      await page.waitForFunction(
        () =>
          document.querySelector('section[aria-label="Vidéo"] video')?.readyState >= 2 &&
          !document.querySelector('button[aria-label="Lecture"]')?.disabled,
        null,
        { timeout: 30_000 },
      );

      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Repères' })
        .click();
      const markers = page.getByRole('region', { name: 'Repères' });
      // The DETX's first loop, 2 s to 4 s.
      await markers.getByRole('button', { name: 'Rebouclage de B001' }).click();
      await markers.locator('[aria-label="Rebouclage de B001"][aria-pressed="true"]').waitFor();
      const loopButton = page.getByRole('button', { name: 'Boucle', exact: true });
      assert.equal(await loopButton.getAttribute('aria-pressed'), 'true');
      await until(
        async () =>
          (await page.getByLabel('Position', { exact: true }).textContent()) === '00:00:02:00',
      );
      // Opening the audio settings closes the player; closing them builds a new one, which must
      // loop as well.
      await transport().getByRole('button', { name: 'Réglages audio' }).click();
      const settings = page.getByRole('dialog', { name: 'Audio' });
      await settings.waitFor();
      await settings.getByRole('button', { name: 'Fermer', exact: true }).click();
      await settings.waitFor({ state: 'detached' });
      await page.waitForFunction(
        () => !document.querySelector('button[aria-label="Lecture"]')?.disabled,
      );

      await watchFrames();
      const recording = recordSink(studio.soundEnv, 'nullA');
      await play();
      // Twice round the loop, then far enough into the third turn for its 2 kHz tone.
      await until(async () => {
        const list = await frames();
        return wraps(list) >= 2 && list.at(-1)[1] > 3.3;
      }, 20_000);
      await pause();
      const heard = await recording.stop();
      const shown = await frames();

      const at = (hz) => toneOnsets(heard, hz, 5e-3);
      const [ones, twos, threes] = [at(1000), at(2000), at(3000)];
      const told = `1 kHz ${ones.map((t) => t.toFixed(3))}, 2 kHz ${twos.map((t) => t.toFixed(3))}`;
      assert.equal(threes.length, 0, `the second after the loop was heard at ${threes}`);
      // The sound joins the running picture a moment after Space: the first turn's 1 kHz tone
      // may come before it, and on a loaded machine the sound may move to the picture just after
      // it; the two turns after it are heard whole.
      assert.ok(ones.length >= 2 && twos.length >= 3, told);
      // 1 kHz and 2 kHz come in turn, and the sound goes round without a gap: the hum runs on
      // into the loop's first tone. (A picture that stalls elsewhere in a turn on a loaded
      // machine holds the sound there, as it does without a loop.)
      const tones = [...ones.map((t) => [t, 1]), ...twos.map((t) => [t, 2])].sort(
        (a, b) => a[0] - b[0],
      );
      for (let i = 2; i < tones.length; i++) {
        assert.notEqual(tones[i][1], tones[i - 1][1], `tones of ${told}`);
      }
      for (const one of ones.filter((t) => t > twos[0])) {
        const wrap = Math.round(one * RATE);
        assert.ok(longestSilenceMs(heard, wrap - 0.05 * RATE, wrap + 0.02 * RATE) < 11, told);
      }
      // A second into each turn, the picture shows the loop's second second with its tone.
      for (const two of twos.filter((t) => t > ones[0])) {
        const wall = recording.wallOf(Math.round(two * RATE));
        const frame = shown.filter(([when]) => when <= wall).at(-1);
        assert.ok(frame, `no frame before the tone at ${two}`);
        const picture = frame[1] + (wall - frame[0]) / 1000;
        if (process.env.VERBOSE) console.log(`picture − sound ${(picture - 3) * 1000} ms`);
        assert.ok(
          Math.abs(picture - 3) < 0.1,
          `picture at ${picture.toFixed(3)} s for the 2 kHz tone`,
        );
      }

      // Turned off, the loop lets the film play on past its end.
      await loopButton.click();
      await markers.locator('[aria-label="Rebouclage de B001"][aria-pressed="false"]').waitFor();
      await watchFrames();
      await play();
      await until(async () => (await frames()).at(-1)?.[1] > LOOP[1] + 0.5, 10_000);
      await pause();
      assert.equal(wraps(await frames()), 0);
      assert.deepEqual(pageErrors, []);
    });
  },
);
