// End to end: the library on the real program's projects.db, in headless Chromium. Projects are
// created, renamed, duplicated, filtered by status, deleted and opened; the statuses are managed
// and a project's rates set from its card; a video dropped on the library starts a project. The
// database is read back with Python's SQLite module (support.mjs).
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, python3
// and ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  bin,
  freshHome,
  launchChromium,
  captureShellEvents,
  projectRows,
  sendShellEvent,
  startBridge,
  stopProcess,
  until,
} from './support.mjs';
import { makeToneVideo, saveUntil } from './band-support.mjs';

describe('project library through the real program', { timeout: 180_000 }, () => {
  let fresh;
  let child;
  let browser;
  let page;
  let bridgeUrl;
  let films;
  let video;
  const pageErrors = [];

  const rows = () => projectRows(fresh.env);
  /** The series of the project `name` in projects.db (Python's SQLite). */
  const seriesOf = (name) =>
    JSON.parse(
      execFileSync('python3', [
        '-c',
        'import json,sqlite3,sys;print(json.dumps(sqlite3.connect(sys.argv[1]).execute("SELECT parent_id FROM projects WHERE name = ?", (sys.argv[2],)).fetchone()[0]))',
        path.join(fresh.env.XDG_CONFIG_HOME, 'app.velmiran', 'projects.db'),
        name,
      ]).toString(),
    );
  const tile = (name) =>
    page
      .locator('[data-project-id]')
      .filter({ has: page.getByRole('button', { name, exact: true }) });
  const names = async () =>
    (await page.locator('[data-project-id] .name').allTextContents()).map((name) => name.trim());

  async function toLibrary() {
    await page.goto(bridgeUrl);
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
  }

  async function create(name) {
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    const dialog = page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
    await dialog.getByLabel('Nom du projet').fill(name);
    await dialog.getByLabel('Emplacement').fill(path.join(films, name));
    await dialog.getByRole('button', { name: 'Créer le projet' }).click();
    await page.waitForURL(/\/zezera\/[^/]+\/edit$/);
    return /\/zezera\/([^/]+)\/edit$/.exec(page.url())[1];
  }

  async function menu(name, item) {
    await tile(name).getByRole('button', { name: 'Actions du projet' }).click();
    await page
      .getByRole('menu')
      .getByRole(item.role ?? 'menuitem', { name: item.name })
      .click();
  }

  before(async () => {
    if (!existsSync(bin))
      throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
    fresh = freshHome('velmiran-library-');
    films = path.join(fresh.home, 'Films');
    mkdirSync(films);
    video = makeToneVideo(fresh.home);
    const started = startBridge(fresh.env);
    child = started.child;
    bridgeUrl = await started.address;
    browser = await launchChromium();
    page = await (await browser.newContext()).newPage();
    page.on('pageerror', (err) => pageErrors.push(err.message));
    await captureShellEvents(page);
    await toLibrary();
  });

  after(async () => {
    await browser?.close();
    if (child) await stopProcess(child);
    if (fresh) rmSync(fresh.home, { recursive: true, force: true });
  });

  test('creates projects that reach the workspace and the database', async () => {
    await page.getByText('Aucun projet pour le moment').waitFor();
    const alpha = await create('Alpha');
    await toLibrary();
    await create('Beta');
    await toLibrary();
    await tile('Alpha').waitFor();
    assert.deepEqual(await names(), ['Beta', 'Alpha']);
    assert.deepEqual(
      rows().map(([id, name, file, status]) => [name, file, status]),
      [
        ['Alpha', path.join(films, 'Alpha.zezera'), 'en-preparation'],
        ['Beta', path.join(films, 'Beta.zezera'), 'en-preparation'],
      ],
    );
    assert.equal(rows()[0][0], alpha);
  });

  test('the suggested location follows the name, never into the field being typed in', async () => {
    // The suggestion waits on the documents folder: its answers are held to choose when it lands.
    const folderLookup = (url) => /\/ipc\/plugin%3Apath%7Cresolve_directory$/.test(url.pathname);
    const held = [];
    let holding = true;
    await page.route(folderLookup, (route) => (holding ? held.push(route) : route.continue()));
    const asked = async () => {
      while (held.length === 0) await page.waitForTimeout(20);
    };
    const release = async () => {
      holding = false;
      while (held.length) await held.shift().continue();
    };
    try {
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      const dialog = page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
      const location = dialog.getByLabel('Emplacement');
      await dialog.getByLabel('Nom du projet').fill('Gamma');
      await asked();
      await location.focus();
      await release();
      await page.waitForTimeout(500);
      assert.equal(await location.inputValue(), '', 'no suggestion lands in the focused field');

      holding = true;
      await dialog.getByLabel('Nom du projet').fill('Delta');
      await asked();
      await release();
      for (let tries = 0; tries < 100 && !(await location.inputValue()); tries++) {
        await page.waitForTimeout(50);
      }
      assert.match(await location.inputValue(), /\/Delta\.zezera$/);
      await dialog.getByRole('button', { name: 'Annuler' }).click();
    } finally {
      await page.unroute(folderLookup);
      await release();
      if (await page.getByRole('dialog').count()) await page.keyboard.press('Escape');
    }
  });

  test('asks before writing over an existing project file', async () => {
    await page.getByRole('button', { name: 'Nouveau projet' }).click();
    const dialog = page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
    await dialog.getByLabel('Nom du projet').fill('Alpha');
    await dialog.getByLabel('Emplacement').fill(path.join(films, 'Alpha'));
    await dialog.getByRole('button', { name: 'Créer le projet' }).click();
    await dialog.getByText('Écraser ce projet ?').waitFor();
    await dialog.getByRole('button', { name: 'Annuler' }).click();
    assert.equal(rows().length, 2);
  });

  test('renames a project in its file, the database and the list', async () => {
    await menu('Alpha', { name: 'Renommer' });
    const dialog = page.getByRole('dialog', { name: 'Renommer le projet' });
    await dialog.getByLabel('Nom du projet').fill('Alpha renommé');
    await dialog.getByRole('button', { name: 'Renommer' }).click();
    await tile('Alpha renommé').waitFor();
    const file = JSON.parse(readFileSync(path.join(films, 'Alpha.zezera'), 'utf8'));
    assert.equal(file.metadata.name, 'Alpha renommé');
    assert.ok(rows().some(([, name]) => name === 'Alpha renommé'));

    await menu('Alpha renommé', { name: 'Propriétés' });
    const properties = page.getByRole('dialog', { name: 'Propriétés' });
    await properties.getByText(path.join(films, 'Alpha.zezera')).waitFor();
    await properties.getByText(/^\d+(,\d)? (B|KB)$/).waitFor();
    await properties.getByRole('button', { name: 'Fermer' }).click();
  });

  test('duplicates a project beside its file', async () => {
    await menu('Alpha renommé', { name: 'Dupliquer' });
    await tile('Alpha renommé (copie)').waitFor();
    await page.getByText(/^Copie créée/).waitFor();
    assert.ok(existsSync(path.join(films, 'Alpha (copie).zezera')));
    assert.equal(rows().length, 3);
  });

  test('filters by status and resets the filters', async () => {
    await menu('Beta', { role: 'menuitemradio', name: 'Terminé' });
    await page.getByLabel('Statut', { exact: true }).selectOption('termine');
    await page.waitForFunction(() => document.querySelectorAll('[data-project-id]').length === 1);
    assert.deepEqual(await names(), ['Beta']);
    assert.equal(rows().find(([, name]) => name === 'Beta')[3], 'termine');
    await page.getByRole('searchbox', { name: 'Rechercher' }).fill('zzz');
    await page.getByText('Aucun projet ne correspond').waitFor();
    await page.getByText('Recherche : « zzz » · Terminé').waitFor();
    await page.getByRole('button', { name: 'Réinitialiser les filtres' }).click();
    await tile('Alpha renommé').waitFor();
    assert.equal((await names()).length, 3);
  });

  test('deletes a project from the list and the database, keeping its file', async () => {
    await menu('Alpha renommé (copie)', { name: 'Supprimer' });
    const dialog = page.getByRole('dialog', { name: 'Retirer ce projet ?' });
    await dialog
      .getByText("sera retiré des projets récents. Le fichier d'origine reste intact.")
      .waitFor();
    await dialog.getByRole('button', { name: 'Supprimer' }).click();
    await tile('Alpha renommé (copie)').waitFor({ state: 'detached' });
    // The tile goes at once; the row goes once the working copy and the backups have.
    await until(() => rows().length === 2);
    assert.ok(existsSync(path.join(films, 'Alpha (copie).zezera')), 'the user file stays');
    await toLibrary();
    await tile('Beta').waitFor();
    assert.deepEqual((await names()).sort(), ['Alpha renommé', 'Beta']);
  });

  test('keeps the space bar from pressing a focused button', async () => {
    await page.getByRole('button', { name: 'Nouveau projet' }).focus();
    await page.keyboard.press('Space');
    await page.waitForTimeout(200);
    assert.equal(await page.getByRole('dialog').count(), 0);
  });

  test('moves the selection by the keyboard and asks before removing a selection', async () => {
    await page.keyboard.press('Control+f');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'search');
    const tiles = page.locator('[data-project-id]');
    await tiles.nth(0).click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('ArrowRight');
    assert.equal(await tiles.nth(1).getAttribute('aria-selected'), 'true');
    assert.equal(await tiles.nth(0).getAttribute('aria-selected'), 'false');
    await page.keyboard.press('Control+a');
    await page.getByText('2 projets sélectionnés').waitFor();
    await page.keyboard.press('Delete');
    const dialog = page.getByRole('dialog', { name: 'Retirer 2 projets ?' });
    await dialog
      .getByText(
        "Ces projets seront retirés des projets récents. Les fichiers d'origine restent intacts.",
      )
      .waitFor();
    await dialog.getByRole('button', { name: 'Annuler' }).click();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('[aria-selected="true"]').count(), 0);
    assert.equal(rows().length, 2);
  });

  test('gathers projects in a series and leaves them independent when it goes', async () => {
    await page.getByRole('button', { name: 'Nouvelle série' }).click();
    const named = page.getByRole('dialog', { name: 'Nouvelle série' });
    await named.getByLabel('Nom de la série').fill('Saga');
    await named.getByRole('button', { name: 'Créer la série' }).click();
    const series = page.locator('[data-series-id]');
    await series.getByText('Série vide').waitFor();
    const file = readdirSync(path.join(fresh.appData, 'series'))[0];
    assert.match(file, /^[0-9a-f-]+\.json$/);

    await menu('Beta', { name: 'Rattacher à une série : Saga' });
    await series.getByText('1 épisode').waitFor();
    const beta = JSON.parse(readFileSync(path.join(films, 'Beta.zezera'), 'utf8'));
    assert.equal(beta.metadata.seriesId, file.replace(/\.json$/, ''));

    await series.getByRole('button', { name: 'Saga' }).click();
    await page.getByRole('button', { name: 'Nouvel épisode' }).click();
    const episode = page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
    await episode.getByText('Épisode de la série “Saga”.', { exact: false }).waitFor();
    await episode.getByRole('button', { name: 'Annuler' }).click();

    await page.getByRole('button', { name: 'Supprimer la série…' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Supprimer la série' }).click();
    // The series view closes once the file is gone; the list of series is read again after.
    await page.getByRole('button', { name: 'Supprimer la série…' }).waitFor({ state: 'detached' });
    await page.waitForFunction(() => !document.querySelector('[data-series-id]'));
    await tile('Beta').waitFor();
    assert.deepEqual(readdirSync(path.join(fresh.appData, 'series')), []);
    assert.equal(rows().length, 2);
  });

  test('an episode whose series is gone says so in the editor and is detached from there', async () => {
    await page.getByRole('button', { name: 'Nouvelle série' }).click();
    const named = page.getByRole('dialog', { name: 'Nouvelle série' });
    await named.getByLabel('Nom de la série').fill('Saga perdue');
    await named.getByRole('button', { name: 'Créer la série' }).click();
    await page.locator('[data-series-id]').getByText('Série vide').waitFor();
    await menu('Beta', { name: 'Rattacher à une série : Saga perdue' });
    await page.locator('[data-series-id]').getByText('1 épisode').waitFor();
    const seriesFolder = path.join(fresh.appData, 'series');
    for (const file of readdirSync(seriesFolder)) rmSync(path.join(seriesFolder, file));

    // Without its series file the library lists the episode on its own.
    await toLibrary();
    await page.waitForFunction(() => !document.querySelector('[data-series-id]'));
    await tile('Beta').getByRole('button', { name: 'Beta', exact: true }).click();
    await page.getByRole('heading', { name: 'Beta', level: 2 }).waitFor();
    await page.locator('header').getByText('Série introuvable').waitFor();
    await page.getByRole('button', { name: 'Paramètres du projet' }).click();
    const settings = page.getByRole('dialog', { name: 'Paramètres du projet' });
    await settings.getByRole('status').getByText('Série introuvable').waitFor();
    await settings.getByRole('button', { name: 'Retirer de la série' }).click();
    await settings.getByRole('region', { name: 'Série' }).waitFor({ state: 'detached' });
    await settings.getByRole('button', { name: 'Fermer' }).click();
    await page.locator('header').getByText('Série introuvable').waitFor({ state: 'detached' });
    await page.getByText('Modifications non enregistrées').waitFor();
    const file = path.join(films, 'Beta.zezera');
    await saveUntil(page, file, (doc) => doc.metadata.seriesId === undefined);
    assert.equal(seriesOf('Beta'), null);
    await toLibrary();
    await tile('Beta').waitFor();
  });

  test('manages the statuses from a card: renamed, added, used, then deleted', async () => {
    await menu('Beta', { name: 'Gérer les statuts…' });
    const manager = page.getByRole('dialog', { name: 'Gérer les statuts' });
    const renamed = manager.getByLabel('Nom du statut En cours');
    await renamed.fill('Au doublage');
    await renamed.press('Enter');
    await manager.getByLabel('Nouveau statut').fill('À relire');
    await manager.getByRole('button', { name: 'Ajouter' }).click();
    await manager.getByRole('button', { name: 'Monter À relire' }).click();
    const order = async () =>
      manager.locator('li input.label').evaluateAll((fields) => fields.map((f) => f.value));
    await until(
      async () =>
        JSON.stringify(await order()) ===
        JSON.stringify(['En préparation', 'Au doublage', 'À relire', 'Terminé']),
    );
    await manager.getByRole('button', { name: 'Fermer' }).click();

    await menu('Beta', { role: 'menuitemradio', name: 'À relire' });
    await tile('Beta').getByText('À relire').waitFor();
    await until(() => rows().find(([, name]) => name === 'Beta')[3] === 'u-a-relire');
    const prefs = path.join(fresh.appData, 'settings', 'preferences.json');
    await until(
      () =>
        JSON.parse(readFileSync(prefs, 'utf8')).statusOverrides?.doublage?.label === 'Au doublage',
    );
    // Its colour from the studio's palette.
    await menu('Beta', { name: 'Gérer les statuts…' });
    await manager.getByRole('button', { name: 'Couleur du statut Au doublage' }).click();
    await page
      .getByRole('dialog', { name: 'Couleur du statut Au doublage' })
      .getByRole('group', { name: 'Palette' })
      .getByRole('button', { name: '#3B82F6' })
      .click();
    await until(
      () => JSON.parse(readFileSync(prefs, 'utf8')).statusOverrides?.doublage?.color === '#3b82f6',
    );
    await page.keyboard.press('Escape');
    await manager.getByRole('button', { name: 'Fermer' }).click();

    await menu('Beta', { name: 'Gérer les statuts…' });
    await manager.getByRole('button', { name: 'Supprimer le statut À relire' }).click();
    await manager.getByText('Supprimer le statut « À relire » ?').waitFor();
    await manager.getByRole('button', { name: 'Supprimer le statut', exact: true }).click();
    await manager.getByLabel('Nom du statut À relire').waitFor({ state: 'detached' });
    await manager.getByRole('button', { name: 'Fermer' }).click();
    await tile('Beta').getByText('À relire').waitFor({ state: 'detached' });
    await until(() => rows().find(([, name]) => name === 'Beta')[3] === null);
  });

  test("sets a project's rates from its card, without opening it", async () => {
    await menu('Beta', { name: 'Paramètres du projet' });
    const settings = page.getByRole('dialog', { name: 'Paramètres du projet' });
    const rate = settings.getByLabel('Tarif projet par ligne (€)');
    await rate.fill('2,5');
    await rate.press('Tab');
    await settings.getByRole('button', { name: 'Fermer' }).click();
    await settings.waitFor({ state: 'detached' });
    const file = path.join(films, 'Beta.zezera');
    await until(() => JSON.parse(readFileSync(file, 'utf8')).billing?.defaultLineRate === 2.5);
    assert.equal(new URL(page.url()).pathname.endsWith('/'), true, 'still the library');
    await tile('Beta').waitFor();
  });

  test('a video dropped on the library starts a project from it', async () => {
    // While it is dragged over the library, the page shows where it goes.
    await sendShellEvent(page, 'velmiran://drag-enter', { paths: [video] });
    const target = page.getByRole('status').filter({
      hasText: 'Déposer la vidéo pour créer un projet',
    });
    await target.waitFor();
    await sendShellEvent(page, 'velmiran://drag-leave', {});
    await target.waitFor({ state: 'detached' });
    await sendShellEvent(page, 'velmiran://drag-enter', { paths: [video] });
    await target.waitFor();
    await sendShellEvent(page, 'velmiran://drag-drop', { paths: [video] });
    await target.waitFor({ state: 'detached' });
    const dialog = page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
    assert.equal(await dialog.getByLabel('Nom du projet').inputValue(), 'ton');
    assert.equal(await dialog.getByLabel('Vidéo').inputValue(), video);
    await dialog.getByLabel('Emplacement').fill(path.join(films, 'Ton.zezera'));
    await dialog.getByRole('button', { name: 'Créer le projet' }).click();
    await page.waitForURL(/\/zezera\/[^/]+\/edit$/);
    const saved = JSON.parse(readFileSync(path.join(films, 'Ton.zezera'), 'utf8'));
    assert.equal(saved.video.source.path, video);
    assert.equal(saved.video.source.duration, 20);
    await toLibrary();
    await tile('ton').waitFor();
  });

  test('two projects of one name say where they lie, and a damaged file is marked', async () => {
    mkdirSync(path.join(films, 'Copies'));
    for (const location of [path.join(films, 'Gamma'), path.join(films, 'Copies', 'Gamma')]) {
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      const dialog = page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
      await dialog.getByLabel('Nom du projet').fill('Gamma');
      await dialog.getByLabel('Emplacement').fill(location);
      await dialog.getByRole('button', { name: 'Créer le projet' }).click();
      await page.waitForURL(/\/zezera\/[^/]+\/edit$/);
      await toLibrary();
    }
    const gammas = page.locator('[data-project-id]').filter({
      has: page.getByRole('button', { name: 'Gamma', exact: true }),
    });
    await gammas.getByText('Films/Gamma.zezera', { exact: true }).waitFor();
    await gammas.getByText('Copies/Gamma.zezera', { exact: true }).waitFor();
    assert.equal(await tile('Beta').locator('.where').count(), 0, 'a name of its own says nothing');

    writeFileSync(path.join(films, 'Copies', 'Gamma.zezera'), '{ abîmé');
    await toLibrary();
    const damaged = gammas.filter({ hasText: 'Copies/Gamma.zezera' });
    await damaged.getByText('Fichier illisible').waitFor();
    assert.equal(await gammas.getByText('Fichier illisible').count(), 1);
    // Opened, it says what is wrong in a few words, the parser's own left to the log.
    await damaged.getByRole('button', { name: 'Gamma', exact: true }).click();
    const failed = page.getByRole('alert').filter({ hasText: 'Impossible d’ouvrir le projet' });
    await failed
      .getByText('Fichier projet corrompu : contenu JSON illisible', { exact: false })
      .waitFor();
    const said = await failed.innerText();
    assert.doesNotMatch(said, /JSON\.parse|Unexpected|Erreur lors de la lecture|: .*: .*:/, said);
    await failed.getByRole('button', { name: 'Retour à l’accueil' }).click();
    await failed.waitFor({ state: 'detached' });
  });

  test('opens a project by the keyboard and by its name', async () => {
    const beta = rows().find(([, name]) => name === 'Beta')[0];
    await tile('Beta').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Enter');
    await page.waitForURL(`**/zezera/${beta}/edit`);
    await page.locator('header.title-bar').getByText('Beta').waitFor();
    await page.locator('footer.status-bar').getByText('Beta').waitFor();
    await toLibrary();
    await page.locator('header.title-bar').getByText('Velmiran', { exact: true }).waitFor();
    assert.equal(await page.locator('footer.status-bar').count(), 0);
    await tile('Alpha renommé').getByRole('button', { name: 'Alpha renommé' }).click();
    await page.waitForURL(/\/zezera\/[^/]+\/edit$/);
    // Left for the library, the project reads as opened a moment ago, whenever its opening is
    // written; so does a copy made there.
    await page.getByRole('button', { name: 'Bibliothèque' }).click();
    await tile('Alpha renommé').getByText("À l'instant").waitFor();
    await menu('Alpha renommé', { name: 'Dupliquer' });
    await tile('Alpha renommé (copie)').getByText("À l'instant").waitFor();
    assert.equal(await page.getByText('Dans le futur').count(), 0);
    assert.deepEqual(pageErrors, []);
  });
});
