// End to end: a cloud project whose video exists only online is exported all the same. The
// project goes to the cloud stand-in with its media bundle, its video file leaves this machine,
// and a video export from the editor downloads the online picture and sound into one local file,
// exports from it, then removes the download. Needs the native build with the test hooks
// (VELMIRAN_BIN), /usr/bin/chromium, ffmpeg and python3.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, rmSync } from 'node:fs';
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

    test('the online picture and sound are downloaded, exported, then removed', async () => {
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

      await tileMenu(page, 'Doublage', 'Mettre dans le cloud');
      await page.getByText('Projet mis dans le cloud.', { exact: true }).first().waitFor();
      for (let tries = 0; (await mediaStatus(projectId)) !== 'ready'; tries++) {
        assert.ok(tries < 600, 'the media bundle never became ready online');
        await sleep(100);
      }
      rmSync(media.video);

      await card.getByRole('button', { name: 'Doublage' }).first().click();
      await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
      // No sound server here: the output's warning is dismissed.
      await page
        .getByRole('dialog', { name: 'Appareil audio déconnecté' })
        .getByRole('button', { name: 'Fermer', exact: true })
        .click();
      await page
        .getByRole('menuitem', { name: 'Fichier' })
        .or(page.getByRole('button', { name: 'Fichier' }))
        .first()
        .click();
      await page.getByRole('menuitem', { name: 'Exporter…' }).click();
      const screen = page.getByRole('dialog', { name: 'Export', exact: true });
      await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
      await screen.getByLabel('720p · Léger').check();
      await screen.getByRole('button', { name: 'Exporter la vidéo' }).click();

      const overlay = page.getByRole('dialog', { name: 'Export vidéo', exact: true });
      await overlay.getByText('Téléchargement du média en ligne').waitFor();
      await overlay
        .getByRole('heading', { name: 'Export vidéo terminé' })
        .waitFor({ timeout: 120_000 });

      const exported = filesEndingWith(fresh.home, '.mp4').filter(
        (file) => !file.includes(`${path.sep}.cache${path.sep}`),
      );
      assert.equal(exported.length, 1, `exported files: ${exported}`);
      const probe = streamsOf(exported[0]);
      assert.deepEqual(probe.streams.map((s) => s.codec_type).sort(), ['audio', 'video']);
      assert.ok(Math.abs(Number(probe.format.duration) - SECONDS) < 0.5, probe.format.duration);
      const downloads = path.join(fresh.env.XDG_CACHE_HOME, 'app.velmiran', 'cloud-export');
      assert.deepEqual(existsSync(downloads) ? readdirSync(downloads) : [], []);
      assert.deepEqual(studio.errors, []);
    });
  },
);
