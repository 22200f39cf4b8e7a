// End to end: the program started with an invitation link on its command line, as the desktop
// starts it for a velmiran://join/… link opened elsewhere. Once the start-up has handed over, the
// library follows the first join link: signed out it asks to sign in, signed in it asks to join
// and joins. The browser bridge has no windows: the start-up page runs in a tab of its own (a
// first library tab answers its secret-store requests) and a library tab opened after it takes
// its hand-off. Needs the native build with the test hooks (VELMIRAN_BIN), /usr/bin/chromium.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import { installBrowser, refuseLiveSockets, signInFromLibrary } from './cloud-support.mjs';
import { bin, freshHome, launchChromium, startBridge, stopProcess } from './support.mjs';

describe('an invitation link the program is started with', { timeout: 180_000 }, () => {
  let cloud;
  let browser;
  let fresh;
  let bridgeFile;
  let child = null;
  let joinUrl;
  const errors = [];

  async function start(links) {
    if (child) await stopProcess(child);
    const started = startBridge(
      { ...fresh.env, VELMIRAN_CLOUD_ORIGIN: cloud.origin, VELMIRAN_TEST_COMMANDS: '1' },
      links,
    );
    child = started.child;
    const url = await started.address;
    writeFileSync(bridgeFile, url);
    return url;
  }

  /** Runs the start-up page, then opens the library tab that takes its hand-off. */
  async function startUp(url) {
    const context = await browser.newContext();
    const heading = (page) =>
      page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    const first = await context.newPage();
    await first.goto(url);
    await heading(first);
    const splash = await context.newPage();
    // Its hand-off keeps the payload for the main page (the windows it would show are absent).
    const handedOver = splash.waitForResponse(
      (answer) => answer.url().endsWith('/ipc/splash_done'),
      {
        timeout: 30_000,
      },
    );
    await splash.goto(new URL('/splashscreen', url).href);
    await handedOver;
    await splash.close();
    await first.close();
    const page = await context.newPage();
    page.on('pageerror', (err) => errors.push(err.message));
    await page.goto(url);
    await heading(page);
    return page;
  }

  before(async () => {
    if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
    cloud = await launchCloud();
    await refuseLiveSockets(cloud);
    await cloud.control('POST', 'users', {
      id: 'u-ana',
      name: 'Ana Roy',
      email: 'ana@example.test',
    });
    await cloud.control('POST', 'users', {
      id: 'u-dan',
      name: 'Dan Roux',
      email: 'dan@example.test',
    });
    await cloud.control('POST', 'projects', {
      id: 'p-lie',
      name: 'Film lié',
      ownerId: 'u-ana',
      document: { metadata: { name: 'Film lié' } },
    });
    const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-ana' });
    const answer = await fetch(`${cloud.origin}/api/v1/projects/p-lie/invite-link`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${bearer}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ role: 'viewer' }),
    });
    joinUrl = (await answer.json()).url;
    assert.match(joinUrl, /^velmiran:\/\/join\/\S+$/);
    fresh = freshHome('velmiran-start-links-');
    bridgeFile = path.join(fresh.home, 'bridge-address');
    installBrowser(fresh, bridgeFile);
    mkdirSync(path.join(fresh.home, 'Films'));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    if (child) await stopProcess(child);
    await cloud?.stop();
    if (fresh) rmSync(fresh.home, { recursive: true, force: true });
  });

  test('signed out, the link asks to sign in first and joins nothing', async () => {
    const page = await startUp(await start([joinUrl]));
    await page
      .getByText('Connectez-vous pour rejoindre ce projet.', { exact: true })
      .first()
      .waitFor({ timeout: 15_000 });
    assert.equal((await cloud.control('GET', 'members/p-lie')).members['u-dan'], undefined);
    // Signed in for the next start.
    await cloud.control('POST', 'browser-user', { userId: 'u-dan' });
    await signInFromLibrary(page, 'Dan Roux');
    await page.context().close();
  });

  test('signed in, the first join link among the start links asks to join, then joins', async () => {
    const page = await startUp(
      await start(['velmiran://auth/callback/ancien?token=t', `${joinUrl}?source=mail`]),
    );
    const confirmation = page.getByRole('dialog', { name: 'Rejoindre un projet partagé ?' });
    await confirmation.waitFor({ timeout: 15_000 });
    await confirmation.getByRole('button', { name: 'Rejoindre', exact: true }).click();
    await page.getByText('Vous avez rejoint « Film lié ».', { exact: true }).first().waitFor();
    await page.getByRole('button', { name: 'Film lié', exact: true }).waitFor();
    assert.equal((await cloud.control('GET', 'members/p-lie')).members['u-dan'], 'viewer');
    assert.deepEqual(errors, []);
  });
});
