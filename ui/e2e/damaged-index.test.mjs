// End to end: a projects index that is not a database does not stop the studio. It is set
// aside under a dated name, the library starts empty, the page says so in French and the log
// keeps the reason. Needs the native build (VELMIRAN_BIN) and /usr/bin/chromium.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { bin, freshHome, launchChromium, startBridge, stopProcess } from './support.mjs';

describe('a damaged projects index', { timeout: 120_000 }, () => {
  let fresh;
  let child;
  let browser;
  let page;
  let config;
  const damaged = 'ceci n’est pas une base SQLite\n';

  before(async () => {
    if (!existsSync(bin))
      throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
    fresh = freshHome('velmiran-damaged-index-');
    config = path.join(fresh.env.XDG_CONFIG_HOME, 'app.velmiran');
    mkdirSync(config, { recursive: true });
    writeFileSync(path.join(config, 'projects.db'), damaged);
    const started = startBridge(fresh.env);
    child = started.child;
    const bridgeUrl = await started.address;
    browser = await launchChromium();
    page = await (await browser.newContext()).newPage();
    await page.goto(bridgeUrl);
  });

  after(async () => {
    await browser?.close();
    if (child) await stopProcess(child);
    if (fresh) rmSync(fresh.home, { recursive: true, force: true });
  });

  test('is set aside, and the library starts afresh with a French notice', async () => {
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    await page.getByText('La liste de vos projets était endommagée').waitFor();
    await page.getByText('ajoutez-les de nouveau avec « Ouvrir / importer »').waitFor();
    await page.getByText('Aucun projet pour le moment').waitFor();

    const aside = readdirSync(config).filter((name) => name.startsWith('projects.db.broken-20'));
    assert.equal(aside.length, 1);
    assert.equal(readFileSync(path.join(config, aside[0]), 'utf8'), damaged);
    const log = readFileSync(path.join(fresh.appData, 'logs', 'velmiran.log'), 'utf8');
    assert.match(
      log,
      /\[ERROR\]\[velmiran::projects\] projects\.db unusable \(.+\): set aside as /,
    );
  });
});
