// End to end: the projects index the studio finds at its start. One written by an earlier
// version keeps its projects; one that is not a database does not stop the studio: it is set
// aside under a dated name, the library starts empty, the page says so in French and the log
// keeps the reason. Needs the native build (VELMIRAN_BIN), Python's SQLite and /usr/bin/chromium.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  bin,
  ffmpegMissing,
  freshHome,
  launchChromium,
  projectRows,
  startBridge,
  stopProcess,
  until,
} from './support.mjs';
import { createProject, makeToneVideo } from './band-support.mjs';

// An index as an earlier version left it: every column and index of today's schema, its record of
// the eight applied versions in a bookkeeping table of its own name, and one project.
const EARLIER_INDEX = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("""
CREATE TABLE projects (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, path TEXT NOT NULL,
  last_opened DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, duration TEXT, tracks_count INTEGER,
  video_path TEXT, created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, app_data_path TEXT,
  type TEXT NOT NULL DEFAULT 'br', parent_id TEXT, status TEXT,
  is_cloud INTEGER NOT NULL DEFAULT 0, owner_id TEXT, cloud_version INTEGER,
  last_synced_at TEXT, sync_role TEXT, mirror_account TEXT, workspace TEXT, member_count INTEGER);
CREATE INDEX idx_projects_last_opened ON projects (last_opened DESC);
CREATE INDEX idx_projects_name ON projects (name);
CREATE INDEX idx_projects_parent_id ON projects (parent_id);
CREATE TABLE earlier_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL,
  installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL,
  checksum BLOB NOT NULL, execution_time BIGINT NOT NULL);
""")
for version in range(1, 9):
    db.execute("INSERT INTO earlier_migrations (version, description, success, checksum, execution_time)"
               " VALUES (?, 'earlier', 1, x'00', 1000)", (version,))
db.execute("INSERT INTO projects (id, name, path, duration, tracks_count, status)"
           " VALUES ('earlier-1', 'Film de l’an dernier', ?, '2min 5s', 2, 'termine')", (sys.argv[2],))
db.commit()
`;

/**
 * The studio started on a profile whose configuration folder `prepare(config, fresh)` filled,
 * and a page on its library; `studio.stop()` ends both.
 */
async function studioOn(prefix, prepare) {
  if (!existsSync(bin))
    throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
  const fresh = freshHome(prefix);
  const config = path.join(fresh.env.XDG_CONFIG_HOME, 'app.velmiran');
  mkdirSync(config, { recursive: true });
  prepare(config, fresh);
  const started = startBridge(fresh.env);
  const browser = await launchChromium();
  const page = await (await browser.newContext()).newPage();
  const studio = {
    fresh,
    config,
    page,
    stop: async () => {
      await browser.close();
      await stopProcess(started.child);
      rmSync(fresh.home, { recursive: true, force: true });
    },
  };
  await page.goto(await started.address);
  await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
  return studio;
}

describe('a projects index written by an earlier version', { timeout: 120_000 }, () => {
  let studio;

  before(async () => {
    studio = await studioOn('velmiran-earlier-index-', (config, fresh) => {
      const projectFile = path.join(fresh.home, 'Film de l’an dernier.zezera');
      writeFileSync(projectFile, '{}');
      execFileSync('python3', ['-c', EARLIER_INDEX, path.join(config, 'projects.db'), projectFile]);
    });
  });
  after(() => studio?.stop());

  test('lists its projects, with no notice and nothing set aside', async () => {
    const { page, config, fresh } = studio;
    const tile = page.locator('[data-project-id="earlier-1"]');
    await tile.getByRole('button', { name: 'Film de l’an dernier', exact: true }).waitFor();
    await tile.getByText('Terminé').waitFor();
    assert.equal(await page.getByText('La liste de vos projets était endommagée').count(), 0);
    assert.deepEqual(
      readdirSync(config).filter((name) => name.includes('broken')),
      [],
    );
    assert.deepEqual(
      projectRows(fresh.env).map(([id]) => id),
      ['earlier-1'],
    );
    // Nothing was migrated: the log says so.
    const log = readFileSync(path.join(fresh.appData, 'logs', 'velmiran.log'), 'utf8');
    assert.match(log, /\[migration\] NothingToDo/);
    assert.doesNotMatch(log, /\[migration\] sqlite:projects\.db : migration/);
  });
});

// Takes an index back to the state of a version before the cloud columns (versions 1–4), its
// rows keeping no video path, as that version's library wrote them.
const VERSION_4_INDEX = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for column in ("is_cloud", "owner_id", "cloud_version", "last_synced_at", "sync_role",
               "mirror_account", "workspace", "member_count"):
    db.execute(f"ALTER TABLE projects DROP COLUMN {column}")
db.execute("DELETE FROM schema_migrations WHERE version > 4")
db.execute("UPDATE projects SET video_path = NULL")
db.commit()
`;

describe(
  'a projects index of a version before the cloud columns',
  { timeout: 180_000, skip: ffmpegMissing('the test makes a video') },
  () => {
    let fresh;
    let studio;

    before(async () => {
      fresh = freshHome('velmiran-index-v4-');
      const video = makeToneVideo(fresh.home);
      // Two projects made by today's studio, one with a video and one with no media at all.
      const first = startBridge(fresh.env);
      const browser = await launchChromium();
      const page = await browser.newPage();
      const address = await first.address;
      const toLibrary = async () => {
        await page.goto(address);
        await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      };
      await page.goto(address);
      await createProject(page, {
        name: 'Avec vidéo',
        video,
        file: path.join(fresh.home, 'Avec vidéo.zezera'),
      });
      await toLibrary();
      await page.getByRole('button', { name: 'Nouveau projet' }).click();
      const dialog = page.getByRole('dialog', { name: 'Un nouveau projet vous attend.' });
      await dialog.getByLabel('Nom du projet').fill('Sans média');
      await dialog.getByLabel('Emplacement').fill(path.join(fresh.home, 'Sans média.zezera'));
      await dialog.getByRole('button', { name: 'Créer le projet' }).click();
      await page.waitForURL(/\/edit$/);
      await toLibrary();
      await browser.close();
      await stopProcess(first.child);
      const config = path.join(fresh.env.XDG_CONFIG_HOME, 'app.velmiran');
      execFileSync('python3', ['-c', VERSION_4_INDEX, path.join(config, 'projects.db')]);
      // A fresh log, and no picture kept from this first run.
      rmSync(path.join(fresh.appData, 'logs'), { recursive: true, force: true });
      const cache = path.join(fresh.env.XDG_CACHE_HOME, 'app.velmiran', 'thumbnails');
      rmSync(cache, { recursive: true, force: true });

      const started = startBridge(fresh.env);
      const second = await launchChromium();
      studio = { child: started.child, browser: second, page: await second.newPage() };
      await studio.page.goto(await started.address);
      await studio.page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    });

    after(async () => {
      await studio?.browser.close();
      if (studio) await stopProcess(studio.child);
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
    });

    test('the log names the migrations run, not "NothingToDo"', async () => {
      const log = readFileSync(path.join(fresh.appData, 'logs', 'velmiran.log'), 'utf8');
      for (const [version, description] of [
        [5, 'add cloud sync columns'],
        [6, 'add mirror account column'],
        [7, 'add workspace column'],
        [8, 'add member count column'],
      ])
        assert.ok(
          log.includes(
            `[migration] sqlite:projects.db : migration ${version} (${description}) appliquée`,
          ),
          `migration ${version} is in the log`,
        );
      assert.equal(log.includes('[migration] NothingToDo'), false, log);
    });

    test('cards read the video from the files, and "Audio seul" only for sound', async () => {
      const { page } = studio;
      const card = (name) =>
        page
          .locator('[data-project-id]')
          .filter({ has: page.getByRole('button', { name, exact: true }) });
      // The video path read from the file is kept in the index, and the card knows it.
      const database = path.join(fresh.env.XDG_CONFIG_HOME, 'app.velmiran', 'projects.db');
      const videoPaths = () =>
        JSON.parse(
          execFileSync('python3', [
            '-c',
            'import json,sqlite3,sys;print(json.dumps(dict(sqlite3.connect(sys.argv[1]).execute("SELECT name, video_path FROM projects").fetchall())))',
            database,
          ]).toString(),
        );
      await until(() => videoPaths()['Avec vidéo']?.endsWith('ton.mp4'));
      assert.equal(videoPaths()['Sans média'], null);
      await card('Sans média').getByText('SM', { exact: true }).waitFor();
      await card('Avec vidéo').locator('.thumbnail:not(:has(.skeleton))').waitFor();
      for (const name of ['Avec vidéo', 'Sans média'])
        assert.equal(await card(name).getByText('Audio seul').count(), 0, name);
    });
  },
);

describe('a damaged projects index', { timeout: 120_000 }, () => {
  let studio;
  const damaged = 'ceci n’est pas une base SQLite\n';

  before(async () => {
    studio = await studioOn('velmiran-damaged-index-', (config) =>
      writeFileSync(path.join(config, 'projects.db'), damaged),
    );
  });
  after(() => studio?.stop());

  test('is set aside, and the library starts afresh with a French notice', async () => {
    const { page, config, fresh } = studio;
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
