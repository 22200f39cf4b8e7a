// End to end: the editor's Audio tab adds and removes audio tracks and removes voices, through the
// real program's browser bridge in headless Chromium: a WAV and an MP3 imported as tracks, the
// centre cut of a 5.1 track, and a cloud separation against the cloud stand-in (testing/cloud)
// whose stems land in the project's stems folder and play in the mix; the service's refusals
// reach the user in French. Needs the native build (VELMIRAN_BIN), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import {
  bin,
  ffmpegMissing,
  freshHome,
  launchChromium,
  recordSink,
  startBridge,
  startSoundServer,
  stopProcess,
  until,
} from './support.mjs';
import { createProject } from './band-support.mjs';
import { installBrowser, signInFromLibrary } from './cloud-support.mjs';

/** 12 s of picture with a 5.1 AC-3 track: a 440 Hz tone on every channel. */
function makeSurroundVideo(folder) {
  const video = path.join(folder, 'film51.mkv');
  execFileSync('ffmpeg', [
    ...['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:duration=12'],
    ...['-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=12'],
    ...['-filter_complex', '[1]pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0[a]'],
    ...['-map', '0:v', '-map', '[a]', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'ac3'],
    video,
  ]);
  return video;
}

function makeAudio(folder, name, codec) {
  const file = path.join(folder, name);
  execFileSync('ffmpeg', [
    ...['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=660:sample_rate=44100:duration=3'],
    ...['-c:a', codec, file],
  ]);
  return file;
}

/** The dominant frequency of mono samples at 48 kHz, by zero crossings between the first and the last loud sample. */
function frequencyOf(samples) {
  const loud = (s) => Math.abs(s) > 0.01;
  const first = samples.findIndex(loud);
  const last = samples.findLastIndex(loud);
  if (first < 0 || last - first < 4800) return 0;
  let crossings = 0;
  for (let i = first + 1; i <= last; i++) {
    if (samples[i - 1] < 0 && samples[i] >= 0) crossings++;
  }
  return crossings / ((last - first) / 48000);
}

describe(
  'voice removal and audio tracks',
  { timeout: 240_000, skip: ffmpegMissing('the separation test needs it to make its media') },
  () => {
    let cloud;
    let fresh;
    let child;
    let sound;
    let browser;
    let page;
    let projectFile;
    let chosen = null;
    const pageErrors = [];

    const panel = () => page.getByRole('region', { name: 'Audio' });
    const saved = () => JSON.parse(readFileSync(projectFile, 'utf8'));
    const stemsFolder = () => path.join(fresh.appData, 'media', 'stems', saved().metadata.id);
    const stemFiles = () => (existsSync(stemsFolder()) ? readdirSync(stemsFolder()).sort() : []);

    async function save() {
      await page.keyboard.press('Control+s');
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
    }

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      cloud = await launchCloud();
      await cloud.control('POST', 'users', {
        id: 'u-lea',
        name: 'Léa Roux',
        email: 'lea@example.test',
      });
      await cloud.control('POST', 'browser-user', { userId: 'u-lea' });
      fresh = freshHome('velmiran-separation-');
      const bridgeFile = path.join(fresh.home, 'bridge-address');
      installBrowser(fresh, bridgeFile);
      const video = makeSurroundVideo(fresh.home);
      sound = await startSoundServer();
      const started = startBridge({
        ...fresh.env,
        ...sound.env,
        VELMIRAN_CLOUD_ORIGIN: cloud.origin,
        VELMIRAN_TEST_COMMANDS: '1',
      });
      child = started.child;
      const address = await started.address;
      writeFileSync(bridgeFile, address);
      browser = await launchChromium();
      page = await (await browser.newContext({ viewport: { width: 1600, height: 900 } })).newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      await page.route(
        (url) => /\/ipc\/plugin%3Adialog%7C(open|save)$/.test(url.pathname),
        (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(chosen) }),
      );
      await page.goto(address);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      await signInFromLibrary(page, 'Léa Roux');
      projectFile = path.join(fresh.home, 'Voix.zezera');
      await createProject(page, { name: 'Voix', video, file: projectFile });
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Audio' })
        .click();
      await panel().getByText('6 canaux · AC3').waitFor();
    });

    after(async () => {
      await browser?.close();
      if (child) await stopProcess(child);
      await sound?.stop();
      await cloud?.stop();
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
    });

    test('imports a WAV and an MP3 as stereo 48 kHz tracks and removes one', async () => {
      for (const [name, codec] of [
        ['voix.wav', 'pcm_s16le'],
        ['musique.mp3', 'libmp3lame'],
      ]) {
        chosen = makeAudio(fresh.home, name, codec);
        await panel().getByRole('button', { name: 'Importer une piste…' }).click();
        await page.getByText(`Piste audio importée : ${name}`).waitFor();
        await panel().getByRole('radio', { name }).waitFor();
      }
      await save();
      const imported = saved().audio.sources.filter((s) => s.kind === 'imported');
      assert.deepEqual(
        imported.map((s) => [s.name, s.channels, s.sampleRate]),
        [
          ['voix.wav', 1, 44100],
          ['musique.mp3', 1, 44100],
        ],
      );
      const stems = saved().audio.stems.filter((s) => s.kind === 'imported');
      assert.deepEqual(stemFiles(), stems.map((s) => `${s.id}.wav`).sort());
      const probe = JSON.parse(
        execFileSync('ffprobe', [
          ...['-v', 'error', '-print_format', 'json', '-show_streams', stems[0].filePath],
        ]),
      ).streams[0];
      assert.deepEqual([probe.channels, probe.sample_rate], [2, '48000']);

      await panel().getByRole('button', { name: 'Supprimer voix.wav' }).click();
      await panel().getByRole('radio', { name: 'voix.wav' }).waitFor({ state: 'detached' });
      // The file goes once the player no longer reads it.
      await until(() => stemFiles().length === 1);
      assert.deepEqual(stemFiles(), [`${stems[1].id}.wav`]);
    });

    test('cuts the centre channel of the 5.1 track into a new track', async () => {
      await panel().getByRole('button', { name: 'Supprimer les voix…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Suppression des voix' });
      await dialog.getByRole('radio', { name: 'Canal central 5.1 / 7.1' }).check();
      await dialog.getByText('Le canal central porte parfois aussi des effets').waitFor();
      await dialog.getByRole('button', { name: 'Lancer' }).click();
      await page.getByText('Piste sans voix (canal central) ajoutée.').waitFor();
      await page
        .locator('[data-status-id="center-cut"]', { hasText: 'Coupe du canal central' })
        .waitFor();
      await panel().getByRole('radio', { name: 'Sans voix (canal central)' }).waitFor();
      await save();
      const cut = saved().audio.stems.find((s) => s.kind === 'center-cut');
      assert.equal(cut.audioIndex, 0);
      assert.ok(stemFiles().includes(`${cut.id}.wav`));

      // Saved elsewhere from its row.
      chosen = path.join(fresh.home, 'Voix - centre-cut.wav');
      await panel().getByRole('button', { name: 'Télécharger Sans voix (canal central)' }).click();
      await page.getByText('Piste enregistrée : Voix - centre-cut.wav').waitFor();
      assert.deepEqual(readFileSync(chosen), readFileSync(cut.filePath));
    });

    test('refusals of the service reach the user in French', async () => {
      const cases = [
        { path: 'upload-url$', status: 401, text: 'Session expirée, reconnecte-toi.' },
        {
          path: 'upload-url$',
          status: 503,
          text: 'Service temporairement indisponible. Réessaye dans quelques instants.',
        },
        {
          path: 'upload-url$',
          status: 413,
          text: 'Fichier audio trop volumineux pour être envoyé.',
        },
      ];
      for (const c of cases) {
        await cloud.control('POST', 'fail', { path: c.path, status: c.status, body: 'non' });
        await panel().getByRole('button', { name: 'Supprimer les voix…' }).click();
        await page
          .getByRole('dialog', { name: 'Suppression des voix' })
          .getByRole('button', { name: 'Lancer' })
          .click();
        await page.getByText(c.text).first().waitFor();
        await panel().getByRole('button', { name: 'Supprimer les voix…' }).waitFor();
        assert.equal(
          await panel().getByRole('region', { name: 'Suppression des voix' }).count(),
          0,
        );
      }
      // Nothing extracted stays behind.
      const cache = path.join(fresh.env.XDG_CACHE_HOME, 'app.velmiran', 'separation');
      assert.deepEqual(existsSync(cache) ? readdirSync(cache) : [], []);
    });

    test('a cloud separation downloads its stems into the project and plays the M&E', async () => {
      await cloud.control('POST', 'separations/config', { stepMs: 500 });
      await panel().getByRole('button', { name: 'Supprimer les voix…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Suppression des voix' });
      await dialog.getByRole('radio', { name: 'Intelligence artificielle' }).check();
      await dialog.getByRole('button', { name: 'Lancer' }).click();
      const job = panel().getByRole('region', { name: 'Suppression des voix' });
      // The track being separated shows the job's progress on its row, until the job ends.
      const onSource = panel().getByRole('status', {
        name: "Suppression des voix de Audio d'origine",
      });
      await job.getByText('Séparation dans le cloud').waitFor();
      await job
        .getByText(/^(40|65|90) %$/)
        .first()
        .waitFor();
      await onSource.getByText(/^(40|65|90) %$/).waitFor();
      await job.getByText('Terminé').waitFor();
      await onSource.waitFor({ state: 'detached' });
      await page.locator('[data-status-id="sep"]', { hasText: 'Suppression de voix' }).waitFor();
      await panel().getByRole('radio', { name: 'Sans voix (M&E)' }).waitFor();
      await panel().getByRole('radio', { name: 'Voix', exact: true }).waitFor();
      await job.getByRole('button', { name: 'Fermer' }).click();
      await save();

      const audio = saved().audio;
      const instrumental = audio.stems.find((s) => s.kind === 'instrumental');
      const voice = audio.stems.find((s) => s.kind === 'voice');
      const sourceId = audio.sources.find((s) => s.kind === 'video-embedded').id;
      assert.deepEqual(
        audio.jobs.map((j) => [j.sourceId, j.kind, j.status, j.progress]),
        [[sourceId, 'voice-separation', 'done', 100]],
      );
      assert.deepEqual(audio.activeMix.entries, [
        { source: { kind: 'stem', stemId: instrumental.id }, gain: 1 },
      ]);
      assert.equal(path.dirname(instrumental.filePath), stemsFolder());
      assert.ok(stemFiles().includes(`${instrumental.id}.wav`));
      assert.ok(stemFiles().includes(`${voice.id}.wav`));
      const [uploaded] = (await cloud.control('GET', 'separations')).jobs.filter(
        (j) => j.status === 'done',
      );
      assert.equal(uploaded.payload.mode, 'voice_mne');
      assert.equal(uploaded.payload.audioDurationSeconds, 12);

      // The M&E plays through the audio engine: the stand-in's music is an 880 Hz tone.
      const recording = recordSink(sound.env, 'nullA');
      await page.getByRole('region', { name: 'Bande rythmo' }).click();
      await page.keyboard.press('Space');
      assert.ok(await recording.heard(0.5), 'the M&E plays');
      await page.keyboard.press('Space');
      const heard = frequencyOf(await recording.stop());
      assert.ok(Math.abs(heard - 880) < 30, `heard ${heard} Hz`);

      // A second separation takes the first one's stems away at once, files included; cancelled
      // from the job panel, it is cancelled at the service and leaves no record in the project.
      await cloud.control('POST', 'separations/config', { stepMs: 60_000 });
      await panel().getByRole('button', { name: 'Supprimer les voix…' }).click();
      await dialog.getByText('Cette source a déjà une piste extraite par IA.').waitFor();
      await dialog.getByRole('button', { name: 'Lancer' }).click();
      await job.getByText('Séparation dans le cloud').waitFor();
      await panel().getByRole('radio', { name: 'Sans voix (M&E)' }).waitFor({ state: 'detached' });
      assert.equal(await panel().getByRole('radio', { name: 'Voix', exact: true }).count(), 0);
      assert.ok(!stemFiles().includes(`${instrumental.id}.wav`));
      assert.ok(!stemFiles().includes(`${voice.id}.wav`));
      // Leaving meanwhile: the question says the removal goes on at the service.
      await page.getByRole('button', { name: 'Bibliothèque' }).click();
      const leaving = page.getByRole('dialog', { name: 'Modifications non sauvegardées' });
      await leaving
        .getByText(
          'Une suppression des voix est en cours. Elle continuera côté serveur et sera importée à la prochaine ouverture du projet.',
        )
        .waitFor();
      await leaving.getByRole('button', { name: 'Annuler' }).click();
      await leaving.waitFor({ state: 'detached' });
      await job.getByRole('button', { name: 'Annuler' }).click();
      await job.getByText('Annulé').waitFor();
      const cancelled = (await cloud.control('GET', 'separations')).jobs.find(
        (j) => j.status === 'canceled',
      );
      assert.ok(cancelled, 'the job is cancelled at the service');
      assert.equal((await cloud.requests({ method: 'DELETE', path: cancelled.jobId })).length, 1);
      await job.getByRole('button', { name: 'Fermer' }).click();
      await save();
      assert.deepEqual(
        saved().audio.jobs.map((j) => j.status),
        ['done'],
      );
      assert.deepEqual(pageErrors, []);
    });

    test('"Affiner par IA" separates the centre cut, not the original track', async () => {
      await cloud.control('POST', 'separations/config', { stepMs: 200 });
      const earlierCut = saved().audio.stems.find((s) => s.kind === 'center-cut');
      await panel().getByRole('button', { name: 'Supprimer les voix…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Suppression des voix' });
      await dialog.getByRole('radio', { name: 'Canal central 5.1 / 7.1' }).check();
      await dialog
        .getByRole('checkbox', { name: 'Affiner par IA : retire les résidus de voix' })
        .check();
      await dialog
        .getByText("L'IA traitera la piste centre coupée, pas la piste d'origine.")
        .waitFor();
      await dialog.getByText('Cette piste a déjà une version centre coupée.').waitFor();
      await dialog.getByRole('radio', { name: 'Dans le cloud' }).check();
      await dialog.getByRole('button', { name: 'Lancer' }).click();
      const job = panel().getByRole('region', { name: 'Suppression des voix' });
      await job.getByText('Terminé').waitFor();
      await panel().getByRole('radio', { name: 'Sans voix (M&E)' }).waitFor();
      await job.getByRole('button', { name: 'Fermer' }).click();
      await save();

      const stems = saved().audio.stems;
      const cut = stems.find((s) => s.kind === 'center-cut');
      const voice = stems.find((s) => s.kind === 'voice');
      assert.notEqual(cut.id, earlierCut.id, 'a new centre cut was made');
      assert.ok(!stemFiles().includes(`${earlierCut.id}.wav`));
      // The stand-in hands back the audio it was sent as the voice: the centre cut's samples.
      const samples = (file) => {
        const wav = readFileSync(file);
        return wav.subarray(wav.indexOf('data') + 8);
      };
      assert.ok(samples(cut.filePath).length > 48000 * 4);
      assert.ok(samples(voice.filePath).equals(samples(cut.filePath)));
      assert.deepEqual(pageErrors, []);
    });

    test('a video moved away is located from the launcher, then separated', async () => {
      const video = saved().video.source.path;
      const moved = path.join(fresh.home, 'déplacée.mkv');
      renameSync(video, moved);
      await panel().getByRole('button', { name: 'Supprimer les voix…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Suppression des voix' });
      await dialog.getByRole('button', { name: 'Lancer' }).click();
      const problem = dialog.getByRole('alert');
      await problem
        .getByText("La vidéo d'origine n'est pas disponible sur cet ordinateur.")
        .waitFor();
      // Nothing was taken away while the video was missing.
      assert.equal(await panel().getByRole('radio', { name: 'Sans voix (M&E)' }).count(), 1);
      chosen = moved;
      await problem.getByRole('button', { name: 'Localiser…' }).click();
      await problem.waitFor({ state: 'detached' });
      await dialog.getByRole('button', { name: 'Lancer' }).click();
      const job = panel().getByRole('region', { name: 'Suppression des voix' });
      await job.getByText('Terminé').waitFor();
      await job.getByRole('button', { name: 'Fermer' }).click();
      await save();
      assert.equal(saved().video.source.path, moved);
      assert.deepEqual(pageErrors, []);
    });

    test('a separation still running when the page reloads is followed again to its end', async () => {
      await cloud.control('POST', 'separations/config', { stepMs: 1500 });
      const [earlier] = saved().audio.stems.filter((s) => s.kind === 'instrumental');
      await panel().getByRole('button', { name: 'Supprimer les voix…' }).click();
      await page
        .getByRole('dialog', { name: 'Suppression des voix' })
        .getByRole('button', { name: 'Lancer' })
        .click();
      const job = panel().getByRole('region', { name: 'Suppression des voix' });
      await job.getByText('Séparation dans le cloud').waitFor();
      await save();
      await page.reload();
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Audio' })
        .click();
      await job.getByText('Terminé').waitFor();
      await job.getByRole('button', { name: 'Fermer' }).click();
      await save();
      const after = saved().audio.stems.filter((s) => s.kind === 'instrumental');
      assert.equal(after.length, 1);
      assert.notEqual(after[0].id, earlier.id);
      assert.ok(stemFiles().includes(`${after[0].id}.wav`));
      assert.ok(!stemFiles().includes(`${earlier.id}.wav`));
      assert.deepEqual(pageErrors, []);
    });
  },
);
