// End to end: a project created, saved, reopened and edited in the library and workspace served
// by the real program's browser bridge, then the program killed and restarted on the same
// folders, where the opening offers the unsaved work back.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
} from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  bin,
  exited,
  ffmpegMissing,
  freshHome,
  launchChromium,
  startBridge,
  startSoundServer,
  stopProcess,
} from './support.mjs';

// The workspace copies unsaved work to the working copy every 30 s.
const WORKING_COPY_TIMEOUT_MS = 45_000;

function readJson(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

/** Polls `read` until `check` accepts its value; fails with the last value after `timeoutMs`. */
async function eventually(read, check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = read();
      if (check(last)) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) assert.fail(`${what}: still ${JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

describe(
  'project session through the real program',
  { timeout: 240_000, skip: ffmpegMissing('the session test needs it to make its video') },
  () => {
    let fresh;
    let child;
    let browser;
    let page;
    const pageErrors = [];
    let video;
    let userFile;
    let projectId;
    /** The editor plays its project's sound: a private sound server stands for the card. */
    let sound;

    /** Starts the program on the test's folders and opens its library in a new page. */
    async function launch() {
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      const bridgeUrl = await started.address;
      page = await (await browser.newContext()).newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      await page.goto(bridgeUrl);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      return bridgeUrl;
    }

    const workingCopies = () => readdirSync(path.join(fresh.appData, 'projects'));
    const workingCopy = () => path.join(fresh.appData, 'projects', workingCopies()[0]);
    const lockFile = () => path.join(fresh.appData, 'zezera-session.lock');

    before(async () => {
      if (!existsSync(bin))
        throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
      fresh = freshHome('velmiran-session-');
      video = path.join(fresh.home, 'x.mp4');
      execFileSync('ffmpeg', [
        '-v',
        'error',
        '-f',
        'lavfi',
        '-i',
        'testsrc=size=64x64:rate=25',
        '-t',
        '1',
        video,
      ]);
      mkdirSync(path.join(fresh.home, 'Films'));
      userFile = path.join(fresh.home, 'Films', 'Essai.zezera');
      sound = await startSoundServer();
      browser = await launchChromium();
      await launch();
    });

    after(async () => {
      await browser?.close();
      if (child) await stopProcess(child);
      await sound?.stop();
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
    });

    test('creates a project from the library, saves it and reopens it from the list', async () => {
      await page.getByText('Aucun projet pour le moment').waitFor();
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      await page.getByLabel('Nom du projet').fill('Essai');
      await page.getByLabel('Vidéo').fill(video);
      await page.getByLabel('Emplacement').fill(path.join(fresh.home, 'Films', 'Essai'));
      await page.getByRole('button', { name: 'Créer le projet' }).click();

      await page.getByRole('heading', { name: 'Essai', level: 2 }).waitFor();
      projectId = /^\/zezera\/([^/]+)\/edit$/.exec(new URL(page.url()).pathname)?.[1];
      assert.ok(projectId, `workspace address: ${page.url()}`);
      const created = readJson(userFile);
      assert.equal(created.metadata.id, projectId);
      assert.equal(created.video.source.path, video);
      assert.deepEqual(readJson(workingCopy()), created);
      assert.ok(existsSync(lockFile()), 'the main page holds the session lock');

      await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
      await eventually(
        () => readJson(userFile).metadata.updatedAt,
        (updatedAt) => updatedAt !== created.metadata.updatedAt,
        10_000,
        'saved user file',
      );
      await page.getByRole('button', { name: 'Bibliothèque' }).click();
      const row = page.locator('[data-project-id]').filter({ hasText: 'Essai' });
      await row.getByText('1s', { exact: true }).waitFor();

      await row.getByRole('button', { name: 'Essai' }).click();
      await page.getByRole('heading', { name: 'Essai', level: 2 }).waitFor();
      assert.equal(new URL(page.url()).pathname, `/zezera/${projectId}/edit`);
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
    });

    test('a project file no one may write is kept: the save says why, the work stays unsaved', async () => {
      const saved = readFileSync(userFile, 'utf8');
      chmodSync(userFile, 0o444);
      try {
        await page.getByLabel('Nom dans le projet').fill('Essai protégé');
        await page.getByRole('button', { name: 'Renommer' }).click();
        await page.getByRole('heading', { name: 'Essai protégé', level: 2 }).waitFor();
        await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
        await page
          .getByText(
            `Enregistrement impossible : Le fichier est en lecture seule, il n'a pas été modifié : ${userFile}`,
          )
          .waitFor();
        await page.getByText('Modifications non enregistrées').waitFor();
        assert.equal(readFileSync(userFile, 'utf8'), saved, 'the file keeps its content');
        assert.equal(statSync(userFile).mode & 0o777, 0o444);
      } finally {
        chmodSync(userFile, 0o644);
      }
      // As it was for the next tests: the name back and saved.
      await page.getByLabel('Nom dans le projet').fill('Essai');
      await page.getByRole('button', { name: 'Renommer' }).click();
      await page.getByRole('heading', { name: 'Essai', level: 2 }).waitFor();
      await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
      assert.equal(readJson(userFile).metadata.name, 'Essai');
    });

    test('keeps unsaved work in the working copy and offers it back after a crash', async () => {
      await page.getByLabel('Nom dans le projet').fill('Essai récupéré');
      await page.getByRole('button', { name: 'Renommer' }).click();
      await page.getByRole('heading', { name: 'Essai récupéré', level: 2 }).waitFor();
      await page.getByText('Modifications non enregistrées').waitFor();

      await eventually(
        () => readJson(workingCopy()).metadata.name,
        (name) => name === 'Essai récupéré',
        WORKING_COPY_TIMEOUT_MS,
        'working copy name',
      );
      assert.equal(readJson(userFile).metadata.name, 'Essai');

      const crashed = exited(child);
      child.kill('SIGKILL');
      await crashed;
      await page.context().close();
      assert.ok(existsSync(lockFile()), 'a killed session leaves its lock behind');

      await launch();
      await page.getByRole('button', { name: 'Essai', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Récupération du projet « Essai »' });
      await dialog.waitFor().catch(async (err) => {
        const shown = page.locator('h1, h2, [role="dialog"], [role="alert"], [role="status"]');
        const times = { user: statSync(userFile).mtimeMs, copy: statSync(workingCopy()).mtimeMs };
        throw new Error(
          `${err.message}\nshown: ${JSON.stringify(await shown.allInnerTexts())}\n` +
            `modified: ${JSON.stringify(times)}`,
        );
      });
      await dialog.getByText('Une version plus récente de ce projet a été détectée.').waitFor();
      await dialog
        .getByText("Velmiran s'est fermé de manière inattendue lors de la session précédente.")
        .waitFor();
      await dialog.getByText('Dernière sauvegarde manuelle').waitFor();
      await dialog.getByText('Sauvegarde automatique').waitFor();

      await dialog.getByRole('button', { name: "Récupérer l'auto-backup" }).click();
      await page.getByRole('heading', { name: 'Essai récupéré', level: 2 }).waitFor();
      await page.getByText('Modifications non enregistrées').waitFor();
      assert.equal(await dialog.count(), 0);
      // The header's controls keep their places whatever the save state says.
      const controls = () =>
        Promise.all(
          ['Enregistrer', 'Bibliothèque', 'Renommer'].map((name) =>
            page.getByRole('button', { name, exact: true }).boundingBox(),
          ),
        );
      const unsaved = await controls();
      await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
      await page.getByText('Toutes les modifications sont enregistrées').waitFor();
      assert.deepEqual(await controls(), unsaved);

      const backups = path.join(fresh.appData, 'backups', projectId);
      const names = readdirSync(backups).map(
        (name) => readJson(path.join(backups, name)).metadata.name,
      );
      assert.ok(names.includes('Essai'), `the user's version is backed up: ${names}`);
    });

    test('the splash page leaves the main session lock alone', async () => {
      const held = readFileSync(lockFile(), 'utf8');
      // The same browser context: it holds the bridge's access from the library page.
      const splash = await page.context().newPage();
      splash.on('pageerror', (err) => pageErrors.push(err.message));
      await splash.goto(new URL('/splashscreen', page.url()).href);
      await splash
        .getByText(
          /Vérification de FFmpeg|Échec de l'installation de FFmpeg|Prêt|Le démarrage a échoué/,
        )
        .first()
        .waitFor();
      await splash.waitForTimeout(2000);
      await splash.close();
      assert.equal(readFileSync(lockFile(), 'utf8'), held);
      assert.deepEqual(pageErrors, []);
    });
  },
);
