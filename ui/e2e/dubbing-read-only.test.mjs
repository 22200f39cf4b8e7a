// End to end: a shared project opened by a member who may only read it, in the dubbing
// workspace. Everything that would change the project (recording, retaining, marking, gain,
// offsets, renaming, deleting, reattaching, the latency, the listening base) is shown disabled,
// while the takes can still be listened to, muted for listening and walked through. Needs the
// native build with the test hooks (VELMIRAN_BIN), /usr/bin/chromium, ffmpeg and PulseAudio.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as delay } from 'node:timers/promises';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { refuseLiveSockets, startSignedIn } from './cloud-support.mjs';
import {
  createDubbingProject,
  makeDubbingMedia,
  openInDubbing,
  showTakeActions,
} from './dubbing-project.mjs';
import {
  bin,
  cleanUp,
  ffmpegMissing,
  launchChromium,
  startSoundServer,
  toLibraryDiscarding,
} from './support.mjs';

const SECONDS = 6;
const PHRASES = [
  { id: 'p1', startTime: 1, endTime: 2.5, text: 'Rien ne bouge.', roleId: 'r1' },
  { id: 'p2', startTime: 3.5, endTime: 5, text: 'On regarde seulement.', roleId: 'r1' },
];

/** A mono float WAV of `seconds` of a tone, as takes are written. */
function takeFile(file, seconds) {
  // prettier-ignore
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i',
    `sine=frequency=660:sample_rate=48000:d=${seconds}`, '-ac', '1', '-c:a', 'pcm_f32le', file]);
  return file;
}

const takeOf = (id, phraseId, file, recordedAt) => ({
  id,
  phraseId,
  roleId: 'r1',
  filePath: file,
  anchorTime: 0,
  duration: 2,
  source: 'adr',
  offset: 0,
  gain: 1,
  recordedAt,
});

describe(
  'the dubbing workspace of a project shared for reading',
  { timeout: 180_000, skip: ffmpegMissing('the test makes its video and takes with it') },
  () => {
    let cloud;
    let sound;
    let browser;
    let studio;

    before(async () => {
      if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
      cloud = await launchCloud();
      await refuseLiveSockets(cloud);
      for (const [id, name] of [
        ['u-ana', 'Ana Roy'],
        ['u-bob', 'Bob Lenoir'],
      ]) {
        await cloud.control('POST', 'users', { id, name, email: `${id.slice(2)}@example.test` });
      }
      sound = await startSoundServer();
      browser = await launchChromium();
      studio = await startSignedIn(browser, cloud, {
        prefix: 'velmiran-dubbing-read-only-',
        userId: 'u-bob',
        name: 'Bob Lenoir',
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

    test('only listening and walking through stay enabled', async () => {
      const { page, fresh } = studio;
      // Ana's project, made here as she would have made it, with two takes of the first phrase
      // and one of a phrase she has since removed; Bob may only read it.
      const media = makeDubbingMedia(fresh.home, SECONDS);
      const userFile = path.join(fresh.home, 'Doublage.zezera');
      await createDubbingProject(page, {
        appData: fresh.appData,
        userFile,
        phrases: PHRASES,
        video: media.video,
        seconds: SECONDS,
      });
      const folder = path.join(fresh.home, 'Prises');
      mkdirSync(folder);
      const files = ['t1', 't2', 't9'].map((id) => takeFile(path.join(folder, `${id}.wav`), 2));
      const local = JSON.parse(readFileSync(userFile, 'utf8'));
      const document = {
        ...local,
        metadata: { ...local.metadata, id: 'p-lu', name: 'Version lue' },
        dubbing: {
          takes: [
            takeOf('t1', 'p1', files[0], '2026-01-01T10:00:00Z'),
            takeOf('t2', 'p1', files[1], '2026-01-01T11:00:00Z'),
            takeOf('t9', 'gone', files[2], '2026-01-01T09:00:00Z'),
          ],
          selectedTakeByPhrase: { p1: 't1' },
          latencyOffset: 0,
          mixBase: 'vo',
        },
      };
      await cloud.control('POST', 'projects', {
        id: 'p-lu',
        name: 'Version lue',
        ownerId: 'u-ana',
        members: [{ userId: 'u-bob', role: 'viewer' }],
        document,
      });
      // The library lists the account's projects each time it shows: through Bob's own project.
      await page.getByRole('button', { name: 'Doublage', exact: true }).first().click();
      await page.getByRole('heading', { name: 'Doublage', level: 2 }).waitFor();
      await toLibraryDiscarding(page);
      await page.getByRole('button', { name: 'Version lue', exact: true }).waitFor();
      await openInDubbing(page, 'Version lue');
      await page
        .getByText(' : vous consultez ce projet partagé en tant que lecteur.', { exact: false })
        .waitFor({ timeout: 20_000 });
      // The room's content shown here waits for no save of the reader's: the header's one state
      // line is the reader's, never unsaved work.
      assert.equal(await page.getByRole('status').getByText('non enregistré').count(), 0);
      const dubbing = page.getByRole('region', { name: 'Doublage' });
      await dubbing.getByText('Rien ne bouge.').first().waitFor();

      const disabled = (scope, role, name) =>
        scope.getByRole(role, { name, exact: true, disabled: true }).first().waitFor();
      const enabled = (scope, role, name) =>
        scope.getByRole(role, { name, exact: true, disabled: false }).first().waitFor();

      await disabled(dubbing, 'button', 'Enregistrer');
      await disabled(dubbing, 'button', 'Refaire cette réplique');
      await enabled(dubbing, 'button', 'Réplique suivante');

      // The lane's retained take offers no grip to move or trim it.
      const lane = dubbing.getByLabel('Prises retenues');
      await page.waitForFunction(
        (canvas) => Number(canvas.dataset.takes) >= 1,
        await lane.elementHandle(),
      );
      const box = await lane.boundingBox();
      // The strip spans the first phrase with its rolls, 0 to 4.5 s; the take lies from 0 to 2 s.
      await page.mouse.move(box.x + box.width * (1 / 4.5), box.y + 18);
      await page.waitForFunction(
        (canvas) => canvas.style.cursor === 'pointer',
        await lane.elementHandle(),
      );

      await dubbing.getByRole('tab', { name: 'Prises' }).click();
      // The newest take, listed first, is not the retained one.
      const row = dubbing.getByRole('listitem', { name: 'Prise 2', exact: true });
      await row.waitFor();
      await showTakeActions(row);
      for (const [role, name] of [
        ['button', '○'],
        ['button', 'Prise 2'],
        ['slider', 'Gain de la prise'],
        ['button', '−10 ms'],
        ['button', '+10 ms'],
        ['button', 'Recaler sur la réplique'],
        ['button', 'Renommer'],
        ['button', 'Supprimer la prise'],
      ]) {
        await disabled(row, role, name);
      }
      await disabled(dubbing, 'button', 'Effacer toutes les prises de la réplique…');
      const orphans = dubbing.getByRole('list', { name: 'Prises sans réplique' });
      await disabled(orphans, 'button', 'Rattacher à la réplique courante');
      await disabled(orphans, 'button', 'Supprimer');

      // Neither the row nor the keys retain it, mark it or start a take.
      await row.click({ position: { x: 3, y: 3 } });
      await page.keyboard.press('2');
      await page.keyboard.press('r');
      await delay(1500);
      await row.locator('button.retain[aria-pressed="false"]').waitFor();
      assert.equal(await dubbing.getByLabel('Décompte').count(), 0, 'no count-in started');
      assert.equal(await page.locator('li.marked').count(), 0);

      // Listening stays: the take is heard alone, and muted for the replay.
      await enabled(row, 'button', 'Placer la tête au début');
      await row.getByRole('button', { name: 'Écouter la prise' }).click();
      await row.getByRole('button', { name: "Arrêter l'écoute de la prise" }).waitFor();
      await row.getByRole('button', { name: 'Écouter la prise' }).waitFor({ timeout: 15_000 });
      await row.getByRole('button', { name: 'Couper la prise à la réécoute' }).click();
      await row.getByRole('button', { name: 'Réactiver la prise à la réécoute' }).waitFor();

      await dubbing.getByRole('tab', { name: 'Réglages' }).click();
      await disabled(dubbing, 'spinbutton', 'Latence micro (ms)');
      await disabled(dubbing, 'combobox', "Base d'écoute");
      await dubbing
        .getByText('Projet en lecture seule : la base ne peut pas être changée.')
        .waitFor();
      // The rolls and the count-in are this computer's preferences, not the project's.
      await enabled(dubbing, 'combobox', 'Pré-roll');
      await enabled(dubbing, 'checkbox', 'Décompte avant la prise');
      assert.deepEqual(studio.errors, []);
    });
  },
);
