// End to end: a separation in a cloud project. The project goes to the cloud stand-in with its
// media bundle; its voices are then removed by the stand-in's separation from the Audio tab, and
// the owner's bundle is made again and sent with the new stems and the voice's waveform, so
// members hear them online and see the voice drawn on the band.
// Needs the native build with the test hooks (VELMIRAN_BIN), /usr/bin/chromium, ffmpeg and
// PulseAudio.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, renameSync } from 'node:fs';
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
      // With it goes the waveform of the voice, marked with the new bundle's key.
      const voicePut = await until(async () => {
        const puts = await cloud.requests({
          method: 'PUT',
          path: `^/api/v1/projects/${projectId}/media/waveform$`,
        });
        return puts.find((put) => put.query.kind === 'voice' && put.status < 300);
      }, 60_000);
      assert.equal(voicePut.query.shareMediaKey, second.shareMediaKey);

      // Opened where its video is not, the band's "Voix" waveform is the one put online. Saved
      // first: opening a cloud project takes the service's document, stems and all.
      await until(async () => {
        await page.keyboard.press('Control+s');
        await sleep(500);
        const stored = await cloud.control('GET', `projects/${projectId}`);
        return stored.document.audio.stems.some((stem) => stem.kind === 'voice');
      }, 30_000);
      await toLibraryDiscarding(page);
      renameSync(media.video, `${media.video}.ailleurs`);
      await open();
      await page.getByRole('button', { name: 'Voix', exact: true }).click();
      const cached = await until(async () => {
        const info = await invokeIn(page, 'get_waveform_cache_info', { projectId, kind: 'voice' });
        return info.value?.sourcePath === `cloud-voice:${second.shareMediaKey}` && info.value;
      }, 30_000);
      assert.ok(cached.totalTiles > 0, JSON.stringify(cached));
      await page.waitForFunction(
        () =>
          Number(
            document.querySelector('section[aria-label="Bande rythmo"]')?.dataset.waveformTiles,
          ) > 0,
      );
      assert.deepEqual(pageErrors, []);
    });
  },
);
