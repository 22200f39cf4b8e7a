// End to end: the account and cloud projects against the cloud stand-in (testing/cloud), through
// the real program's browser bridge in headless Chromium. The system browser is a script that
// the desktop's default-application lookup runs: it follows the stand-in's sign-in redirect and
// hands the returning `velmiran://` link back to the program. Needs the native build with the
// test hooks (VELMIRAN_BIN), /usr/bin/chromium and python3.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchCloud } from '../../testing/cloud/harness.mjs';
import {
  bin,
  freshHome,
  launchChromium,
  SETTLED_PREFERENCES,
  startBridge,
  stopProcess,
} from './support.mjs';
import { installBrowser, tileMenu } from './cloud-support.mjs';

const CLOUD_ROWS = `
import json, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute(
  'SELECT id, name, path, is_cloud, cloud_version, sync_role, mirror_account FROM projects').fetchall()
print(json.dumps(sorted(rows, key=lambda row: row[1])))
`;

describe('cloud account and projects through the real program', { timeout: 180_000 }, () => {
  let cloud;
  let fresh;
  let child;
  let browser;
  let page;
  let bridgeUrl;
  let projectId;
  let alice;
  let promotedAt;
  const pageErrors = [];

  const cloudRows = () =>
    JSON.parse(
      execFileSync('python3', [
        '-c',
        CLOUD_ROWS,
        path.join(fresh.env.XDG_CONFIG_HOME, 'app.velmiran', 'projects.db'),
      ]).toString(),
    );
  const notice = (text) => page.getByText(text, { exact: true }).first();

  async function toLibrary() {
    await page.getByRole('button', { name: 'Bibliothèque', exact: true }).click();
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
  }

  async function rename(name) {
    await page.getByLabel('Nom dans le projet').fill(name);
    await page.getByRole('button', { name: 'Renommer', exact: true }).click();
    await page.getByText('Modifications non enregistrées').waitFor();
  }

  before(async () => {
    if (!existsSync(bin)) throw new Error(`native program not found at ${bin}`);
    cloud = await launchCloud();
    // No collaboration room here: these saves send whole documents (the room's own tests are in
    // collaboration.test.mjs).
    await cloud.control('POST', 'fail', { method: 'WS', path: '/room$', status: 503, times: -1 });
    alice = await cloud.control('POST', 'users', {
      id: 'u-alice',
      name: 'Alice Martin',
      email: 'alice@example.test',
    });
    await cloud.control('POST', 'browser-user', { userId: 'u-alice' });
    fresh = freshHome('velmiran-cloud-');
    writeFileSync(
      path.join(fresh.appData, 'settings', 'preferences.json'),
      JSON.stringify({ ...SETTLED_PREFERENCES, userAutoSaveEnabled: true }),
    );
    const bridgeFile = path.join(fresh.home, 'bridge-address');
    installBrowser(fresh, bridgeFile);
    mkdirSync(path.join(fresh.home, 'Films'));
    const started = startBridge({
      ...fresh.env,
      VELMIRAN_CLOUD_ORIGIN: cloud.origin,
      VELMIRAN_TEST_COMMANDS: '1',
    });
    child = started.child;
    bridgeUrl = await started.address;
    writeFileSync(bridgeFile, bridgeUrl);
    browser = await launchChromium();
    page = await (await browser.newContext()).newPage();
    page.on('pageerror', (err) => pageErrors.push(err.message));
    await page.goto(bridgeUrl);
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
  });

  after(async () => {
    await browser?.close();
    if (child) await stopProcess(child);
    await cloud?.stop();
    if (fresh) rmSync(fresh.home, { recursive: true, force: true });
  });

  test('signs in through the browser and the returning link', async () => {
    await page.getByRole('button', { name: 'Se connecter' }).click();
    const overlay = page.getByRole('dialog', { name: 'Connexion à votre compte' });
    await overlay.waitFor();
    await overlay.getByText('Bonjour').waitFor({ timeout: 20_000 });
    await overlay.getByText('Alice Martin').waitFor();
    await overlay.waitFor({ state: 'detached', timeout: 5_000 });
    await page.getByRole('button', { name: 'Alice Martin' }).waitFor();
    const redirect = await cloud.control('GET', 'last-auth-redirect');
    assert.match(redirect.redirectUrl, /^velmiran:\/\/auth\/callback\/[A-Za-z0-9_-]{32}$/);
    const calls = (await cloud.requests()).map((r) => `${r.method} ${r.path} ${r.status}`);
    assert.deepEqual(calls.slice(0, 3), [
      'GET /auth/desktop 302',
      'POST /api/auth/one-time-token/verify 200',
      'GET /api/auth/get-session 200',
    ]);
    const session = (await cloud.requests({ path: 'get-session' }))[0];
    assert.equal(session.headers.authorization, 'Bearer <32>');
  });

  test('a start offline keeps the session; only a refusal of the token ends it', async () => {
    // Runs the splash page's start-up once; the main page answers its secret-store requests.
    async function splashStart() {
      await cloud.control('DELETE', 'requests');
      const splash = await page.context().newPage();
      splash.on('pageerror', (err) => pageErrors.push(err.message));
      await splash.goto(new URL('/splashscreen', page.url()).href);
      await splash
        .getByText(/Prêt|Le démarrage a échoué/)
        .first()
        .waitFor({ timeout: 30_000 });
      await splash.close();
      return (await cloud.requests({ path: 'get-session' })).map((r) => [
        r.headers.authorization ?? null,
        r.status ?? 'dropped',
      ]);
    }

    await cloud.control('POST', 'fail', { path: '^/api/', drop: true, times: -1 });
    assert.deepEqual(await splashStart(), [['Bearer <32>', 'dropped']]);
    await cloud.control('DELETE', 'fail');
    assert.deepEqual(await splashStart(), [['Bearer <32>', 200]], 'the token was kept');

    await cloud.control('POST', 'revoke', { userId: 'u-alice' });
    assert.deepEqual(await splashStart(), [['Bearer <32>', 401]]);
    assert.deepEqual(await splashStart(), [], 'the refused token is gone');
    // Signed in again for what follows.
    await page.getByRole('button', { name: 'Alice Martin' }).click();
    await page.getByRole('menuitem', { name: 'Se déconnecter' }).click();
    await page.getByRole('button', { name: 'Se connecter' }).click();
    await page.getByRole('button', { name: 'Alice Martin' }).waitFor({ timeout: 20_000 });
  });

  test('sends a local project to the cloud; it shows in the "Cloud" view', async () => {
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    const dialog = page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
    await dialog.getByLabel('Nom du projet').fill('Épisode partagé');
    await dialog.getByLabel('Emplacement').fill(path.join(fresh.home, 'Films', 'Épisode partagé'));
    await dialog.getByRole('button', { name: 'Créer le projet' }).click();
    await page.waitForURL(/\/zezera\/[^/]+\/edit$/);
    projectId = /\/zezera\/([^/]+)\/edit$/.exec(page.url())[1];
    await toLibrary();

    await tileMenu(page, 'Épisode partagé', 'Mettre dans le cloud');
    await notice('Projet mis dans le cloud.').waitFor();
    promotedAt = Date.now();
    const stored = await cloud.control('GET', `projects/${projectId}`);
    assert.equal(stored.ownerId, 'u-alice');
    assert.equal(stored.document.metadata.id, projectId);
    assert.equal(stored.document.dubbing, undefined, 'takes stay on this machine');
    assert.equal(stored.document.metadata.lastSavePath, undefined);
    assert.equal(stored.document.metadata.author, 'Alice Martin', 'the signed-in author');
    const [row] = cloudRows().filter((r) => r[0] === projectId);
    assert.deepEqual(row.slice(3), [1, 1, 'owner', 'alice@example.test']);
    assert.match(
      row[2],
      /^\$APPDATA\/projects\/.+\.zezera$/,
      'the project now lives in its working copy',
    );

    await page.getByRole('button', { name: 'Cloud', exact: true }).click();
    await page.getByRole('button', { name: 'Épisode partagé', exact: true }).waitFor();
    await page.getByRole('button', { name: 'Tous les projets', exact: true }).click();
  });

  test('two automatic saves within 15 s send one PUT; a conflict asks which version to keep', async () => {
    // Without a live collaboration room, whole documents are saved (a live room sends
    // operations instead).
    await cloud.control('POST', 'fail', { method: 'WS', path: '/room$', status: 503, times: -1 });
    // Sending the project was its last push: automatic saves wait 15 s after it.
    await page.waitForTimeout(Math.max(0, promotedAt + 15_500 - Date.now()));
    await cloud.control('DELETE', 'requests');
    for (const name of ['Épisode partagé v2', 'Épisode partagé v3']) {
      await page
        .getByRole('button', { name: /^Épisode partagé/ })
        .first()
        .click();
      await page.waitForURL(/\/edit$/);
      await page.getByText('Synchronisé').waitFor();
      await rename(name);
      await toLibrary();
    }
    await page.waitForTimeout(500);
    const puts = await cloud.requests({ method: 'PUT', path: `/api/v1/projects/${projectId}$` });
    assert.equal(puts.length, 1, 'the second automatic save falls within the throttle');
    assert.equal(puts[0].headers['if-match'], '1');
    assert.equal((await cloud.control('GET', `projects/${projectId}`)).version, 2);
    // It is sent once the 15 s after the first push are over, not lost.
    for (const deadline = Date.now() + 30_000; ; await page.waitForTimeout(250)) {
      const stored = await cloud.control('GET', `projects/${projectId}`);
      if (stored.version === 3) {
        assert.equal(stored.document.metadata.name, 'Épisode partagé v3');
        break;
      }
      assert.ok(Date.now() < deadline, 'the held automatic save reaches the service');
    }

    // Another device moves the project on while it is open here; a save meets the conflict.
    await page
      .getByRole('button', { name: /^Épisode partagé/ })
      .first()
      .click();
    await page.waitForURL(/\/edit$/);
    await page.getByText('Synchronisé').waitFor();
    await cloud.control('PATCH', `projects/${projectId}`, { version: 7 });
    await rename('Ma version');
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    const conflict = page.getByRole('dialog', { name: 'Modifié ailleurs' });
    await conflict.waitFor();
    await conflict.getByText('Choisissez la version à conserver.').waitFor();
    await conflict.getByRole('button', { name: 'Écraser avec ma version' }).click();
    await conflict.waitFor({ state: 'detached' });
    const stored = await cloud.control('GET', `projects/${projectId}`);
    assert.equal(stored.version, 8);
    assert.equal(stored.document.metadata.name, 'Ma version');
    const last = (await cloud.requests({ method: 'PUT' })).at(-1);
    assert.equal(last.headers['if-match'], '7');
    await page.getByText('Synchronisé').waitFor();
    await toLibrary();
    await cloud.control('DELETE', 'fail');
  });

  test('lists the public links of the project and unpublishes one', async () => {
    const { bearer } = await cloud.control('POST', 'tokens', { userId: 'u-alice' });
    const created = await fetch(`${cloud.origin}/api/v1/shares`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${bearer}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ projectId, password: 'x', scope: { kind: 'whole' }, label: null }),
    }).then((answer) => answer.json());
    await page
      .getByRole('button', { name: /^Ma version|^Épisode partagé/ })
      .first()
      .click();
    await page.waitForURL(/\/edit$/);
    await page.getByRole('button', { name: 'Liens de présentation…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Liens de présentation' });
    await dialog.getByRole('heading', { name: 'Lien publié' }).waitFor();
    await dialog.getByText(created.url).waitFor();
    await dialog.getByRole('listitem').getByText('Bande entière', { exact: true }).waitFor();
    await dialog.getByText('Protégé par mot de passe').waitFor();
    await dialog.getByRole('button', { name: 'Dépublier', exact: true }).click();
    await dialog.getByRole('button', { name: 'Dépublier définitivement' }).click();
    await notice('Lien dépublié.').waitFor();
    const left = await fetch(`${cloud.origin}/api/v1/shares`, {
      headers: { Authorization: `Bearer ${bearer}` },
    }).then((answer) => answer.json());
    assert.deepEqual(left.shares, []);
    await dialog.getByRole('button', { name: 'Fermer' }).click();
    await toLibrary();
  });

  test('signs out offline, then online, keeping the local copy', async () => {
    await cloud.control('POST', 'fail', { path: '^/api/', drop: true, times: -1 });
    await page.getByRole('button', { name: 'Alice Martin' }).click();
    await page.getByRole('menuitem', { name: 'Se déconnecter' }).click();
    await notice('Déconnecté.').waitFor();
    await page.getByRole('button', { name: 'Se connecter' }).waitFor();
    await cloud.control('DELETE', 'fail');

    // Signed in again, then out with the service reachable.
    await page.getByRole('button', { name: 'Se connecter' }).click();
    await page.getByRole('button', { name: 'Alice Martin' }).waitFor({ timeout: 20_000 });
    await page.getByRole('button', { name: 'Alice Martin' }).click();
    await page.getByRole('menuitem', { name: 'Se déconnecter' }).click();
    await page.getByRole('button', { name: 'Se connecter' }).waitFor();
    assert.ok(
      cloudRows().some((r) => r[0] === projectId),
      'the row stays on this device',
    );
    assert.deepEqual(pageErrors, []);
  });

  test('no token reaches the log', async () => {
    const logs = path.join(fresh.env.XDG_DATA_HOME, 'app.velmiran', 'logs');
    const folder = existsSync(logs) ? logs : fresh.appData;
    const text = readdirSync(folder, { recursive: true })
      .filter((name) => String(name).endsWith('.log'))
      .map((name) => readFileSync(path.join(folder, String(name)), 'utf8'))
      .join('\n');
    assert.ok(text.length > 0, 'the log was written');
    const requests = JSON.stringify(await cloud.requests());
    assert.ok(!requests.includes(alice.bearer));
    for (const bearer of [alice.bearer]) assert.ok(!text.includes(bearer));
    // Every bearer the stand-in minted for the sign-ins (never logged by it either).
    assert.doesNotMatch(text, /Bearer [A-Za-z0-9_-]{32}/);
    assert.doesNotMatch(text, /token=[A-Za-z0-9_-]{32}/);
  });
});
