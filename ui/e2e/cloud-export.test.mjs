// End to end: a cloud project whose video exists only online is exported all the same. The
// project goes to the cloud stand-in with its media bundle and its video file leaves this
// machine. A video export from the editor asks for the media's source: the online version is
// downloaded into one local file, exported from, then removed; a located original is exported
// from and remembered, so that the next export does not ask. Needs the native build with the
// test hooks (VELMIRAN_BIN), /usr/bin/chromium, ffmpeg and python3.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { startSignedIn, tileMenu } from './cloud-support.mjs';
import { createDubbingProject, makeDubbingMedia } from './dubbing-project.mjs';
import { bin, cleanUp, ffmpegMissing, invokeIn, launchChromium } from './support.mjs';

const SECONDS = 4;

/** Every file under `folder` whose name ends with `suffix`. */
function filesEndingWith(folder, suffix) {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith(suffix))
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

function streamsOf(file) {
  // prettier-ignore
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries',
    'stream=codec_type:format=duration', '-of', 'json', file]);
  return JSON.parse(out.toString());
}

describe(
  'exporting a cloud project whose media is only online',
  { timeout: 240_000, skip: ffmpegMissing('the test makes its video with it') },
  () => {
    let cloud;
    let browser;
    let studio;
    let bearer;

    before(async () => {
      if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
      cloud = await launchCloud();
      // No collaboration room: whole documents are saved.
      await cloud.control('POST', 'fail', { method: 'WS', path: '/room$', status: 503, times: -1 });
      ({ bearer } = await cloud.control('POST', 'users', {
        id: 'u-alice',
        name: 'Alice Martin',
        email: 'alice@example.test',
      }));
      browser = await launchChromium();
      studio = await startSignedIn(browser, cloud, {
        prefix: 'velmiran-cloud-export-',
        userId: 'u-alice',
        name: 'Alice Martin',
      });
    });

    after(() =>
      cleanUp(
        () => browser?.close(),
        () => studio?.stop(),
        () => cloud?.stop(),
      ),
    );

    /** The service's media status of `projectId`, as the owner reads it. */
    async function mediaStatus(projectId) {
      const response = await fetch(`${cloud.origin}/api/v1/projects/${projectId}/media`, {
        headers: { Authorization: `Bearer ${bearer}` },
      });
      return (await response.json()).status;
    }

    test('the online version or a located original, remembered for the next exports', async () => {
      const { page, fresh } = studio;
      const ready = await invokeIn(page, 'ffmpeg_ensure_ready');
      assert.ok(ready.ok, JSON.stringify(ready.value));
      const media = makeDubbingMedia(fresh.home, SECONDS);
      await createDubbingProject(page, {
        appData: fresh.appData,
        userFile: path.join(fresh.home, 'Doublage.zezera'),
        phrases: [{ id: 'p1', startTime: 1, endTime: 3, text: 'En ligne.', roleId: 'r1' }],
        video: media.video,
        seconds: SECONDS,
      });
      const card = page.locator('[data-project-id]').filter({ hasText: 'Doublage' });
      const projectId = await card.first().getAttribute('data-project-id');

      // What the page says of the bundle's preparation, for a bundle that never gets online.
      const mediaNotes = [];
      page.on('console', (message) => {
        if (/\[cloud-(media|private-sync)\]/.test(message.text())) mediaNotes.push(message.text());
      });
      await tileMenu(page, 'Doublage', 'Mettre dans le cloud');
      await page.getByText('Projet mis dans le cloud.', { exact: true }).first().waitFor();
      for (let tries = 0, status; (status = await mediaStatus(projectId)) !== 'ready'; tries++) {
        assert.ok(
          tries < 600,
          `the media bundle never became ready online (${status})\n${mediaNotes.join('\n')}`,
        );
        await sleep(100);
      }
      rmSync(media.video);

      await card.getByRole('button', { name: 'Doublage' }).first().click();
      await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
      // No sound server here: the output's warning, shown again whenever the player reopens
      // (after each export), is dismissed whenever it stands in the way.
      const noDevice = page.getByRole('dialog', { name: 'Appareil audio déconnecté' });
      await page.addLocatorHandler(noDevice, () =>
        noDevice.getByRole('button', { name: 'Fermer', exact: true }).click(),
      );
      const downloads = path.join(fresh.env.XDG_CACHE_HOME, 'app.velmiran', 'cloud-export');
      const onlineReads = async () =>
        (await cloud.requests({ method: 'GET', path: 'output_video' })).length;

      // Nothing of the video here: "Source du média" asks, the online version is downloaded.
      // Escape closes the question alone and gives up this export; the next one runs whole.
      const closed = await startExport(page);
      await page.keyboard.press('Escape');
      await closed.waitFor({ state: 'detached' });
      const sourceDialog = await startExport(page);
      await sourceDialog.getByText('Qualité limitée à la version en ligne (720p)').waitFor();
      await sourceDialog.getByRole('button', { name: 'Utiliser la version en ligne' }).click();
      await finishedExport(page, fresh.home);
      assert.ok((await onlineReads()) > 0, 'the online picture was never read');
      assert.deepEqual(existsSync(downloads) ? readdirSync(downloads) : [], []);

      // The original located instead, from the file chooser: it is remembered for the project.
      const originals = path.join(fresh.home, 'Originaux');
      mkdirSync(originals);
      const original = makeDubbingMedia(originals, SECONDS).video;
      await page.route(
        (url) => url.pathname.endsWith('/ipc/plugin%3Adialog%7Copen'),
        (route) =>
          route.fulfill({ contentType: 'application/json', body: JSON.stringify(original) }),
      );
      const readsBefore = await onlineReads();
      const again = await startExport(page);
      await again.getByRole('button', { name: 'Localiser le fichier original…' }).click();
      await page.getByText('Fichier original mémorisé pour ce projet').first().waitFor();
      await finishedExport(page, fresh.home);

      // The next export takes the remembered original without asking: a dialog would hold it.
      await startExport(page, { asks: false });
      await finishedExport(page, fresh.home);
      await page.getByRole('dialog', { name: 'Source du média' }).waitFor({ state: 'detached' });
      assert.equal(await onlineReads(), readsBefore, 'the original exports read the online video');
      assert.deepEqual(studio.errors, []);
    });

    /** Opens the export screen and starts a 720p video export; the source dialog when asked. */
    async function startExport(page, { asks = true } = {}) {
      // The sound warning's dismissal may close the menu: it is opened again until the item
      // is clicked.
      const menu = page
        .getByRole('menuitem', { name: 'Fichier' })
        .or(page.getByRole('button', { name: 'Fichier' }))
        .first();
      const item = page.getByRole('menuitem', { name: 'Exporter…' });
      for (const deadline = Date.now() + 60_000; ;) {
        if (!(await item.isVisible())) await menu.click();
        const clicked = await item.click({ timeout: 5_000 }).then(
          () => true,
          () => false,
        );
        if (clicked) break;
        assert.ok(Date.now() < deadline, 'the Fichier menu never let "Exporter…" be clicked');
      }
      const screen = page.getByRole('dialog', { name: 'Export', exact: true });
      await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
      await screen.getByLabel('720p · Léger').check();
      await screen.getByRole('button', { name: 'Exporter la vidéo' }).click();
      if (!asks) return null;
      const dialog = page.getByRole('dialog', { name: 'Source du média' });
      await dialog.waitFor({ timeout: 30_000 });
      return dialog;
    }

    /** Waits for the export's end, checks its file, removes it and goes back to the project. */
    async function finishedExport(page, home) {
      const overlay = page.getByRole('dialog', { name: 'Export vidéo', exact: true });
      await overlay
        .getByRole('heading', { name: 'Export vidéo terminé' })
        .waitFor({ timeout: 120_000 });
      const files = filesEndingWith(home, '.mp4').filter(
        (file) =>
          !file.includes(`${path.sep}.cache${path.sep}`) &&
          !file.includes(`${path.sep}Originaux${path.sep}`),
      );
      assert.equal(files.length, 1, `new exported files: ${files}`);
      const probe = streamsOf(files[0]);
      assert.deepEqual(probe.streams.map((s) => s.codec_type).sort(), ['audio', 'video']);
      assert.ok(Math.abs(Number(probe.format.duration) - SECONDS) < 0.5, probe.format.duration);
      // Every export writes the same name: the next one is told apart by this one's removal.
      rmSync(files[0]);
      await overlay.getByRole('button', { name: 'Retour au projet' }).click();
      await overlay.waitFor({ state: 'detached' });
    }
  },
);
