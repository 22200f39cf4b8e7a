// The studio whose log folder cannot be made (a file has its name) starts all the same, and its
// library tells the user that it runs without its log, and why.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { cleanUp, freshHome, launchChromium, startBridge, stopProcess } from './support.mjs';

describe('a log folder that cannot be made', { timeout: 60_000 }, () => {
  let fresh;
  let child;
  let browser;
  let page;
  let logs;
  const pageErrors = [];

  before(async () => {
    fresh = freshHome('velmiran-no-log-folder-');
    logs = path.join(fresh.appData, 'logs');
    mkdirSync(fresh.appData, { recursive: true });
    writeFileSync(logs, 'not a folder');
    const started = startBridge(fresh.env);
    child = started.child;
    browser = await launchChromium();
    page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    page.on('pageerror', (err) => pageErrors.push(err.message));
    await page.goto(await started.address);
  });

  after(() =>
    cleanUp(
      () => browser?.close(),
      () => child && stopProcess(child),
      () => rmSync(fresh.home, { recursive: true, force: true }),
    ),
  );

  test('the library shows and a notice says the studio runs without its log', async () => {
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    await page
      .getByText(
        `Le journal ne peut pas être écrit dans « ${logs} » : Un élément du chemin n'est pas ` +
          "un dossier. Velmiran fonctionne sans journal jusqu'au prochain démarrage.",
      )
      .waitFor();
    assert.equal(readFileSync(logs, 'utf8'), 'not a folder');
    assert.deepEqual(pageErrors, []);
  });
});
