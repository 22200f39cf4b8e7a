// End to end: the status bar of a project made from a video at an NTSC rate tells its duration
// and its frame rate in French form ("29,97 fps"), never the rate's float as stored.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffmpegMissing, freshHome, startStudio } from './support.mjs';
import { createProject } from './band-support.mjs';

describe('the status bar', { timeout: 120_000, skip: ffmpegMissing('media') }, () => {
  let studio;
  let fresh;

  before(async () => {
    fresh = freshHome('velmiran-e2e-status-');
    studio = await startStudio(fresh, { sound: false });
  });

  after(() => studio?.stop());

  test('reads the frame rate of a 29.97 fps film in French form', async () => {
    const video = path.join(fresh.home, 'ntsc.mp4');
    // prettier-ignore
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
      'testsrc=size=160x120:rate=30000/1001:d=4', '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
      video]);
    const { page } = studio;
    await createProject(page, { name: 'NTSC', video, file: path.join(fresh.home, 'NTSC.zezera') });
    const bar = page.locator('footer.status-bar');
    await bar.getByText('fps').first().waitFor();
    const text = (await bar.innerText()).replace(/\s+/g, ' ');
    assert.match(text, /NTSC 00:00:0\d:\d\d · 29,97 fps/);
  });
});
