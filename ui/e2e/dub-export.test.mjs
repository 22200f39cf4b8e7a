// End to end: the dubbed voices of a project exported from the dubbing workspace's "Exporter le
// doublage…" dialog as a WAV file, checked with ffprobe and ffmpeg (format, length, each take
// heard at its place and silence between them), then exported again over the first file after
// the dialog's replace question, as one file per role. The dialog's preview is heard through the
// native engine for each content, and a dubbed video is followed full-window with the encoder's
// pictures, sent to the background, the choice between the overlay and the toast remembered
// after a reload.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg and
// pulseaudio.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  cleanUp,
  ffmpegMissing,
  freshHome,
  holdExportFfmpeg,
  invokeIn,
  launchChromium,
  recordSink,
  runExportFfmpegUntil,
  signalExportFfmpeg,
  startBridge,
  startSoundServer,
  stopProcess,
} from './support.mjs';
import { createDubbingProject, makeDubbingMedia, openInDubbing } from './dubbing-project.mjs';
import { tonePower } from './tones.mjs';

const SECONDS = 8;
const RATE = 48_000;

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

/** The strongest amplitude of a `hz` tone over 100 ms windows of `samples`. */
function toneLevel(samples, hz) {
  const n = RATE / 10;
  let best = 0;
  for (let start = 0; start + n <= samples.length; start += n / 2) {
    best = Math.max(best, 2 * Math.sqrt(Math.max(0, tonePower(samples, start, n, hz))));
  }
  return best;
}

describe(
  'dub export from the dubbing workspace',
  { timeout: 480_000, skip: ffmpegMissing('the media and the checks use it') },
  () => {
    let fresh;
    let sound;
    let child;
    let browser;
    let page;
    let userFile;
    const pageErrors = [];
    const dialog = () => page.getByRole('dialog', { name: 'Exporter le doublage' });
    const overlay = () => page.getByRole('dialog', { name: 'Export du doublage' });
    const toast = () => page.getByRole('status', { name: 'Export du doublage' });

    async function toDubbing() {
      await openInDubbing(page);
      // The preview follows the picture: wait until the editor's copy of the film is whole.
      await page.waitForFunction(
        (seconds) => {
          const video = document.querySelector('section[aria-label="Vidéo"] video');
          return video?.readyState >= 2 && video.duration >= seconds - 0.5;
        },
        SECONDS,
        { timeout: 60_000 },
      );
    }

    before(async () => {
      fresh = freshHome('velmiran-dub-export-');
      const { video } = makeDubbingMedia(fresh.home, SECONDS);
      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      browser = await launchChromium();
      page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      if (process.env.DEBUG_PAGE) page.on('console', (m) => console.error('[page]', m.text()));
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
        // A 4K video export of the small picture: slow enough to be followed while it runs.
        video: {
          ...created.video,
          source: { ...created.video.source, dimensions: { width: 3840, height: 2160 } },
        },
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
      await toDubbing();
    });

    after(() =>
      cleanUp(
        // An export held by a failed test is let go, so that it ends with the program.
        () => fresh && exportFfmpeg('CONT'),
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

      // "Lire" plays the written file on the studio's output.
      await toast.getByRole('button', { name: 'Lire' }).click();
      const player = page.getByRole('dialog', { name: 'Doublage exporté' });
      await player.getByRole('button', { name: 'voix-test-voix.wav' }).waitFor();
      const position = player.getByRole('slider', { name: 'Position de lecture' });
      await player.getByRole('button', { name: 'Lecture', exact: true }).click();
      for (const deadline = Date.now() + 20_000; Number(await position.inputValue()) < 10;) {
        assert.ok(Date.now() < deadline, `the file stays at ${await position.inputValue()} %`);
        await sleep(100);
      }
      await player.getByRole('button', { name: 'Fermer' }).click();
      await player.waitFor({ state: 'detached' });
      await toast.getByRole('button', { name: 'Fermer' }).click();
      await toast.waitFor({ state: 'detached' });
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
      // Left alone (the pointer elsewhere), the finished toast goes away by itself (8 s).
      const shownAt = Date.now();
      await page.mouse.move(1, 1);
      await toast.waitFor({ state: 'detached', timeout: 15_000 });
      assert.ok(Date.now() - shownAt > 6_000, 'the result toast left at once');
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

    /** Plays the preview from where it stands to 80 % of the film; answers what was heard. */
    async function playAndListen(preview) {
      const position = preview.getByRole('slider', { name: 'Position de lecture' });
      const button = (name) => preview.getByRole('button', { name, exact: true });
      const recording = recordSink(sound.env, 'nullA');
      await button('Lecture').click();
      // The native clock drives the picture and the slider (a percentage of the film). A start
      // that does not take within 8 s is asked once more, and said.
      let retried = false;
      for (const startedAt = Date.now(); Number(await position.inputValue()) < 80;) {
        const waited = Date.now() - startedAt;
        if (!retried && waited > 8_000 && Number(await position.inputValue()) === 0) {
          console.error('[dub-export] the preview did not start: pause and play again');
          retried = true;
          if (await button('Mettre en pause').isVisible()) await button('Mettre en pause').click();
          await button('Lecture').click();
        }
        assert.ok(waited < 30_000, `stuck at ${await position.inputValue()} %`);
        await sleep(100);
      }
      const heard = await recording.stop();
      await button('Mettre en pause').click();
      return { alice: toneLevel(heard, 440), bruno: toneLevel(heard, 880) };
    }

    test('the preview plays the chosen content of the dub through the native output', async () => {
      await page.getByRole('button', { name: 'Exporter le doublage…' }).click();
      const preview = dialog().getByRole('region', { name: 'Aperçu du doublage' });
      const label = (text) => preview.getByText(text, { exact: true });
      await dialog().getByLabel('Vidéo', { exact: true }).check();
      await dialog().getByLabel('Son de la vidéo').selectOption({ label: 'Base et voix' });
      await label('Mix complet du doublage').waitFor();
      await dialog().getByLabel('Normaliser à −14 LUFS').check();
      await label('Mix complet du doublage (avant normalisation)').waitFor();
      await dialog().getByLabel('Normaliser à −14 LUFS').uncheck();
      await dialog().getByLabel('Pistes par rôle').check();
      await dialog().getByLabel('Ajouter la base en fichier séparé').check();
      await label('Rôles sélectionnés ensemble avec la base').waitFor();
      await dialog().getByLabel('Ajouter la base en fichier séparé').uncheck();
      await label('Rôles sélectionnés ensemble').waitFor();

      // The voices alone: each take is heard (440 Hz for Alice at 1 s, 880 Hz for Bruno at 5 s),
      // the film's own tracks (220 and 330 Hz) are not.
      await dialog().getByLabel('Audio', { exact: true }).check();
      await dialog().getByLabel('Contenu').selectOption({ label: 'Voix doublées' });
      await label('Voix doublées seules').waitFor();
      const both = await playAndListen(preview);
      assert.ok(both.alice > 0.02 && both.bruno > 0.02, JSON.stringify(both));

      // Bruno unchecked, from the start again: only Alice's take is mixed.
      await dialog().getByLabel('Bruno').uncheck();
      const slider = preview.getByRole('slider', { name: 'Position de lecture' });
      const box = await slider.boundingBox();
      await slider.click({ position: { x: 1, y: box.height / 2 } });
      assert.ok(Number(await slider.inputValue()) < 5, await slider.inputValue());
      const alice = await playAndListen(preview);
      assert.ok(alice.alice > 0.02, JSON.stringify(alice));
      assert.ok(alice.bruno < alice.alice / 20, JSON.stringify(alice));

      await dialog().getByLabel('Contenu').selectOption({ label: 'Une prise par fichier' });
      await preview
        .getByText('Aperçu vidéo sans son : chaque prise sera exportée séparément.')
        .waitFor();
      await dialog().getByLabel('Vidéo', { exact: true }).check();
      await dialog().getByLabel('Son de la vidéo').selectOption({ label: 'Sans son' });
      await preview
        .getByText('Aperçu vidéo sans son : la vidéo sera exportée sans audio.')
        .waitFor();
      await dialog().getByRole('button', { name: 'Fermer' }).click();
      await dialog().waitFor({ state: 'detached' });
      assert.deepEqual(pageErrors, []);
    });

    /** Starts the 4K H.265 export of the dubbed video from the dialog. */
    async function startVideoExport() {
      await page.getByRole('button', { name: 'Exporter le doublage…' }).click();
      await dialog().getByLabel('Vidéo', { exact: true }).check();
      await dialog().getByLabel('Codec').selectOption({ label: 'H.265' });
      await dialog().getByLabel('Qualité').selectOption({ label: 'Maximale' });
      await dialog().getByLabel('Son de la vidéo').selectOption({ label: 'Base et voix' });
      await dialog().getByLabel('Nom du fichier').fill('film-double');
      await dialog().getByRole('button', { name: 'Exporter le doublage' }).click();
      await dialog().waitFor({ state: 'detached' });
    }

    const exportFfmpeg = (signal) => signalExportFfmpeg(fresh.home, signal);
    const holdExport = () => holdExportFfmpeg(fresh.home);

    const maximized = () =>
      page.evaluate(() => localStorage.getItem('velmiran.dubExportMaximized'));
    const output = () => path.join(fresh.home, 'film-double.mp4');
    /** The pictures the running export wrote for its preview so far. */
    const previewPictures = () => {
      const root = path.join(fresh.env.XDG_CACHE_HOME, 'app.velmiran', 'dub-export-preview');
      return readdirSync(root).flatMap((run) => readdirSync(path.join(root, run)));
    };

    test('a dubbed video is followed full-window, then in the background, as remembered', async () => {
      await startVideoExport();
      // The short export (about a second) would end under the clicks: held from its start to the
      // cancel, it goes only as far as its second picture, the first one the overlay shows.
      await holdExport();
      await runExportFfmpegUntil(fresh.home, () => previewPictures().includes('p-000002.jpg'));
      await overlay().getByRole('heading', { name: 'Export du doublage en cours' }).waitFor();
      const frame = overlay().getByRole('img', { name: 'Aperçu de la vidéo doublée' });
      await frame.waitFor({ timeout: 60_000 });
      await page.waitForFunction(
        () => document.querySelector('img[alt="Aperçu de la vidéo doublée"]')?.naturalWidth > 0,
        null,
        { timeout: 20_000 },
      );
      await overlay().getByRole('button', { name: 'Continuer en arrière-plan' }).click();
      await overlay().waitFor({ state: 'detached' });
      await toast().getByText('Export en cours').waitFor();
      assert.equal(await maximized(), '0');
      // The status bar follows the run (its remaining time may follow the percentage).
      const chip = page.locator('footer.status-bar [data-status-id="dub-export"]');
      await chip
        .filter({ hasText: /^Export du doublage(?: ·)?\s*\d{1,3} %/ })
        .waitFor({ timeout: 60_000 });
      await toast().getByRole('button', { name: "Annuler l'export" }).click();
      exportFfmpeg('CONT');
      await toast().waitFor({ state: 'detached', timeout: 30_000 });
      await chip.waitFor({ state: 'detached', timeout: 30_000 });
      assert.equal(existsSync(output()), false, 'a cancelled export leaves no file');

      // After a reload the next export starts in the toast; the user brings the overlay back.
      await page.reload();
      const library = page.getByRole('heading', { name: 'Bibliothèque de projets' });
      const region = page.getByRole('region', { name: 'Doublage' });
      // A reload on a loaded machine may take a while to come back.
      await library.or(region).first().waitFor({ timeout: 90_000 });
      if (await library.isVisible()) await toDubbing();
      await startVideoExport();
      await toast().getByText('Export en cours').waitFor();
      await holdExport();
      assert.equal(await overlay().count(), 0);
      await toast().getByRole('button', { name: "Voir l'aperçu en direct" }).click();
      await overlay().getByRole('heading', { name: 'Export du doublage en cours' }).waitFor();
      assert.equal(await maximized(), '1');
      await overlay().getByRole('button', { name: 'Annuler' }).click();
      exportFfmpeg('CONT');
      await overlay().waitFor({ state: 'detached', timeout: 30_000 });
      assert.equal(await toast().count(), 0, 'a cancelled export shows no error');
      assert.equal(existsSync(output()), false);
      assert.deepEqual(pageErrors, []);
    });
  },
);
