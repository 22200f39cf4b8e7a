// Signing in to the cloud stand-in from the real program in end-to-end tests. The system browser
// is a script that the desktop's default-application lookup runs: it follows the stand-in's
// sign-in redirect and hands the returning `velmiran://` link back to the program as a second
// launch would (the bridge has no second launch: its test command emits the same event).
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { freshHome, startBridge, stopProcess } from './support.mjs';

const WebSocket = createRequire(import.meta.url)('ws');

const BROWSER_SCRIPT = `
import { readFileSync } from 'node:fs';
const [url, bridgeFile] = process.argv.slice(2);
const answer = await fetch(url, { redirect: 'manual' });
const link = answer.headers.get('location');
const bridge = readFileSync(bridgeFile, 'utf8').trim();
await fetch(bridge + 'ipc/test_open_link', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ link }),
});
`;

/** Refuses every room and stream socket of the stand-in: a suite that needs no live room. */
export function refuseLiveSockets(cloud) {
  const sockets = { method: 'WS', path: '/(room|stream)$', status: 503, times: -1 };
  return cloud.control('POST', 'fail', sockets);
}

/**
 * Makes the script the desktop's web browser in the fresh profile; it reads the bridge's address
 * from `bridgeFile`, which the test writes once the program has started.
 */
export function installBrowser(fresh, bridgeFile) {
  const script = path.join(fresh.home, 'browser.mjs');
  writeFileSync(script, BROWSER_SCRIPT);
  const applications = path.join(fresh.env.XDG_DATA_HOME, 'applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    path.join(applications, 'e2e-browser.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Navigateur de test',
      `Exec=${process.execPath} ${script} %u ${bridgeFile}`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  writeFileSync(
    path.join(fresh.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n',
  );
}

/**
 * Signs in from the library's account button and waits for the welcome to close; answers the
 * address of the picture the welcome showed (null when it showed the initial).
 */
export async function signInFromLibrary(page, name) {
  await page.getByRole('button', { name: 'Se connecter' }).click();
  const overlay = page.getByRole('dialog', { name: 'Connexion à votre compte' });
  // Read as the welcome shows, in one look: it closes by itself a moment later.
  const welcome = await page.waitForFunction(
    () => {
      const card = document.querySelector('[role="dialog"][aria-label="Connexion à votre compte"]');
      if (!card?.textContent?.includes('Bonjour')) return null;
      return { picture: card.querySelector('img')?.getAttribute('src') ?? null };
    },
    undefined,
    { timeout: 20_000 },
  );
  const { picture } = await welcome.jsonValue();
  await overlay.waitFor({ state: 'detached', timeout: 5_000 });
  await page.getByRole('button', { name }).waitFor();
  return picture;
}

/** Chooses `item` in the menu of the library tile named `name`. */
export async function tileMenu(page, name, item) {
  const tile = page
    .locator('[data-project-id]')
    .filter({ has: page.getByRole('button', { name, exact: true }) });
  await tile.getByRole('button', { name: 'Actions du projet' }).click();
  await page.getByRole('menu').getByRole('menuitem', { name: item }).click();
}

/**
 * Starts the program in a fresh profile against the cloud stand-in, opens its page in `browser`
 * and signs `userId` in; `env` adds to the program's environment (a sound server's). `stop()`
 * ends the program and removes the profile; `welcomePicture` is the picture the welcome showed.
 */
export async function startSignedIn(browser, cloud, { prefix, userId, name, env = {} }) {
  const fresh = freshHome(prefix);
  const bridgeFile = path.join(fresh.home, 'bridge-address');
  installBrowser(fresh, bridgeFile);
  mkdirSync(path.join(fresh.home, 'Films'));
  const started = startBridge({
    ...fresh.env,
    ...env,
    VELMIRAN_CLOUD_ORIGIN: cloud.origin,
    VELMIRAN_TEST_COMMANDS: '1',
  });
  const stop = async () => {
    await stopProcess(started.child);
    rmSync(fresh.home, { recursive: true, force: true });
  };
  try {
    const bridgeUrl = await started.address;
    writeFileSync(bridgeFile, bridgeUrl);
    const page = await (await browser.newContext()).newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    await page.goto(bridgeUrl);
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    await cloud.control('POST', 'browser-user', { userId });
    const welcomePicture = await signInFromLibrary(page, name);
    return { fresh, child: started.child, bridgeUrl, page, errors, stop, welcomePicture };
  } catch (err) {
    await stop();
    throw err;
  }
}

/** Hands `link` to the program of `member` (from `startSignedIn`) as a second launch would. */
export async function openLink(member, link) {
  const answer = await fetch(member.bridgeUrl + 'ipc/test_open_link', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ link }),
  });
  if (!answer.ok) throw new Error(`test_open_link answered ${answer.status}`);
}

/**
 * Waits (up to 15 s) for `scope` to show the service's picture of `userId`, loaded from
 * `<origin>/avatars/<userId>.svg`, instead of the letter shown when no picture is known.
 */
export async function waitForAvatar(scope, userId, origin) {
  const picture = scope.locator(`img[data-avatar-of="${userId}"]`).first();
  await picture.waitFor({ timeout: 15_000 });
  await picture.evaluate(
    (img, src) =>
      new Promise((resolve, reject) => {
        const done = () =>
          img.src === src && img.naturalWidth > 0
            ? resolve()
            : reject(new Error(`picture ${img.src} not loaded`));
        if (img.complete) done();
        else img.addEventListener('load', done, { once: true });
        setTimeout(() => reject(new Error('picture still loading')), 15_000);
      }),
    `${origin}/avatars/${userId}.svg`,
  );
}

/** Operations sent on the room from another connection of the member `bearer`, acknowledged. */
export async function sendOnRoom(origin, projectId, bearer, ops) {
  const url = `${origin.replace('http:', 'ws:')}/api/v1/projects/${projectId}/room?caps=opsBatch`;
  const socket = new WebSocket(url, [`bearer.${bearer}`]);
  await new Promise((resolve, reject) => {
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.type === 'snapshot') socket.send(JSON.stringify({ type: 'ops', ops }));
      if (message.type === 'ops_ack') resolve(message);
    });
    socket.on('error', reject);
  });
  socket.close();
}
