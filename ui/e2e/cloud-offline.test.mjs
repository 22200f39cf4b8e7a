// End to end: what the studio says of a cloud project is so. A name given in the room reaches
// the library card and the project's file; with the service cut, the header tells one state
// (offline, read-only) in one line that moves nothing, the sync badge says "Hors ligne" and
// renaming is shut until the room is back; a failed "Mettre dans le cloud" leaves a local
// project as it was. Needs the native build (VELMIRAN_BIN) and /usr/bin/chromium.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { sendOnRoom, startSignedIn, tileMenu } from './cloud-support.mjs';
import { bin, launchChromium, projectRows, until } from './support.mjs';

describe('what the studio says of cloud projects', { timeout: 180_000 }, () => {
  let cloud;
  let browser;
  let ana;
  let projectId;

  const page = () => ana.page;
  const header = () => page().getByRole('main').locator('header').first();
  const tile = (name) =>
    page()
      .locator('[data-project-id]')
      .filter({ has: page().getByRole('button', { name, exact: true }) });

  async function createProject(name) {
    await page().getByRole('button', { name: 'Nouveau projet' }).click();
    const dialog = page().getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
    await dialog.getByLabel('Nom du projet').fill(name);
    await dialog.getByLabel('Emplacement').fill(path.join(ana.fresh.home, 'Films', name));
    await dialog.getByRole('button', { name: 'Créer le projet' }).click();
    await page().waitForURL(/\/zezera\/[^/]+\/edit$/);
    const id = /\/zezera\/([^/]+)\/edit$/.exec(page().url())[1];
    await page().getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    await tile(name).waitFor();
    return id;
  }

  async function openFromLibrary(name) {
    await tile(name).getByRole('button', { name, exact: true }).click();
    await page().waitForURL(/\/edit$/);
  }

  /** Cuts the service: its REST calls reset, its room refused, the open sockets dropped. */
  async function cutService() {
    await cloud.control('POST', 'fail', { path: '^/api/', drop: true, times: -1 });
    await cloud.control('POST', 'fail', { method: 'WS', path: '/room$', status: 503, times: -1 });
    if (projectId) await cloud.control('POST', 'room/drop', { projectId });
  }

  before(async () => {
    if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
    cloud = await launchCloud();
    await cloud.control('POST', 'users', {
      id: 'u-ana',
      name: 'Ana Roy',
      email: 'ana@example.test',
    });
    browser = await launchChromium();
    ana = await startSignedIn(browser, cloud, {
      prefix: 'velmiran-cloud-offline-',
      userId: 'u-ana',
      name: 'Ana Roy',
    });
    projectId = await createProject('Épisode en ligne');
    await tileMenu(page(), 'Épisode en ligne', 'Mettre dans le cloud');
    await page().getByText('Projet mis dans le cloud.', { exact: true }).first().waitFor();
    await createProject('Resté local');
  });

  after(async () => {
    await browser?.close();
    await ana?.stop();
    await cloud?.stop();
  });

  test('a name given in the room reaches the library card and the file', async () => {
    await openFromLibrary('Épisode en ligne');
    await page().getByRole('button', { name: 'Synchronisé', exact: true }).waitFor();
    await page()
      .getByRole('group', { name: /seul sur ce projet$/ })
      .waitFor();
    const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-ana' });
    const name = 'Titre donné dans la salle';
    await sendOnRoom(cloud.origin, projectId, bearer, [
      { opId: 'e2e-name', entity: 'meta', action: 'set', data: { name } },
    ]);
    await page().getByRole('heading', { level: 2, name }).waitFor();

    // The index row and the file it names (its working copy) hold the name given in the room.
    const stored = () => {
      const [, indexed, file] = projectRows(ana.fresh.env).find(([id]) => id === projectId);
      const copy = file.replace('$APPDATA', ana.fresh.appData);
      return { indexed, inFile: JSON.parse(readFileSync(copy, 'utf8')).metadata.name };
    };
    await until(() => stored().indexed === name && stored().inFile === name).catch(() =>
      assert.fail(`still ${JSON.stringify(stored())}`),
    );
    await page().getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    await tile(name).waitFor();
    assert.equal(await tile('Épisode en ligne').count(), 0, 'no card keeps the old name');
    await openFromLibrary(name);
  });

  test('offline, the header tells one state and renaming waits for the room', async () => {
    await page()
      .getByRole('group', { name: /seul sur ce projet$/ })
      .waitFor();
    const switcher = page().getByRole('radiogroup', { name: 'Espace de travail' });
    const placed = await switcher.boundingBox();
    await cutService();

    const line = 'Hors ligne : lecture seule, reconnexion en cours…';
    await header().getByRole('status').filter({ hasText: line }).waitFor({ timeout: 30_000 });
    await header().getByRole('button', { name: 'Hors ligne', exact: true }).waitFor();
    assert.equal(await header().getByRole('button', { name: 'Synchronisé' }).count(), 0);
    assert.deepEqual(
      await header().getByRole('status').allTextContents(),
      [line],
      'one line says the state',
    );
    assert.equal(await header().getByText('Projet en lecture seule.').count(), 0);
    assert.equal(await header().getByRole('button', { name: 'Renommer' }).isDisabled(), true);
    assert.equal(await header().getByLabel('Nom dans le projet').isDisabled(), true);
    assert.deepEqual(await switcher.boundingBox(), placed, 'the switcher kept its place');

    await cloud.control('DELETE', 'fail');
    await header().getByRole('button', { name: 'Synchronisé', exact: true }).waitFor({
      timeout: 40_000,
    });
    assert.equal(await header().getByText(line).count(), 0);
    assert.equal(await header().getByRole('button', { name: 'Renommer' }).isDisabled(), false);
    await page().getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    await tile('Resté local').waitFor();
  });

  test('a failed "Mettre dans le cloud" leaves the local project as it was', async () => {
    await cutService();
    await tileMenu(page(), 'Resté local', 'Mettre dans le cloud');
    await page()
      .getByText(/^Reconnexion requise/)
      .first()
      .waitFor();
    await cloud.control('DELETE', 'fail');
    await openFromLibrary('Resté local');
    await header().getByRole('status').waitFor();
    for (const badge of ['Erreur de synchro', 'Synchronisé', 'Hors ligne', 'Synchronisation…'])
      assert.equal(
        await header().getByRole('button', { name: badge, exact: true }).count(),
        0,
        `no "${badge}" badge on a project that is not in the cloud`,
      );
    assert.deepEqual(ana.errors, []);
  });
});
