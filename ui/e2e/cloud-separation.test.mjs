// End to end: a separation in a cloud project. The project goes to the cloud stand-in with its
// media bundle; its voices are then removed by the stand-in's separation from the Audio tab, and
// the owner's bundle is made again and sent with the new stems, so members hear them online.
// Needs the native build with the test hooks (VELMIRAN_BIN), /usr/bin/chromium, ffmpeg and
// PulseAudio.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { startSignedIn, tileMenu } from './cloud-support.mjs';
import { createDubbingProject, makeDubbingMedia } from './dubbing-project.mjs';
import {
  bin,
  cleanUp,
  ffmpegMissing,
  invokeIn,
  launchChromium,
  startSoundServer,
  toLibraryDiscarding,
  until,
} from './support.mjs';

const SECONDS = 6;

describe(
  'voice removal in a cloud project',
  { timeout: 240_000, skip: ffmpegMissing('the test makes its video with it') },
  () => {
    let cloud;
    let sound;
    let browser;
    let studio;
    let bearer;
    const pageErrors = [];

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
      sound = await startSoundServer();
      browser = await launchChromium();
      studio = await startSignedIn(browser, cloud, {
        prefix: 'velmiran-cloud-separation-',
        userId: 'u-alice',
        name: 'Alice Martin',
        env: sound.env,
      });
      studio.page.on('pageerror', (err) => pageErrors.push(err.message));
    });

    after(() =>
      cleanUp(
        () => browser?.close(),
        () => studio?.stop(),
        () => sound?.stop(),
        () => cloud?.stop(),
      ),
    );

    test('the stems of a separation go online with a new media bundle', async () => {
      const { page, fresh } = studio;
      const ready = await invokeIn(page, 'ffmpeg_ensure_ready');
      assert.ok(ready.ok, JSON.stringify(ready.value));
      const media = makeDubbingMedia(fresh.home, SECONDS);
      const userFile = path.join(fresh.home, 'Doublage.zezera');
      await createDubbingProject(page, {
        appData: fresh.appData,
        userFile,
        phrases: [{ id: 'p1', startTime: 1, endTime: 3, text: 'En ligne.', roleId: 'r1' }],
        video: media.video,
        seconds: SECONDS,
      });
      const card = () => page.locator('[data-project-id]').filter({ hasText: 'Doublage' });
      const projectId = await card().first().getAttribute('data-project-id');
      const open = async () => {
        await card().getByRole('button', { name: 'Doublage' }).first().click();
        await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
      };
      // Opened once here, the video is probed and its tracks saved with the project.
      await open();
      await until(async () => {
        await page.keyboard.press('Control+s');
        await sleep(500);
        return JSON.parse(readFileSync(userFile, 'utf8')).video.videoInfo;
      }, 60_000);
      await toLibraryDiscarding(page);

      const online = async () => {
        const response = await fetch(`${cloud.origin}/api/v1/projects/${projectId}/media`, {
          headers: { Authorization: `Bearer ${bearer}` },
        });
        return response.json();
      };
      const readyOnline = async (unlike) => {
        for (let tries = 0; ; tries++) {
          const status = await online();
          if (status.status === 'ready' && status.shareMediaKey !== unlike) return status;
          assert.ok(tries < 900, `the media bundle never became ready: ${JSON.stringify(status)}`);
          await sleep(100);
        }
      };
      await tileMenu(page, 'Doublage', 'Mettre dans le cloud');
      await page.getByText('Projet mis dans le cloud.', { exact: true }).first().waitFor();
      const first = await readyOnline(null);

      await open();
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Audio' })
        .click();
      const panel = page.getByRole('region', { name: 'Audio' });
      await panel.getByRole('button', { name: 'Supprimer les voix…' }).click();
      await page
        .getByRole('dialog', { name: 'Suppression des voix' })
        .getByRole('button', { name: 'Lancer' })
        .click();
      const job = panel.getByRole('region', { name: 'Suppression des voix' });
      await job.getByText('Terminé').waitFor({ timeout: 60_000 });

      // The owner's bundle is made again with the stems and replaces the first one online.
      const second = await readyOnline(first.shareMediaKey);
      assert.notEqual(second.shareMediaKey, first.shareMediaKey);
      assert.deepEqual(pageErrors, []);
    });
  },
);
