// End to end: project files given to the real program on its command line. A copy of a listed
// project raises the conflict dialog, whose "Ouvrir" opens the listed project; a file without an
// id becomes a project of its own, registered in projects.db and opened, and opens again from
// the library, its file left untouched.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and python3.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  bin,
  freshHome,
  launchChromium,
  projectRows,
  startBridge,
  stopProcess,
} from './support.mjs';

describe('project files from the command line', { timeout: 120_000 }, () => {
  let fresh;
  let child;
  let browser;
  let films;
  let elsewhere;
  let originalId;
  const pageErrors = [];

  const rows = () => projectRows(fresh.env);

  /** Runs the program (with files), opens its page and hands the page to `check`. */
  async function withProgram(files, check) {
    const started = startBridge(fresh.env, files);
    child = started.child;
    const page = await (await browser.newContext()).newPage();
    page.on('pageerror', (err) => pageErrors.push(err.message));
    await page.goto(await started.address);
    try {
      await check(page);
    } finally {
      await page.context().close();
      await stopProcess(child);
    }
  }

  before(async () => {
    if (!existsSync(bin))
      throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
    fresh = freshHome('velmiran-outside-');
    films = path.join(fresh.home, 'Films');
    elsewhere = path.join(fresh.home, 'Ailleurs');
    mkdirSync(films);
    mkdirSync(elsewhere);
    browser = await launchChromium();
    await withProgram([], async (page) => {
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      await page.getByLabel('Nom du projet').fill('Original');
      await page.getByLabel('Emplacement').fill(path.join(films, 'Original'));
      await page.getByRole('button', { name: 'Créer le projet' }).click();
      await page.waitForURL(/\/zezera\/[^/]+\/edit$/);
      originalId = /\/zezera\/([^/]+)\/edit$/.exec(page.url())[1];
    });
  });

  after(async () => {
    await browser?.close();
    if (child) await stopProcess(child);
    if (fresh) rmSync(fresh.home, { recursive: true, force: true });
  });

  test('a copy of a listed project asks, and "Ouvrir" opens the listed one', async () => {
    const copy = path.join(elsewhere, 'Copie.zezera');
    writeFileSync(copy, readFileSync(path.join(films, 'Original.zezera')));
    await withProgram([copy], async (page) => {
      const dialog = page.getByRole('dialog', { name: 'Ce projet existe déjà.' });
      await dialog.getByText('Projet déjà présent').waitFor();
      await dialog.getByText('Original', { exact: true }).waitFor();
      await dialog.getByRole('button', { name: 'Ouvrir' }).click();
      await page.waitForURL(`**/zezera/${originalId}/edit`);
    });
    assert.equal(rows().length, 1);
  });

  test('a file without an id is registered under a new one and opened', async () => {
    const document = JSON.parse(readFileSync(path.join(films, 'Original.zezera'), 'utf8'));
    delete document.metadata.id;
    document.metadata.name = 'Venu d’ailleurs';
    const file = path.join(elsewhere, 'Venu.zezera');
    const text = JSON.stringify(document);
    writeFileSync(file, text);
    // A file from elsewhere was written well before it is opened: the working copy made for it
    // is newer, and must not read as unsaved work.
    const anHourAgo = new Date(Date.now() - 3_600_000);
    utimesSync(file, anHourAgo, anHourAgo);
    let id;
    await withProgram([file], async (page) => {
      await page.waitForURL(/\/zezera\/[^/]+\/edit$/);
      id = /\/zezera\/([^/]+)\/edit$/.exec(page.url())[1];
      assert.notEqual(id, originalId);
      assert.deepEqual(
        rows().find(([rowId]) => rowId === id),
        [id, 'Venu d’ailleurs', file, 'en-preparation'],
      );
    });
    // The id is the index's: the user's file is left as it was until the user saves it.
    assert.equal(readFileSync(file, 'utf8'), text);
    await withProgram([], async (page) => {
      await page.getByRole('button', { name: 'Venu d’ailleurs', exact: true }).click();
      await page.waitForURL(`**/zezera/${id}/edit`);
      await page.getByRole('heading', { name: 'Venu d’ailleurs', level: 2 }).waitFor();
    });
    assert.equal(readFileSync(file, 'utf8'), text);
    assert.deepEqual(pageErrors, []);
  });
});
