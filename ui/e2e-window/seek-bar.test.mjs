// In the studio's window at 1280 × 720: the editor's seek bar has the transport's whole width,
// and a click anywhere on it moves the playhead and the picture to the place clicked.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffmpegMissing, freshHome } from '../e2e/support.mjs';
import { createProject, startWindowStudio, waitForPicture } from './support.mjs';

const SECONDS = 60;
const FPS = 25;
/** The slider's thumb (px): its centre travels from half of it to the bar's width less half. */
const THUMB = 12;

describe('the seek bar at 1280 × 720', { timeout: 240_000, skip: ffmpegMissing('media') }, () => {
  let studio;
  let window;

  before(async () => {
    const fresh = freshHome('velmiran-window-seek-');
    const video = path.join(fresh.home, 'mire.mp4');
    // prettier-ignore
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
      `testsrc2=size=320x180:rate=${FPS}:d=${SECONDS}`, '-f', 'lavfi', '-i',
      `sine=frequency=440:sample_rate=48000:d=${SECONDS}`, '-c:v', 'libx264', '-pix_fmt',
      'yuv420p', '-g', '25', '-c:a', 'aac', '-shortest', video]);
    studio = await startWindowStudio(fresh, { size: '1280x720' });
    window = studio.window;
    await createProject(window, {
      name: 'Mire',
      video,
      file: path.join(fresh.home, 'Mire.zezera'),
    });
    await waitForPicture(window, { playable: true });
  });

  after(() => studio?.stop());

  test('the bar spans the transport', async () => {
    const bar = await window.rect(await window.find('[aria-label="Position de lecture"]'));
    const row = await window.rect(
      await window.find('section[aria-label="Vidéo"] [aria-label="Transport vidéo"]'),
    );
    await window.screenshot(path.join(studio.env.HOME, 'seek-bar.png'));
    assert.ok(bar.width >= row.width * 0.9, `the bar is ${bar.width} px of ${row.width} px`);
  });

  test('a click anywhere on the bar moves the playhead and the picture there', async () => {
    const bar = await window.rect(await window.find('[aria-label="Position de lecture"]'));
    const y = bar.y + bar.height / 2;
    const travel = bar.width - THUMB;
    // One pixel of the bar, and the frame the seek lands on.
    const slack = SECONDS / travel + 1 / FPS;
    const missed = [];
    for (const f of [0.5, 0.1, 0.9, 0.03, 0.97, 0.3, 0.7, 0.45, 0.6, 0.2, 0.8, 0.05]) {
      const x = Math.round(bar.x + THUMB / 2 + travel * f);
      const expected = ((x - bar.x - THUMB / 2) / travel) * SECONDS;
      await window.clickAt({ x, y });
      const landed = await window
        .waitFor(
          ({ expected, slack }) => {
            const text = document.querySelector('output[aria-label="Position"]').textContent;
            const [h, m, s, fr] = text.split(':').map(Number);
            const time = h * 3600 + m * 60 + s + fr / 25;
            const video = document.querySelector('section[aria-label="Vidéo"] video');
            const there = (t) => Math.abs(t - expected) <= slack;
            return there(time) && !video.seeking && there(video.currentTime) && { time };
          },
          { args: [{ expected, slack }], timeout: 3000, what: `the playhead at ${expected} s` },
        )
        .catch(() => null);
      if (!landed) {
        const shown = await window.script(
          () => document.querySelector('output[aria-label="Position"]').textContent,
        );
        missed.push(`${(f * 100).toFixed(0)} % (${expected.toFixed(2)} s): ${shown}`);
      }
    }
    assert.deepEqual(missed, [], 'clicks that left the playhead elsewhere');
  });
});
