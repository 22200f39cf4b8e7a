// Signing in to the cloud stand-in from the real program in end-to-end tests. The system browser
// is a script that the desktop's default-application lookup runs: it follows the stand-in's
// sign-in redirect and hands the returning `velmiran://` link back to the program as a second
// launch would (the bridge has no second launch: its test command emits the same event).
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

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

/** Signs in from the library's account button and waits for the welcome to close. */
export async function signInFromLibrary(page, name) {
  await page.getByRole('button', { name: 'Se connecter' }).click();
  const overlay = page.getByRole('dialog', { name: 'Connexion à votre compte' });
  await overlay.getByText('Bonjour').waitFor({ timeout: 20_000 });
  await overlay.waitFor({ state: 'detached', timeout: 5_000 });
  await page.getByRole('button', { name }).waitFor();
}

/** Chooses `item` in the menu of the library tile named `name`. */
export async function tileMenu(page, name, item) {
  const tile = page
    .locator('[data-project-id]')
    .filter({ has: page.getByRole('button', { name, exact: true }) });
  await tile.getByRole('button', { name: 'Actions du projet' }).click();
  await page.getByRole('menu').getByRole('menuitem', { name: item }).click();
}
