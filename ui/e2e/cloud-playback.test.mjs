// End to end: a cloud project whose video is not on this machine plays from the service. The
// project goes to the cloud stand-in with its media bundle, its video file leaves this machine,
// and opening it shows the online picture (the page's HLS requests carry the token) while the
// native engine plays the online sound, heard at the private sound server's output; the band
// draws the waveform its owner put online. An audio track imported meanwhile goes online with a
// new bundle, which the service takes a while to prepare: the project opened meanwhile waits for it
// and shows it once ready. Needs the
// native build with the test hooks (VELMIRAN_BIN), /usr/bin/chromium, ffmpeg and PulseAudio.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, renameSync, rmSync, utimesSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { startSignedIn, tileMenu } from './cloud-support.mjs';
import { createDubbingProject, makeDubbingMedia, RATE } from './dubbing-project.mjs';
import {
  bin,
  cleanUp,
  ffmpegMissing,
  invokeIn,
  launchChromium,
  projectRows,
  recordSink,
  startSoundServer,
  toLibraryDiscarding,
  until,
} from './support.mjs';

const SECONDS = 8;

/** Amplitude of one frequency in the first second heard after the first sound (Goertzel). */
function level(samples, hz) {
  const start = Math.max(
    0,
    samples.findIndex((x) => Math.abs(x) > 0.02),
  );
  const part = samples.subarray(start, Math.min(samples.length, start + RATE));
  const w = (2 * Math.PI * hz) / RATE;
  let [s1, s2] = [0, 0];
  for (const x of part) [s1, s2] = [x + 2 * Math.cos(w) * s1 - s2, s1];
  return (2 * Math.sqrt(s1 * s1 + s2 * s2 - 2 * Math.cos(w) * s1 * s2)) / part.length;
}

describe(
  'playing a cloud project whose media is only online',
  { timeout: 240_000, skip: ffmpegMissing('the test makes its video with it') },
  () => {
    let cloud;
    let sound;
    let browser;
    let studio;
    let bearer;
    let projectId;
    let media;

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
        prefix: 'velmiran-cloud-playback-',
        userId: 'u-alice',
        name: 'Alice Martin',
        env: sound.env,
      });
    });

    after(() =>
      cleanUp(
        () => browser?.close(),
        () => studio?.stop(),
        () => sound?.stop(),
        () => cloud?.stop(),
      ),
    );

    /** The service's media status of the project: `{ status, shareMediaKey }`. */
    async function mediaOnline() {
      const response = await fetch(`${cloud.origin}/api/v1/projects/${projectId}/media`, {
        headers: { Authorization: `Bearer ${bearer}` },
      });
      return response.json();
    }

    const card = () => studio.page.locator('[data-project-id]').filter({ hasText: 'Doublage' });

    async function openProject() {
      await card().getByRole('button', { name: 'Doublage' }).first().click();
      await studio.page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
    }

    test('the project goes to the cloud with its probed video and its media bundle', async () => {
      const { page, fresh } = studio;
      const ready = await invokeIn(page, 'ffmpeg_ensure_ready');
      assert.ok(ready.ok, JSON.stringify(ready.value));
      media = makeDubbingMedia(fresh.home, SECONDS);
      await createDubbingProject(page, {
        appData: fresh.appData,
        userFile: path.join(fresh.home, 'Doublage.zezera'),
        phrases: [{ id: 'p1', startTime: 1, endTime: 3, text: 'En ligne.', roleId: 'r1' }],
        video: media.video,
        seconds: SECONDS,
      });
      projectId = await card().first().getAttribute('data-project-id');
      // Opened once here, the video is probed and its tracks saved with the project.
      await openProject();
      const userFile = path.join(fresh.home, 'Doublage.zezera');
      await until(async () => {
        await page.keyboard.press('Control+s');
        await sleep(500);
        return JSON.parse(readFileSync(userFile, 'utf8')).video.videoInfo;
      }, 60_000);
      await toLibraryDiscarding(page);

      await tileMenu(page, 'Doublage', 'Mettre dans le cloud');
      await page.getByText('Projet mis dans le cloud.', { exact: true }).first().waitFor();
      for (let tries = 0; (await mediaOnline()).status !== 'ready'; tries++) {
        assert.ok(tries < 600, 'the media bundle never became ready online');
        await sleep(100);
      }
    });

    test("the owner's thumbnail made anew goes online with the bundle's key", async () => {
      const { page } = studio;
      const { shareMediaKey } = await mediaOnline();
      await cloud.control('DELETE', 'requests');
      // The video changed on disk since its thumbnail was made: opening makes the picture again.
      const now = new Date();
      utimesSync(media.video, now, now);
      await openProject();
      const thumbnailPut = `^/api/v1/projects/${projectId}/media/thumbnail$`;
      const sent = await until(async () => {
        const puts = await cloud.requests({ method: 'PUT', path: thumbnailPut });
        return puts.find((put) => put.status < 300);
      }, 30_000);
      assert.equal(sent.query.shareMediaKey, shareMediaKey);
      await toLibraryDiscarding(page);
    });

    test('the owner puts a lost waveform back, and an imported audio track goes online in a new bundle', async () => {
      const { page, fresh } = studio;
      const first = await mediaOnline();
      const track = path.join(fresh.home, 'ambiance.wav');
      // prettier-ignore
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=550:d=${SECONDS}`,
        '-ac', '2', '-y', track]);
      const chooser = (url) => url.pathname.endsWith('/ipc/plugin%3Adialog%7Copen');
      await page.route(chooser, (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify(track) }),
      );
      // A service that lost the waveform gets it again from the owner opening the project.
      await cloud.control('DELETE', 'requests');
      await cloud.control('DELETE', `media/${projectId}/waveform`);
      await openProject();
      const waveformPuts = `^/api/v1/projects/${projectId}/media/waveform$`;
      const sent = await until(async () => {
        const puts = await cloud.requests({ method: 'PUT', path: waveformPuts });
        return puts.find((put) => put.status < 300);
      }, 30_000);
      assert.equal(sent.query.shareMediaKey, first.shareMediaKey);
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Audio' })
        .click();
      // The service takes its time preparing the new bundle: until the next test lets it be ready.
      await cloud.control('POST', 'media-preparation', { preparationMs: 600_000 });
      // The store answers the bundle's upload late, so the status bar shows it going up.
      await cloud.control('POST', 'fail', { method: 'PUT', path: '^/__objects/', delayMs: 4000 });
      await page.getByRole('button', { name: 'Importer une piste…' }).click();
      await page.getByText('Piste audio importée : ambiance.wav').first().waitFor();
      await page.unroute(chooser);
      const chip = page.locator('footer.status-bar [data-status-id="cloud-media"]');
      // " · " before the percentage when it is the bar's only item; a chip among others.
      const sending = /^Envoi des médias(?: ·)?\s*\d{1,3} %$/;
      await chip.filter({ hasText: sending }).waitFor({ timeout: 120_000 });
      await chip.waitFor({ state: 'detached', timeout: 60_000 });
      const next = await until(async () => {
        const online = await mediaOnline();
        return (
          online.status === 'preparing' && online.shareMediaKey !== first.shareMediaKey && online
        );
      }, 120_000);
      await cloud.control('POST', 'media-preparation', { preparationMs: 0 });
      const master = await fetch(
        `${cloud.origin}/api/v1/projects/${projectId}/media/proxy/${next.shareMediaKey}/master.m3u8`,
        { headers: { Authorization: `Bearer ${bearer}` } },
      );
      assert.match(await master.text(), /output_stem_[A-Za-z0-9_-]+\.m3u8/);
      await toLibraryDiscarding(page);
      renameSync(media.video, `${media.video}.ailleurs`);
    });

    test('opened while the service prepares its bundle, the project waits for it and then shows it', async () => {
      const { page } = studio;
      await cloud.control('DELETE', 'requests');
      await openProject();
      await page
        .getByText('Version en ligne en préparation : réessayez dans quelques instants.')
        .waitFor();
      const activity = page.locator('[data-status-id="native-cloud-audio"]');
      await activity.getByText('Préparation de l’audio en ligne').waitFor();
      const statusAsks = () =>
        cloud.requests({ method: 'GET', path: `^/api/v1/projects/${projectId}/media$` });
      // The page looks again by itself: no room tells it here, and it is not reopened.
      await until(async () => (await statusAsks()).length >= 2, 30_000);
      assert.equal((await mediaOnline()).status, 'preparing');
      await cloud.control('POST', `media/${projectId}`, { status: 'ready' });
      const picture = await until(async () => {
        const shown = await page
          .locator('video')
          .evaluate((video) => ({ ready: video.readyState, width: video.videoWidth }));
        return shown.ready >= 2 && shown.width === 320 && shown;
      }, 60_000);
      assert.ok(picture, 'the bundle never showed once ready');
      await activity.waitFor({ state: 'detached', timeout: 30_000 });
      await toLibraryDiscarding(page);
    });

    test('opened without its file, the picture and the sound come from the service', async () => {
      const { page } = studio;
      await cloud.control('DELETE', 'requests');
      await openProject();
      const picture = await until(async () => {
        const shown = await page
          .locator('video')
          .evaluate((video) => ({ ready: video.readyState, width: video.videoWidth }));
        return shown.ready >= 2 && shown.width === 320 && shown;
      }, 30_000);
      assert.ok(picture, 'the online picture never showed');

      const requests = await cloud.requests({ method: 'GET', path: '/media/proxy/' });
      const fromPage = requests.filter((r) => r.headers.origin);
      const names = (list) => new Set(list.map((r) => r.path.split('/').pop()));
      assert.ok(names(fromPage).has('master.m3u8'), [...names(requests)].join(', '));
      assert.ok(names(fromPage).has('output_video.m3u8'), [...names(fromPage)].join(', '));
      for (const request of fromPage) {
        assert.match(request.headers.authorization ?? '', /^Bearer <\d+>$/, request.path);
        assert.equal(request.status < 400, true, `${request.path}: ${request.status}`);
      }

      // The band draws the waveform its owner put online.
      await page.waitForFunction(
        () =>
          Number(
            document.querySelector('section[aria-label="Bande rythmo"]')?.dataset.waveformTiles,
          ) > 0,
      );
      const cached = await invokeIn(page, 'get_waveform_cache_info', { projectId });
      assert.match(cached.value?.sourcePath ?? '', /^cloud:[A-Za-z0-9_-]+$/);

      const recording = recordSink(sound.env, 'nullA');
      await page.getByRole('button', { name: 'Lecture', exact: true }).first().click();
      await recording.heard(2, { threshold: 0.02, timeout: 15_000 });
      await page.getByRole('button', { name: 'Pause', exact: true }).first().click();
      const samples = await recording.stop();
      const heard = samples.filter((x) => Math.abs(x) > 0.02).length / RATE;
      assert.ok(heard > 1, `only ${heard.toFixed(2)} s of the online sound was heard`);
      // The native engine read the film's sound rendition through its relay, not the page.
      const online = await cloud.requests({ method: 'GET', path: '/output_emb_' });
      assert.ok(
        online.some((r) => !r.headers.origin),
        online.map((r) => r.path).join(', '),
      );
      assert.deepEqual(studio.errors, []);
    });

    test("with its video here but an imported track's file gone, the track plays from the service", async () => {
      const { page, fresh } = studio;
      await toLibraryDiscarding(page);
      renameSync(`${media.video}.ailleurs`, media.video);
      const track = path.join(fresh.home, 'musique.wav');
      // prettier-ignore
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=550:d=${SECONDS}`,
        '-ac', '2', '-y', track]);
      const chooser = (url) => url.pathname.endsWith('/ipc/plugin%3Adialog%7Copen');
      await page.route(chooser, (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify(track) }),
      );
      const before = await mediaOnline();
      await openProject();
      await page
        .getByRole('navigation', { name: 'Panneaux' })
        .getByRole('button', { name: 'Audio' })
        .click();
      await page.getByRole('button', { name: 'Importer une piste…' }).click();
      await page.getByText('Piste audio importée : musique.wav').first().waitFor();
      await page.unroute(chooser);
      await page
        .getByRole('region', { name: 'Audio' })
        .getByRole('radio', { name: 'musique.wav' })
        .check();
      // Saved with the editor's shortcut, the track's radio no longer focused.
      await page.evaluate(() => document.activeElement?.blur());
      const [, , row] = projectRows(fresh.env).find(([id]) => id === projectId);
      const file = row.replace(/^\$APPDATA/, fresh.appData);
      const saved = await until(async () => {
        await page.keyboard.press('Control+s');
        await sleep(500);
        const document = JSON.parse(readFileSync(file, 'utf8'));
        const [entry] = document.audio.activeMix.entries;
        return entry?.source.kind === 'stem' && document;
      }, 30_000);
      const stemId = saved.audio.activeMix.entries[0].source.stemId;
      const stem = saved.audio.stems.find((each) => each.id === stemId);
      // Its new bundle, with the track, is online.
      await until(async () => {
        const online = await mediaOnline();
        if (online.status !== 'ready' || online.shareMediaKey === before.shareMediaKey)
          return false;
        const master = await fetch(
          `${cloud.origin}/api/v1/projects/${projectId}/media/proxy/${online.shareMediaKey}/master.m3u8`,
          { headers: { Authorization: `Bearer ${bearer}` } },
        );
        return (await master.text()).includes(`output_stem_${stemId}.m3u8`);
      }, 120_000);
      await toLibraryDiscarding(page);
      rmSync(stem.filePath);

      await cloud.control('DELETE', 'requests');
      await openProject();
      // The native engine reads the track's rendition from the bundle through its relay.
      const rendition = `/media/proxy/[A-Za-z0-9_-]+/output_stem_${stemId}\\.m3u8$`;
      await until(async () => {
        const asked = await cloud.requests({ method: 'GET', path: rendition });
        return asked.some((request) => !request.headers.origin && request.status < 400);
      }, 60_000);
      const recording = recordSink(sound.env, 'nullA');
      await page.getByRole('button', { name: 'Lecture', exact: true }).first().click();
      await recording.heard(2, { threshold: 0.02, timeout: 15_000 });
      await page.getByRole('button', { name: 'Pause', exact: true }).first().click();
      const samples = await recording.stop();
      // The track (550 Hz) is heard, not the film's own sound (220 Hz) in its place.
      const music = level(samples, 550);
      const film = level(samples, 220);
      assert.ok(music > 0.02 && music > film * 5, JSON.stringify({ music, film }));
      const fallback = page.getByText(/^Piste séparée .* la piste embarquée de la vidéo est lue/);
      assert.equal(await fallback.count(), 0);
      assert.deepEqual(studio.errors, []);
    });
  },
);
