// In the studio's window on a computer without any audio output (no sound server, and ALSA's
// default device names a sound card that is not there): the editor says so in French, under the
// video and in the playback-error dialog, never in the system's words ("No such file or
// directory").
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffmpegMissing, freshHome } from '../e2e/support.mjs';
import { createProject, startWindowStudio } from './support.mjs';

describe(
  'no audio output in the window',
  { timeout: 180_000, skip: ffmpegMissing('media') },
  () => {
    let studio;
    let window;

    before(async () => {
      const fresh = freshHome('velmiran-window-no-output-');
      const video = path.join(fresh.home, 'film.mp4');
      // prettier-ignore
      execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
      'testsrc2=size=320x240:rate=25:d=4', '-f', 'lavfi', '-i', 'sine=frequency=440:d=4',
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video]);
      const alsa = path.join(fresh.home, 'asound.conf');
      writeFileSync(alsa, 'pcm.!default { type hw card 30 device 0 }\n');
      studio = await startWindowStudio(fresh, {
        sound: false,
        env: { ALSA_CONFIG_PATH: alsa, PULSE_SERVER: `unix:${path.join(fresh.home, 'aucun')}` },
      });
      window = studio.window;
      await createProject(window, {
        name: 'Muet',
        video,
        file: path.join(fresh.home, 'Muet.zezera'),
      });
    });

    after(() => studio?.stop());

    test('the editor tells in French that there is no output', async () => {
      const missing = 'Aucune sortie par défaut disponible pour ce système audio.';
      await window.waitForText(missing, { selector: 'section[aria-label="Vidéo"] [role="alert"]' });
      const dialog = '[role="dialog"], dialog';
      await window.waitForText('Appareil audio déconnecté', { selector: dialog });
      await window.waitForText('Pour continuer à écouter', { selector: dialog });
      await window.screenshot(path.join(studio.env.HOME, 'sans-sortie.png'));
      const page = await window.script(() => document.body.innerText);
      assert.doesNotMatch(page, /No such file|not available|error occurred/i);
    });
  },
);
