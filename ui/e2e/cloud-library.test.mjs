// End to end: the cloud steps of the library's delete, against the cloud stand-in (testing/cloud)
// through the real program's browser bridge in headless Chromium: a project shared with the user
// is left on the service before anything local goes, and the owner's cloud project is deleted on
// the service. Needs the native build with the test hooks (VELMIRAN_BIN), /usr/bin/chromium.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { bin, freshHome, launchChromium, startBridge, stopProcess } from './support.mjs';
import {
  installBrowser,
  refuseLiveSockets,
  signInFromLibrary,
  tileMenu,
} from './cloud-support.mjs';

describe('deleting and leaving cloud projects from the library', { timeout: 120_000 }, () => {
  let cloud;
  let fresh;
  let child;
  let browser;
  let page;

  const tile = (name) => page.getByRole('button', { name, exact: true });
  const notice = (text) => page.getByText(text, { exact: true }).first();
  const confirmation = (title) => page.getByRole('dialog', { name: title });

  /** The logged requests matching `filter`, once there are `count` of them. */
  async function requestsOnce(filter, count) {
    const deadline = Date.now() + 10_000;
    for (;;) {
      const found = await cloud.requests(filter);
      if (found.length >= count || Date.now() > deadline) return found;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  before(async () => {
    if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
    cloud = await launchCloud();
    await refuseLiveSockets(cloud);
    for (const [id, name, email] of [
      ['u-alice', 'Alice Martin', 'alice@example.test'],
      ['u-bob', 'Bob Durand', 'bob@example.test'],
    ]) {
      await cloud.control('POST', 'users', { id, name, email });
    }
    await cloud.control('POST', 'browser-user', { userId: 'u-alice' });
    const document = (name) => ({ metadata: { name } });
    await cloud.control('POST', 'projects', {
      id: 'p-bob',
      name: 'Doublage de Bob',
      ownerId: 'u-bob',
      members: [{ userId: 'u-alice', role: 'editor' }],
      document: document('Doublage de Bob'),
    });
    await cloud.control('POST', 'projects', {
      id: 'p-alice',
      name: "Bande d'Alice",
      ownerId: 'u-alice',
      document: document("Bande d'Alice"),
    });
    // Bob's project has its picture online.
    const { bearer: bobBearer } = await cloud.control('POST', 'tokens', { userId: 'u-bob' });
    const jpeg = path.join(tmpdir(), `velmiran-thumb-${process.pid}.jpg`);
    execFileSync('ffmpeg', [
      '-v',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      'color=c=red:s=64x36',
      '-frames:v',
      '1',
      jpeg,
    ]);
    const put = await fetch(
      `${cloud.origin}/api/v1/projects/p-bob/media/thumbnail?shareMediaKey=k1`,
      {
        method: 'PUT',
        headers: { Authorization: `Bearer ${bobBearer}`, 'Content-Type': 'image/jpeg' },
        body: readFileSync(jpeg),
      },
    );
    assert.equal(put.status, 204);
    rmSync(jpeg);
    fresh = freshHome('velmiran-cloud-library-');
    const bridgeFile = path.join(fresh.home, 'bridge-address');
    installBrowser(fresh, bridgeFile);
    const started = startBridge({
      ...fresh.env,
      VELMIRAN_CLOUD_ORIGIN: cloud.origin,
      VELMIRAN_TEST_COMMANDS: '1',
    });
    child = started.child;
    const bridgeUrl = await started.address;
    writeFileSync(bridgeFile, bridgeUrl);
    browser = await launchChromium();
    page = await (await browser.newContext()).newPage();
    await page.goto(bridgeUrl);
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    await signInFromLibrary(page, 'Alice Martin');
    await tile('Doublage de Bob').waitFor();
    await tile("Bande d'Alice").waitFor();
  });

  after(async () => {
    await browser?.close();
    if (child) await stopProcess(child);
    await cloud?.stop();
    if (fresh) rmSync(fresh.home, { recursive: true, force: true });
  });

  test("a shared project's picture comes from the service; an owner's missing one stays missing", async () => {
    const card = (id) => page.locator(`[data-project-id="${id}"]`);
    await card('p-bob').locator('img').waitFor();
    assert.equal(await card('p-alice').locator('img').count(), 0);
    const downloads = await requestsOnce({ method: 'GET', path: '/media/thumbnail$' }, 2);
    assert.deepEqual(downloads.map((r) => `${r.path} ${r.status}`).sort(), [
      '/api/v1/projects/p-alice/media/thumbnail 404',
      '/api/v1/projects/p-bob/media/thumbnail 200',
    ]);
  });

  test('a shared project is left on the service first; a refusal keeps everything', async () => {
    await cloud.control('POST', 'fail', { method: 'DELETE', path: '/members/me$', status: 503 });
    await tileMenu(page, 'Doublage de Bob', 'Supprimer');
    let dialog = confirmation('Quitter ce projet partagé ?');
    await dialog
      .getByText("Vous perdrez l'accès à ce projet partagé. Le propriétaire pourra vous réinviter.")
      .waitFor();
    await dialog.getByRole('button', { name: 'Quitter', exact: true }).click();
    await notice(
      'Impossible de quitter « Doublage de Bob » pour le moment : vérifiez votre connexion et réessayez.',
    ).waitFor();
    await tile('Doublage de Bob').waitFor();

    await tileMenu(page, 'Doublage de Bob', 'Supprimer');
    dialog = confirmation('Quitter ce projet partagé ?');
    await dialog.getByRole('button', { name: 'Quitter', exact: true }).click();
    await notice('Vous avez quitté « Doublage de Bob ».').waitFor();
    await tile('Doublage de Bob').waitFor({ state: 'detached' });
    const leaves = await requestsOnce({
      method: 'DELETE',
      path: '/api/v1/projects/p-bob/members/me$',
    });
    assert.deepEqual(
      leaves.map((r) => r.status),
      [503, 204],
    );
    const stored = await cloud.control('GET', 'projects/p-bob');
    assert.deepEqual(stored.members, [], 'Alice is no longer a member');
    const deletes = await cloud.requests({ method: 'DELETE', path: '^/api/v1/projects/p-bob$' });
    assert.deepEqual(deletes, [], "a member never deletes the owner's project");
  });

  test("the owner's cloud project is deleted on the service, after its own confirmation", async () => {
    await tileMenu(page, "Bande d'Alice", 'Supprimer');
    const dialog = confirmation('Supprimer ce projet du cloud ?');
    await dialog.getByText('sera supprimé du cloud et de cet appareil.').waitFor();
    await dialog.getByRole('button', { name: 'Supprimer', exact: true }).click();
    await tile("Bande d'Alice").waitFor({ state: 'detached' });
    const deletes = await requestsOnce({ method: 'DELETE', path: '^/api/v1/projects/p-alice$' }, 1);
    assert.equal(deletes.length, 1);
    assert.equal(deletes[0].status, 204);
    await assert.rejects(cloud.control('GET', 'projects/p-alice'), /404/);
    const listed = await fetch(`${cloud.origin}/api/v1/projects`, {
      headers: {
        Authorization: `Bearer ${(await cloud.control('POST', 'tokens', { userId: 'u-alice' })).bearer}`,
      },
    }).then((answer) => answer.json());
    assert.deepEqual(listed.projects, [], 'the next refresh of the list brings neither back');
  });
});
