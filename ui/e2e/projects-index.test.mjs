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
  freshHome,
  launchChromium,
  projectRows,
  startBridge,
  stopProcess,
} from './support.mjs';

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
  });
});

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
