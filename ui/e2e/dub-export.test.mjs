// End to end: the dubbed voices of a project exported from the dubbing workspace's "Exporter le
// doublage…" dialog as a WAV file, checked with ffprobe and ffmpeg (format, length, each take
// heard at its place and silence between them), then exported again over the first file after
// the dialog's replace question, as one file per role.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg and
// pulseaudio.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
} from './support.mjs';
import { createDubbingProject, makeDubbingMedia, openInDubbing } from './dubbing-project.mjs';

const SECONDS = 8;

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

function probe(file) {
  return JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file]),
  );
}

/** Mean level in dB of `duration` seconds of `file` from `start` (ffmpeg's volumedetect). */
function levelOf(file, start, duration) {
  // prettier-ignore
  const { stderr } = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-ss', String(start), '-t',
    String(duration), '-i', file, '-af', 'volumedetect', '-f', 'null', '-']);
  const match = /mean_volume: (-?[\d.]+|-inf) dB/.exec(stderr.toString());
  assert.ok(match, stderr.toString());
  return match[1] === '-inf' ? -Infinity : Number(match[1]);
}

describe(
  'dub export from the dubbing workspace',
  { timeout: 240_000, skip: ffmpegMissing('the media and the checks use it') },
  () => {
    let fresh;
    let sound;
    let child;
    let browser;
    let page;
    let userFile;
    const pageErrors = [];
    const dialog = () => page.getByRole('dialog', { name: 'Exporter le doublage' });

    before(async () => {
      fresh = freshHome('velmiran-dub-export-');
      const { video } = makeDubbingMedia(fresh.home, SECONDS);
      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      browser = await launchChromium();
      page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      await page.goto(await started.address);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      // The splash page is skipped here: FFmpeg is made ready as it would have done.
      const ready = await invokeIn(page, 'ffmpeg_ensure_ready');
      assert.ok(ready.ok, JSON.stringify(ready.value));
      userFile = path.join(fresh.home, 'Doublage.zezera');
      await createDubbingProject(page, {
        appData: fresh.appData,
        userFile,
        video,
        seconds: SECONDS,
        phrases: [
          { id: 'p1', startTime: 1, endTime: 2.5, text: 'Bonjour.', roleId: 'r1' },
          { id: 'p2', startTime: 5, endTime: 6.5, text: 'Salut.', roleId: 'r2' },
        ],
      });

      // One take per phrase: tones of 1 s in the project's takes folder.
      const created = JSON.parse(readFileSync(userFile, 'utf8'));
      const takes = path.join(fresh.appData, 'recordings', created.metadata.id);
      mkdirSync(takes, { recursive: true });
      const takeFile = (name, hz) => {
        const file = path.join(takes, name);
        // prettier-ignore
        ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=${hz}:sample_rate=48000:d=1`, '-ac', '1', '-c:a', 'pcm_f32le', file]);
        return file;
      };
      const take = (id, phraseId, roleId, anchorTime, filePath) => ({
        id,
        phraseId,
        roleId,
        filePath,
        anchorTime,
        duration: 1,
        source: 'adr',
        offset: 0,
        gain: 1,
        recordedAt: '2026-01-01T10:00:00.000Z',
      });
      const document = {
        ...created,
        dubbing: {
          takes: [
            take('t1', 'p1', 'r1', 1, takeFile('t1.wav', 440)),
            take('t2', 'p2', 'r2', 5, takeFile('t2.wav', 880)),
          ],
          selectedTakeByPhrase: { p1: 't1', p2: 't2' },
          latencyOffset: 0,
          mixBase: 'vo',
        },
      };
      const text = JSON.stringify(document, null, 2);
      writeFileSync(userFile, text);
      const copies = path.join(fresh.appData, 'projects');
      for (const name of readdirSync(copies)) writeFileSync(path.join(copies, name), text);
      await openInDubbing(page);
    });

    after(() =>
      cleanUp(
        () => browser?.close(),
        () => child && stopProcess(child),
        () => sound?.stop(),
        () => fresh && rmSync(fresh.home, { recursive: true, force: true }),
      ),
    );

    test('the dubbed voices become a 24-bit WAV with each take at its place', async () => {
      await page.getByRole('button', { name: 'Exporter le doublage…' }).click();
      await dialog().getByLabel('Audio').check();
      await dialog().getByLabel('Contenu').selectOption({ label: 'Voix doublées' });
      await dialog().getByLabel('Nom du fichier').fill('voix-test');
      await dialog()
        .getByText(/^Poids estimé : ≈ 2 Mo$/)
        .waitFor();
      await dialog().getByRole('button', { name: 'Exporter le doublage' }).click();
      const toast = page.getByRole('status', { name: 'Export du doublage' });
      await toast.getByText('Votre fichier audio est prêt.').waitFor({ timeout: 60_000 });

      const file = path.join(fresh.home, 'voix-test-voix.wav');
      const { streams, format } = probe(file);
      assert.equal(streams[0].codec_name, 'pcm_s24le');
      assert.equal(streams[0].sample_rate, '48000');
      assert.ok(Math.abs(Number(format.duration) - SECONDS) < 0.05, format.duration);
      assert.ok(levelOf(file, 1.1, 0.8) > -40, 'first take heard at 1 s');
      assert.ok(levelOf(file, 5.1, 0.8) > -40, 'second take heard at 5 s');
      assert.ok(levelOf(file, 3, 1.5) < -80, 'silence between the takes');
      await toast.getByRole('button', { name: 'Fermer' }).click();
    });

    test('one file per role, after the replace question for an existing file', async () => {
      writeFileSync(path.join(fresh.home, 'voix-test-alice.wav'), 'ancien');
      await page.getByRole('button', { name: 'Exporter le doublage…' }).click();
      await dialog().getByLabel('Pistes par rôle').check();
      await dialog().getByRole('button', { name: 'Exporter le doublage' }).click();
      await dialog()
        .getByText(`Ce fichier existe déjà : ${path.join(fresh.home, 'voix-test-alice.wav')}`)
        .waitFor();
      await dialog().getByRole('button', { name: 'Remplacer les fichiers' }).click();
      const toast = page.getByRole('status', { name: 'Export du doublage' });
      await toast.getByText('2 pistes sont prêtes.').waitFor({ timeout: 60_000 });
      for (const [name, heard, silent] of [
        ['voix-test-alice.wav', 1.1, 5.1],
        ['voix-test-bruno.wav', 5.1, 1.1],
      ]) {
        const file = path.join(fresh.home, name);
        assert.ok(existsSync(file), name);
        assert.ok(levelOf(file, heard, 0.8) > -40, `${name} heard`);
        assert.ok(levelOf(file, silent, 0.8) < -80, `${name} silent elsewhere`);
      }
      assert.deepEqual(pageErrors, []);
    });
  },
);
