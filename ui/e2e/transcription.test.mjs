// End to end: cloud transcription from the editor's Fichier menu, through the real program's
// browser bridge in headless Chromium against the cloud stand-in (testing/cloud): the video's
// track extracted and uploaded, the job followed to its end, the transcript reviewed and
// imported as roles and phrases; a job left running is followed again after a reload; the
// service's refusals and failures reach the user in French. Needs the native build
// (VELMIRAN_BIN), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import {
  bin,
  ffmpegMissing,
  freshHome,
  launchChromium,
  startBridge,
  startSoundServer,
  stopProcess,
} from './support.mjs';
import { createProject, makeToneVideo } from './band-support.mjs';
import { installBrowser, signInFromLibrary } from './cloud-support.mjs';

const PENDING_KEY = 'velmiran.pendingTranscription';

describe(
  'cloud transcription',
  { timeout: 180_000, skip: ffmpegMissing('the transcription test needs it to make its video') },
  () => {
    let cloud;
    let fresh;
    let child;
    let sound;
    let browser;
    let page;
    let projectFile;
    const pageErrors = [];

    const panel = () => page.getByRole('region', { name: 'Transcription' });
    const launchDialog = () => page.getByRole('dialog', { name: "Transcrire l'audio" });
    const review = () => page.getByRole('dialog', { name: 'Réviser & importer' });
    const saved = () => JSON.parse(readFileSync(projectFile, 'utf8'));
    const jobs = async () => (await cloud.control('GET', 'transcriptions')).jobs;

    async function openLaunchDialog() {
      await page.getByRole('button', { name: 'Fichier' }).click();
      await page.getByRole('menuitem', { name: "Transcrire l'audio…" }).click();
      await launchDialog().waitFor();
    }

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
      fresh = freshHome('velmiran-transcription-');
      const bridgeFile = path.join(fresh.home, 'bridge-address');
      installBrowser(fresh, bridgeFile);
      const video = makeToneVideo(fresh.home);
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
      await page.goto(address);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      await signInFromLibrary(page, 'Léa Roux');
      projectFile = path.join(fresh.home, 'Dialogue.zezera');
      await createProject(page, { name: 'Dialogue', video, file: projectFile });
    });

    after(async () => {
      await browser?.close();
      if (child) await stopProcess(child);
      await sound?.stop();
      await cloud?.stop();
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
      assert.deepEqual(pageErrors, []);
    });

    test('transcribes the video track and imports the voices as roles', async () => {
      await openLaunchDialog();
      await launchDialog().getByText('Durée : 20s').waitFor();
      await launchDialog().getByLabel('Langue source').selectOption('fr');
      await launchDialog().getByRole('button', { name: 'Transcrire' }).click();
      await launchDialog().waitFor({ state: 'detached' });
      await panel().getByRole('heading', { name: 'Transcription terminée' }).waitFor();

      const [job] = await jobs();
      assert.equal(job.payload.mode, 'transcribe');
      assert.equal(job.payload.forcedSourceLang, 'fr');
      assert.equal(job.payload.audioDurationSeconds, 20);
      assert.match(job.payload.clientJobId, /^[0-9a-f-]{36}$/);
      assert.equal(job.audioType, 'audio/mp4');
      assert.equal(job.audioHead.slice(4, 8), 'ftyp', 'the upload is an MP4 audio file');
      const pending = JSON.parse(
        await page.evaluate((key) => localStorage.getItem(key), PENDING_KEY),
      );
      assert.deepEqual([pending.jobId, pending.offsetSeconds], [job.jobId, 0]);

      await panel().getByRole('button', { name: 'Voir le résultat' }).click();
      await review().getByText('2 réplique(s) à importer').waitFor();
      await review().getByLabel('Nom de la voix A').fill('Marie');
      await review().getByLabel('Nom de la voix A').press('Tab');
      await review().getByLabel('Importer Speaker B').uncheck();
      await review().getByText('1 réplique(s) à importer').waitFor();
      await review().getByLabel('Importer Speaker B').check();
      await review().getByRole('button', { name: 'Importer' }).click();
      await page.getByText('Transcription importée : 2 réplique(s).').waitFor();
      await panel().waitFor({ state: 'detached' });
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), PENDING_KEY), null);

      await save();
      const doc = saved();
      const byId = new Map(doc.roles.map((r) => [r.id, r]));
      assert.deepEqual(
        doc.phrases.map((p) => [byId.get(p.roleId).name, p.text, p.startTime, p.endTime]),
        [
          ['Marie', 'Tu viens ce soir ?', 0.2, 1.3],
          ['Speaker B', 'Oui, bien sûr.', 1.9, 2.9],
        ],
      );
      const marie = doc.roles.find((r) => r.name === 'Marie');
      assert.deepEqual(
        [marie.color, marie.font],
        ['#8b5cf6', 'Helvetica Neue, Helvetica, sans-serif'],
      );
      assert.equal(doc.metadata.transcriptionLanguage, 'fr');

      // One history step: undone at once, then redone.
      const rows = page.locator('[data-phrase-row]');
      await page.keyboard.press('Control+z');
      await rows.first().waitFor({ state: 'detached' });
      await page.keyboard.press('Control+y');
      await rows.nth(1).waitFor();
      await save();
    });

    test('a job left running is followed again after a reload, then merged voices import as one role', async () => {
      await cloud.control('POST', 'transcriptions/config', { auto: false });
      // From the Audio tab's row of the video's track.
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Audio' })
        .click();
      await page
        .getByRole('region', { name: 'Audio' })
        .getByRole('button', { name: /^Transcrire / })
        .first()
        .click();
      assert.equal(
        await launchDialog().getByLabel('Piste à transcrire').inputValue(),
        'embedded:0',
      );
      await launchDialog().getByRole('button', { name: 'Transcrire' }).click();
      await panel().getByRole('heading', { name: 'Transcription en attente' }).waitFor();
      await page
        .locator('[data-status-id="tr"]', { hasText: 'Transcription en attente' })
        .waitFor();
      const job = (await jobs()).at(-1);

      await page.reload();
      const library = page.getByRole('heading', { name: 'Bibliothèque de projets' });
      await library
        .or(page.getByRole('region', { name: 'Bande rythmo' }))
        .first()
        .waitFor();
      if (await library.isVisible()) {
        const row = page.locator('[data-project-id]').filter({ hasText: 'Dialogue' });
        await row.getByRole('button', { name: 'Dialogue' }).click();
      }
      await panel().getByRole('heading', { name: 'Transcription en attente' }).waitFor();

      // Its live channel carries the next stages.
      await cloud.control('POST', `transcriptions/${job.jobId}`, {
        status: 'transcribing',
        progress: 40,
      });
      await panel().getByRole('heading', { name: 'Transcription en cours' }).waitFor();
      await cloud.control('POST', `transcriptions/${job.jobId}`, {
        status: 'done',
        progress: 100,
      });
      await panel().getByRole('heading', { name: 'Transcription terminée' }).waitFor();
      const socket = await cloud.requests({ method: 'WS', path: `${job.jobId}/stream$` });
      assert.ok(
        socket.some((r) => r.status === 101),
        'followed through its live channel',
      );

      await panel().getByRole('button', { name: 'Voir le résultat' }).click();
      await review()
        .getByLabel('Fusionner une autre voix ici : Speaker A')
        .selectOption({ label: 'Speaker B' });
      await review().getByRole('button', { name: 'Séparer' }).waitFor();
      await review().getByLabel('Rôle de la voix A').selectOption({ label: 'Marie' });
      await review().getByRole('button', { name: 'Importer' }).click();
      await page.getByText('Transcription importée : 2 réplique(s).').waitFor();
      await save();
      const doc = saved();
      assert.equal(doc.roles.filter((r) => r.name === 'Marie').length, 1, 'no role added');
      const marie = doc.roles.find((r) => r.name === 'Marie');
      assert.deepEqual(
        doc.phrases.filter((p) => p.roleId === marie.id).map((p) => p.text),
        ['Tu viens ce soir ?', 'Tu viens ce soir ?', 'Oui, bien sûr.'],
      );
      await cloud.control('POST', 'transcriptions/config', { auto: true });
    });

    test('refusals and failures of the service reach the user in French', async () => {
      const refusals = [
        { status: 413, text: 'Fichier audio trop volumineux (max 500 Mo).' },
        { status: 401, text: 'Session expirée, reconnecte-toi.' },
        {
          status: 503,
          text: 'Service temporairement indisponible. Réessaye dans quelques instants.',
        },
      ];
      await openLaunchDialog();
      for (const { status, text } of refusals) {
        await cloud.control('POST', 'fail', {
          method: 'POST',
          path: '^/api/v1/transcriptions$',
          status,
        });
        await launchDialog().getByRole('button', { name: 'Transcrire' }).click();
        await launchDialog().getByRole('alert').getByText(text).waitFor();
      }

      // Another job of the account runs: it can be cancelled from the dialog.
      await cloud.control('POST', 'transcriptions/config', { auto: false });
      await cloud.control('POST', 'fail', {
        method: 'POST',
        path: '^/api/v1/transcriptions$',
        status: 409,
        body: { code: 'job_in_progress', activeJobId: 'job-ailleurs' },
      });
      await launchDialog().getByRole('button', { name: 'Transcrire' }).click();
      await launchDialog()
        .getByText('Annulez-la pour en lancer une nouvelle.', { exact: false })
        .waitFor();
      const cancelOther = launchDialog().getByRole('button', {
        name: 'Annuler la transcription en cours',
      });
      await cancelOther.click();
      await cancelOther.waitFor({ state: 'detached' });
      const deletes = await cloud.requests({ method: 'DELETE', path: 'job-ailleurs$' });
      assert.equal(deletes.length, 1);

      // A job cancelled from the panel, after a confirmation.
      await launchDialog().getByRole('button', { name: 'Transcrire' }).click();
      await panel().getByRole('heading', { name: 'Transcription en attente' }).waitFor();
      const waiting = (await jobs()).at(-1);
      await panel().getByRole('button', { name: 'Réduire' }).click();
      await panel().getByRole('button', { name: 'Annuler' }).waitFor({ state: 'detached' });
      await panel().getByRole('button', { name: 'Agrandir' }).click();
      await panel().getByRole('button', { name: 'Annuler' }).click();
      await panel().getByRole('button', { name: 'Oui, annuler' }).click();
      await panel().waitFor({ state: 'detached' });
      assert.equal((await jobs()).at(-1).status, 'canceled');
      assert.equal(waiting.jobId, (await jobs()).at(-1).jobId);
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), PENDING_KEY), null);

      // A job that fails on the service.
      await cloud.control('POST', 'transcriptions/config', {
        auto: true,
        failWith: { code: 'transcription_failed', message: 'No speech detected in audio' },
      });
      await openLaunchDialog();
      await launchDialog().getByRole('button', { name: 'Transcrire' }).click();
      await panel().getByRole('heading', { name: 'Échec de la transcription' }).waitFor();
      await panel()
        .getByText('Aucune parole exploitable n’a été détectée.', { exact: false })
        .waitFor();
      await panel().getByRole('button', { name: 'Détails de l’erreur' }).click();
      await panel().getByText('transcription_failed : No speech detected in audio').waitFor();
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), PENDING_KEY), null);
      await panel().getByRole('button', { name: 'Fermer' }).click();
      await panel().waitFor({ state: 'detached' });
      await cloud.control('POST', 'transcriptions/config', { failWith: null });
    });
  },
);
