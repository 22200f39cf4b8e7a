// End to end: publishing a presentation link of a range of the band, rendered through the video
// export, against the cloud stand-in (testing/cloud) through the real program's browser bridge in
// headless Chromium. The stand-in keeps the uploaded video and what the upload says of it.
// Needs the native build with the test hooks (VELMIRAN_BIN), /usr/bin/chromium, ffmpeg and
// pulseaudio.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import {
  ffmpegMissing,
  freshHome,
  holdExportFfmpeg,
  signalExportFfmpeg,
  startStudio,
} from './support.mjs';
import {
  installBrowser,
  refuseLiveSockets,
  signInFromLibrary,
  tileMenu,
} from './cloud-support.mjs';
import { createDubbingProject, makeDubbingMedia } from './dubbing-project.mjs';

const SECONDS = 4;
const PHRASES = [
  { id: 'p1', startTime: 0.5, endTime: 1.8, text: 'On y va', roleId: 'r1' },
  { id: 'p2', startTime: 2, endTime: 3.5, text: 'Attends-moi', roleId: 'r2' },
];

describe(
  'publishing a presentation link of a scope',
  { timeout: 180_000, skip: ffmpegMissing('the film and the checks use it') },
  () => {
    let cloud;
    let fresh;
    let stop;
    let page;
    let temp;
    const projectId = () => /\/zezera\/([^/]+)\//.exec(page.url())[1];

    before(async () => {
      cloud = await launchCloud();
      await refuseLiveSockets(cloud);
      await cloud.control('POST', 'users', {
        id: 'u-alice',
        name: 'Alice Martin',
        email: 'alice@example.test',
      });
      await cloud.control('POST', 'browser-user', { userId: 'u-alice' });
      fresh = freshHome('velmiran-share-');
      temp = path.join(fresh.home, 'tmp');
      mkdirSync(temp);
      Object.assign(fresh.env, {
        VELMIRAN_CLOUD_ORIGIN: cloud.origin,
        VELMIRAN_TEST_COMMANDS: '1',
        TMPDIR: temp,
      });
      const bridgeFile = path.join(fresh.home, 'bridge-address');
      installBrowser(fresh, bridgeFile);
      const media = makeDubbingMedia(fresh.home, SECONDS);
      let address;
      ({ page, stop, address } = await startStudio(fresh, {
        context: { viewport: { width: 1400, height: 900 } },
      }));
      writeFileSync(bridgeFile, address);
      await createDubbingProject(page, {
        appData: fresh.appData,
        userFile: path.join(fresh.home, 'Doublage.zezera'),
        phrases: PHRASES,
        video: media.video,
        seconds: SECONDS,
      });
      await signInFromLibrary(page, 'Alice Martin');
      await tileMenu(page, 'Doublage', 'Mettre dans le cloud');
      await page.getByText('Projet mis dans le cloud.', { exact: true }).first().waitFor();
      await page.getByRole('button', { name: 'Doublage', exact: true }).first().click();
      await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
      // Links render with the last used export options: the lightest picture keeps this quick.
      const screen = await openExportScreen();
      await screen.getByLabel('720p · Léger').check();
      await screen.getByRole('button', { name: /^Retour au projet/ }).click();
      await screen.waitFor({ state: 'detached' });
    });

    async function openExportScreen() {
      await page.getByRole('button', { name: 'Fichier' }).first().click();
      await page.getByRole('menuitem', { name: 'Exporter…' }).click();
      const screen = page.getByRole('dialog', { name: 'Export', exact: true });
      await screen.getByRole('button', { name: 'Vidéo', exact: true }).click();
      return screen;
    }

    after(async () => {
      await stop?.();
      await cloud?.stop();
    });

    test('a range is rendered, the link created with its label, and the video uploaded', async () => {
      const dialog = page.getByRole('dialog', { name: 'Liens de présentation' });
      // Opened from the menu, the dialog takes the keys: Escape closes it.
      await page
        .getByRole('navigation', { name: 'Menus' })
        .getByRole('button', { name: 'Fichier', exact: true })
        .click();
      await page.getByRole('menuitem', { name: 'Publier un lien de présentation…' }).click();
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });

      await page.getByRole('button', { name: 'Liens de présentation…' }).click();
      const publish = dialog.getByRole('button', { name: 'Publier le lien' });
      await dialog.getByRole('radio', { name: 'Une plage' }).check();
      await dialog.getByLabel('Début').fill('00:00:01:00');
      await dialog.getByLabel('Fin').fill('00:00:00:10');
      await dialog
        .getByLabel("J'ai lu et j'accepte que ces liens donnent accès en lecture seule")
        .check();
      assert.equal(await publish.isDisabled(), true, 'an end before the start is no scope');
      await dialog.getByLabel('Fin').fill('00:00:03:00');
      await publish.click();
      // The render goes to a folder of the user's private temporary folder, none in the shared one.
      const renders = (folder) =>
        readdirSync(folder).filter((name) => /^velmiran-(share|chunks)-/.test(name));
      await holdExportFfmpeg(fresh.home);
      // The studio's own private folder: its user id and a random name.
      const owned = readdirSync(temp).filter((name) =>
        name.startsWith(`velmiran-${process.getuid()}-`),
      );
      assert.equal(owned.length, 1, `one private folder: ${owned}`);
      const own = path.join(temp, owned[0]);
      assert.deepEqual([renders(temp), renders(own).length], [[], 1]);
      signalExportFfmpeg(fresh.home, 'CONT');
      await page.getByText('Lien publié.', { exact: true }).first().waitFor({ timeout: 90_000 });

      const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-alice' });
      const { shares } = await fetch(`${cloud.origin}/api/v1/shares`, {
        headers: { Authorization: `Bearer ${bearer}` },
      }).then((answer) => answer.json());
      assert.equal(shares.length, 1);
      assert.deepEqual(shares[0].scope, { kind: 'range', startSec: 1, endSec: 3 });
      assert.equal(shares[0].label, 'Plage 00:00:01:00 - 00:00:03:00');
      const uploaded = await cloud.control('GET', `shares/${shares[0].id}/video`);
      assert.equal(uploaded.finalize.title, 'Doublage · Plage 00:00:01:00 - 00:00:03:00');
      assert.ok(uploaded.video.bytes > 1000, 'a video was sent');
      assert.ok(
        Math.abs(uploaded.finalize.durationSeconds - 2) < 0.2,
        `the video covers the range: ${uploaded.finalize.durationSeconds} s`,
      );
      assert.deepEqual([renders(temp), renders(own)], [[], []], 'the render folder is removed');

      // The link is listed; republishing renders its scope again, on the same address.
      await page.getByRole('button', { name: 'Liens de présentation…' }).click();
      await dialog.getByText('Plage 00:00:01:00 - 00:00:03:00').waitFor();
      await dialog
        .getByRole('button', {
          name: 'Ré-exporter et remplacer la vidéo de ce lien (même adresse)',
        })
        .click();
      const deadline = Date.now() + 90_000;
      let finalized = [];
      while (finalized.length < 2 && Date.now() < deadline) {
        await page.waitForTimeout(250);
        finalized = await cloud.requests({ method: 'POST', path: '^/api/v1/shares/[^/]+/video$' });
      }
      assert.deepEqual(
        finalized.map((r) => r.status),
        [200, 200],
        'the video was sent again',
      );
      const again = await fetch(`${cloud.origin}/api/v1/shares`, {
        headers: { Authorization: `Bearer ${bearer}` },
      }).then((answer) => answer.json());
      assert.deepEqual(
        again.shares.map((share) => share.url),
        [shares[0].url],
      );
      assert.equal((await cloud.requests({ method: 'POST', path: '^/api/v1/shares$' })).length, 1);
    });

    test('the video just exported is published as it is, from the export result', async () => {
      const screen = await openExportScreen();
      await screen.getByRole('button', { name: 'Exporter la vidéo' }).click();
      const overlay = page.getByRole('dialog', { name: 'Export vidéo', exact: true });
      // A cloud project lives in its working copy: the video goes to the user's folders.
      await overlay
        .getByRole('heading', { name: 'Export vidéo terminé' })
        .waitFor({ timeout: 60_000 });
      await overlay.getByRole('button', { name: 'Publier un lien de présentation…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Liens de présentation' });
      await dialog
        .getByText(
          "La vidéo qui vient d'être exportée sera publiée telle quelle. Portée : Bande entière.",
        )
        .waitFor();
      assert.equal(await dialog.getByRole('radio').count(), 0, 'no scope to choose');
      // The upload is held a while: meanwhile no video export starts.
      await cloud.control('POST', 'fail', {
        method: 'POST',
        path: '^/api/v1/shares/[^/]+/video/upload-url$',
        delayMs: 20_000,
      });
      await dialog.getByRole('button', { name: 'Publier un nouveau lien' }).click();
      await dialog.waitFor({ state: 'detached' });
      // With the dialog closed, the shell's toast follows the publication; it steps aside while
      // the dialog is open again.
      const toast = page.getByRole('status').filter({ hasText: 'Lien de présentation' });
      await toast.getByText('Vous pouvez continuer à travailler pendant la publication.').waitFor();
      await page.getByRole('button', { name: 'Liens de présentation…' }).click();
      await dialog.getByRole('status').getByText('Téléversement').waitFor({ timeout: 30_000 });
      assert.equal(await toast.count(), 0, 'no toast over the dialog');
      await dialog.getByRole('button', { name: 'Fermer', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      const again = await openExportScreen();
      await again.getByRole('button', { name: 'Exporter la vidéo' }).click();
      await again.getByRole('alert').getByRole('button', { name: 'Remplacer' }).click();
      await page
        .getByText(
          'Une publication de lien de présentation est en cours. Attendez qu’elle se termine avant de lancer un export vidéo.',
        )
        .first()
        .waitFor();
      assert.equal(await overlay.count(), 0, 'no export started');
      await again.getByRole('button', { name: /^Retour au projet/ }).click();
      await again.waitFor({ state: 'detached' });

      const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-alice' });
      const deadline = Date.now() + 60_000;
      let whole;
      while (!whole?.finalize && Date.now() < deadline) {
        await page.waitForTimeout(250);
        const { shares } = await fetch(`${cloud.origin}/api/v1/shares`, {
          headers: { Authorization: `Bearer ${bearer}` },
        }).then((answer) => answer.json());
        const share = shares.find((each) => each.scope.kind === 'whole');
        // Not known to the media store until its upload starts.
        if (share) whole = await cloud.control('GET', `shares/${share.id}/video`).catch(() => null);
      }
      assert.equal(whole.finalize.title, 'Doublage');
      await toast.getByText('Votre lien de présentation est prêt.').waitFor();
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await toast.getByRole('button', { name: 'Copier le lien' }).click();
      await page.getByText('Lien copié.', { exact: true }).waitFor();
      const { shares: listed } = await fetch(`${cloud.origin}/api/v1/shares`, {
        headers: { Authorization: `Bearer ${bearer}` },
      }).then((answer) => answer.json());
      assert.equal(
        await page.evaluate(() => navigator.clipboard.readText()),
        listed.find((each) => each.scope.kind === 'whole').url,
      );
      await toast.getByRole('button', { name: 'Fermer' }).click();
      await toast.waitFor({ state: 'detached' });
      const exported = path.join(fresh.home, 'doublage.mp4');
      const bytes = readFileSync(exported);
      assert.equal(
        whole.video.sha256,
        createHash('sha256').update(bytes).digest('hex'),
        'the exported file itself was sent',
      );
      assert.equal(
        readdirSync(temp).filter((name) => name.startsWith('velmiran-share-')).length,
        0,
      );
    });

    test("the project's bundle online, its mix waveform follows", async () => {
      const deadline = Date.now() + 60_000;
      let puts = [];
      while (puts.length < 1 && Date.now() < deadline) {
        await page.waitForTimeout(250);
        puts = await cloud.requests({ method: 'PUT', path: '/media/waveform$' });
      }
      const { shareMediaKey } = await fetch(
        `${cloud.origin}/api/v1/projects/${projectId()}/media`,
        {
          headers: {
            Authorization: `Bearer ${(await cloud.control('POST', 'tokens', { userId: 'u-alice' })).bearer}`,
          },
        },
      ).then((answer) => answer.json());
      assert.deepEqual(
        puts
          .map((r) => [r.path.replace(/.*\/media\//, ''), r.query.shareMediaKey, r.status])
          .sort(),
        [['waveform', shareMediaKey, 204]],
      );
      // A bundle just sent takes its waveform at once, without asking whether the service had one.
      assert.deepEqual(await cloud.requests({ method: 'HEAD', path: '/media/waveform$' }), []);
    });
  },
);
