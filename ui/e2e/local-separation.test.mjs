// End to end: voices removed on this computer, as a user does it from the editor's Audio tab,
// through the real program's browser bridge in headless Chromium: the runtime and the model
// downloaded from the download host stand-in (testing/download_host) with a pause and a resume,
// the runtime stand-in (testing/separation_runtime) run on the video's stereo track, and its two
// stems joined to the project, where they play in the mix. Needs the native build
// (VELMIRAN_BIN), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  bin,
  ffmpegMissing,
  freshHome,
  launchChromium,
  startBridge,
  startSoundServer,
  startDownloadHost,
  stopProcess,
} from './support.mjs';
import { createProject } from './band-support.mjs';

/** 6 s of picture with a stereo track: 440 Hz in the centre (the voice), 1500 Hz out of phase. */
function makeStereoVideo(folder) {
  const video = path.join(folder, 'dialogue.mkv');
  execFileSync('ffmpeg', [
    ...['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:duration=6'],
    ...['-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=6'],
    ...['-f', 'lavfi', '-i', 'sine=frequency=1500:sample_rate=44100:duration=6'],
    ...['-filter_complex', '[1][2]amerge=inputs=2,pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0-0.5*c1[a]'],
    ...[
      '-map',
      '0:v',
      '-map',
      '[a]',
      '-c:v',
      'libx264',
      '-pix_fmt',
      'yuv420p',
      '-c:a',
      'pcm_s16le',
    ],
    video,
  ]);
  return video;
}

/** The left channel of a 16-bit stereo WAV file as numbers from -1 to 1. */
function leftChannel(file) {
  const bytes = readFileSync(file);
  const data = bytes.indexOf('data') + 8;
  const samples = [];
  for (let at = data; at + 4 <= bytes.length; at += 4) samples.push(bytes.readInt16LE(at) / 32768);
  return samples;
}

/** The dominant frequency of samples at 44.1 kHz, by their rising zero crossings. */
function frequencyOf(samples) {
  let crossings = 0;
  for (let i = 1; i < samples.length; i++) {
    if (samples[i - 1] < 0 && samples[i] >= 0) crossings++;
  }
  return crossings / (samples.length / 44100);
}

describe(
  'local voice removal',
  { timeout: 180_000, skip: ffmpegMissing('the local separation test needs it to make its media') },
  () => {
    let host;
    let fresh;
    let child;
    let sound;
    let browser;
    let page;
    let projectFile;
    const pageErrors = [];

    const panel = () => page.getByRole('region', { name: 'Audio' });
    const job = () => panel().getByRole('region', { name: 'Suppression des voix' });
    const saved = () => JSON.parse(readFileSync(projectFile, 'utf8'));
    const onSource = () =>
      panel().getByRole('status', { name: "Suppression des voix de Audio d'origine" });
    async function save() {
      await page.keyboard.press('Control+s');
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
    }
    const stemsFolder = () => path.join(fresh.appData, 'media', 'stems', saved().metadata.id);
    const control = (change) => host.call('/_control/separation', change);

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      host = startDownloadHost();
      fresh = freshHome('velmiran-local-separation-');
      const video = makeStereoVideo(fresh.home);
      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env, ...(await host.env) });
      child = started.child;
      browser = await launchChromium();
      page = await (await browser.newContext({ viewport: { width: 1600, height: 900 } })).newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      await page.goto(await started.address);
      projectFile = path.join(fresh.home, 'Local.zezera');
      await createProject(page, { name: 'Local', video, file: projectFile });
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Audio' })
        .click();
    });

    after(async () => {
      await browser?.close();
      if (child) await stopProcess(child);
      await sound?.stop();
      if (host) host.child.kill();
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
    });

    test('downloads the runtime with a pause, separates on this computer and adds the stems', async () => {
      // Every download stops after its first bytes until the host is released.
      await control({ stallAfter: 64 });
      await panel().getByRole('button', { name: 'Supprimer les voix…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Suppression des voix' });
      await dialog.getByRole('radio', { name: 'Intelligence artificielle' }).check();
      await dialog.getByRole('radio', { name: 'Sur cet ordinateur' }).check();
      await dialog.getByLabel('Vitesse').selectOption('fast');
      await dialog.getByRole('button', { name: 'Lancer' }).click();

      const engine = job().locator('li[data-asset="runtime"]');
      await engine.getByText('Téléchargement').waitFor();
      await job().getByText('Préparation des ressources').waitFor();
      await job().getByRole('button', { name: 'Mettre en pause' }).click();
      await job().getByRole('button', { name: 'Reprendre' }).waitFor();
      // The track being separated shows the job's progress on its row.
      await onSource()
        .getByText(/^\d+ %$/)
        .waitFor();
      // Released while paused: nothing moves until the user resumes.
      await control({ reset: true });
      await page.waitForTimeout(800);
      assert.equal(await engine.getByText('Prêt').count(), 0, 'a paused download stays paused');
      await job().getByRole('button', { name: 'Reprendre' }).click();
      await engine.getByText('Prêt').waitFor({ timeout: 30_000 });
      await job().locator('li[data-asset="m1"]').getByText('Prêt').waitFor({ timeout: 30_000 });
      await job().getByText('Terminé').waitFor({ timeout: 60_000 });

      // The stems joined the project and the instrumental is what plays.
      await panel().getByRole('radio', { name: 'Sans voix (M&E)' }).waitFor();
      await panel().getByRole('radio', { name: 'Voix', exact: true }).waitFor();
      const files = readdirSync(stemsFolder()).sort();
      const vocals = files.find((f) => f.endsWith('-vocals.wav'));
      assert.ok(vocals, `a voice stem in ${files}`);
      const instrumental = vocals.replace('-vocals.wav', '.wav');
      assert.ok(files.includes(instrumental), `its instrumental beside it in ${files}`);
      const voice = frequencyOf(leftChannel(path.join(stemsFolder(), vocals)));
      const rest = frequencyOf(leftChannel(path.join(stemsFolder(), instrumental)));
      assert.ok(Math.abs(voice - 440) < 20, `the voice stem holds the centre tone (${voice} Hz)`);
      assert.ok(Math.abs(rest - 1500) < 40, `the instrumental holds the rest (${rest} Hz)`);
      assert.ok(
        await panel().getByRole('radio', { name: 'Sans voix (M&E)' }).isChecked(),
        'the instrumental becomes the mix',
      );
      await job().getByRole('button', { name: 'Fermer' }).click();
      await job().waitFor({ state: 'detached' });
      assert.equal(await onSource().count(), 0);
      await save();
      const project = saved();
      assert.deepEqual(
        project.audio.jobs.map((j) => [j.mode, j.projectId, j.status, j.progress]),
        [['local', project.metadata.id, 'done', 100]],
      );
      assert.deepEqual(pageErrors, []);
    });

    test('cancel ends a stalled download, and a runtime that fails shows its text', async () => {
      // The runtime is installed: the stalled model download of the pipeline is what runs.
      await control({ stallAfter: 16 });
      await panel().getByRole('button', { name: 'Supprimer les voix…' }).click();
      let dialog = page.getByRole('dialog', { name: 'Suppression des voix' });
      await dialog.getByRole('radio', { name: 'Sur cet ordinateur' }).check();
      await dialog.getByLabel('Vitesse').selectOption('quality');
      await dialog.getByText('Cette source a déjà une piste extraite par IA.').waitFor();
      const before = readdirSync(stemsFolder());
      await dialog.getByRole('button', { name: 'Lancer' }).click();
      await job().locator('li[data-asset="m2"]').getByText('Téléchargement').waitFor();
      // The first separation's stems left as this one started, files included.
      assert.equal(await panel().getByRole('radio', { name: 'Sans voix (M&E)' }).count(), 0);
      assert.deepEqual(readdirSync(stemsFolder()), []);
      assert.equal(before.length, 2);
      await job().getByRole('button', { name: 'Annuler' }).click();
      await job().waitFor({ state: 'detached' });
      await control({ reset: true });
      const m2 = path.join(fresh.appData, 'runtime', 'models', 'separation', 'm2');
      // The transfer sees the cancel within its polling period and removes its partial file.
      const part = path.join(m2, 'm2.yaml.dl.part');
      for (let waited = 0; existsSync(part) && waited < 2000; waited += 50)
        await page.waitForTimeout(50);
      assert.equal(existsSync(part), false, 'a cancelled transfer leaves no part');
      assert.equal(existsSync(path.join(m2, '.version')), false);

      // The installed runtime stand-in fails: its text reaches the panel.
      const runtime = path.join(
        fresh.appData,
        'runtime',
        'separator-py',
        'torch2.9-msst-c0197a0b-mps1',
        'cpu',
      );
      writeFileSync(path.join(runtime, 'stand-in-mode'), 'fail\n');
      await panel().getByRole('button', { name: 'Supprimer les voix…' }).click();
      dialog = page.getByRole('dialog', { name: 'Suppression des voix' });
      await dialog.getByRole('radio', { name: 'Sur cet ordinateur' }).check();
      await dialog.getByLabel('Vitesse').selectOption('fast');
      await dialog.getByRole('button', { name: 'Lancer' }).click();
      await job().getByRole('alert').getByText('sidecar failed: boom').waitFor({ timeout: 30_000 });
      await job().getByText('Échec').waitFor();
      await job().getByRole('button', { name: 'Fermer' }).click();
      await job().waitFor({ state: 'detached' });
      // The cancelled run left no record; the failed one is kept beside the first.
      await save();
      assert.deepEqual(
        saved().audio.jobs.map((j) => j.status),
        ['done', 'failed'],
      );
      assert.deepEqual(pageErrors, []);
    });
  },
);
