// In the studio's window: a loop made with "Boucle" and shortened by dragging its end on the
// band repeats while the project plays, picture and sound together: the element's clock comes
// back to the loop's start again and again, and the sound server hears the loop's tones, never
// the second after it, with no silence where the sound goes round.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  ffmpegMissing,
  freshHome,
  longestSilenceMs,
  recordSink,
  toneOnsets,
} from '../e2e/support.mjs';
import { createProject, Key, startWindowStudio, waitForPicture } from './support.mjs';

const RATE = 48_000;
const SECONDS = 8;
const LOOP_END = 3;
// A quiet hum all along, a 1 kHz tone at 0.5 s, 2 kHz at 1.5 s and 3 kHz at 3.5 s (past the
// loop), each 100 ms long.
const SOUND =
  `aevalsrc='0.05*sin(2*PI*200*t)+0.4*(sin(2*PI*1000*t)*between(t,0.5,0.6)` +
  `+sin(2*PI*2000*t)*between(t,1.5,1.6)+sin(2*PI*3000*t)*between(t,3.5,3.6))'` +
  `:s=${RATE}:c=stereo:d=${SECONDS}`;

describe('loops in the window', { timeout: 240_000, skip: ffmpegMissing('media') }, () => {
  let studio;
  let window;

  before(async () => {
    const fresh = freshHome('velmiran-window-loops-');
    const video = path.join(fresh.home, 'boucle.mp4');
    // prettier-ignore
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
      `testsrc2=size=320x240:rate=25:d=${SECONDS}`, '-f', 'lavfi', '-i', SOUND, '-c:v',
      'libx264', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a', 'aac', '-shortest', video]);
    studio = await startWindowStudio(fresh, { size: '1920x1080' });
    window = studio.window;
    await createProject(window, {
      name: 'Boucle',
      video,
      file: path.join(fresh.home, 'Boucle.zezera'),
    });
    await waitForPicture(window, { playable: true });
  });

  after(() => studio?.stop());

  test('a loop shortened on the band repeats, picture and sound together', async () => {
    // "Boucle" at the start makes a loop over the whole 8 s and makes it the active one.
    await window.click(
      await window.button('Boucle', { within: '[aria-label="Outils de la bande"]' }),
    );
    await window.click(await window.button('Régler le zoom'));
    const zoom = await window.field('Zoom en pourcentage');
    await window.type(zoom, '50');
    await window.press(Key.Enter);
    await window.waitForText('50 %', { selector: 'button' });
    await window.press(Key.Escape);
    // At 50 % a second is 100 px: the loop's end edge is dragged from 8 s to 3 s.
    const band = await window.rect(
      await window.find('section[aria-label="Bande rythmo"] .canvases'),
    );
    const x = (t) => band.x + t * 100;
    const y = band.y + band.height - 20;
    await window.drag({ x: x(SECONDS), y }, { x: x(LOOP_END), y }, { steps: 10 });
    await window.waitFor(
      () =>
        document.querySelector('button[aria-label="Boucle"][aria-pressed="true"]') ??
        [...document.querySelectorAll('button')].find(
          (b) => b.textContent.trim() === 'Boucle' && b.getAttribute('aria-pressed') === 'true',
        ),
      { what: 'the loop active' },
    );

    // The picture's clock, sampled often: the element may not call back per frame here.
    await window.script(() => {
      const video = document.querySelector('section[aria-label="Vidéo"] video');
      window.__clock = [];
      window.__sampler = setInterval(
        () => window.__clock.push([performance.timeOrigin + performance.now(), video.currentTime]),
        5,
      );
    });
    const heard = recordSink(studio.sound.env, 'nullA', { latencyMs: 10 });
    await window.click(await window.find('footer, [role="contentinfo"]'));
    await window.press(Key.Space);
    await window.button('Pause', { timeout: 3000 });
    // Twice round the loop, then past the third turn's 2 kHz tone.
    await window.waitFor(
      () => {
        const clock = window.__clock;
        const wraps = clock.filter((c, i) => i > 0 && c[1] < clock[i - 1][1] - 1).length;
        return wraps >= 2 && clock.at(-1)[1] > 1.8;
      },
      { timeout: 20_000, what: 'the picture twice round the loop' },
    );
    await window.press(Key.Space);
    await window.button('Lecture', { timeout: 3000 });
    const samples = await heard.stop();
    const clock = await window.script(() => {
      clearInterval(window.__sampler);
      return window.__clock;
    });

    const [ones, twos, threes] = [1000, 2000, 3000].map((hz) => toneOnsets(samples, hz, 5e-3));
    const told = `1 kHz ${ones.map((t) => t.toFixed(3))}, 2 kHz ${twos.map((t) => t.toFixed(3))}`;
    assert.equal(threes.length, 0, `the second after the loop was heard at ${threes}`);
    assert.ok(ones.length >= 2 && twos.length >= 2, told);
    // Each wrap, half a second before a 1 kHz tone heard after a 2 kHz one: no silence there.
    for (const one of ones.filter((t) => t > twos[0])) {
      const wrap = Math.round((one - 0.5) * RATE);
      assert.ok(longestSilenceMs(samples, wrap - 0.05 * RATE, wrap + 0.02 * RATE) < 11, told);
    }
    // At each 2 kHz tone the picture shows its time, 1.5 s into the loop.
    for (const two of twos) {
      const wall = heard.wallOf(Math.round(two * RATE));
      const shown = clock.filter(([at]) => at <= wall).at(-1);
      assert.ok(shown, `no picture time before the tone at ${two}`);
      assert.ok(Math.abs(shown[1] - 1.5) < 0.15, `picture at ${shown[1]} s for the 2 kHz tone`);
    }
    await window.screenshot(path.join(studio.env.HOME, 'loop.png'));
  });
});
