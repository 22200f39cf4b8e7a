import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { MemoryProjectsTable } from './memory-sql';
import { ProjectsIndex } from './projects-index';
import { nativeProjectsDb } from './sql-port';

const T0 = new Date(Date.UTC(2024, 5, 1, 9));
const NOW = '2024-06-01T09:00:00.000Z';

let table: MemoryProjectsTable;
let dropped: string[];
let index: ProjectsIndex;

function row(id: string, lastOpened: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    name: `Projet ${id}`,
    path: `/films/${id}.zezera`,
    app_data_path: `$APPDATA/projects/${id}.zezera`,
    last_opened: lastOpened,
    created_at: lastOpened,
    updated_at: lastOpened,
    ...extra,
  };
}

beforeEach(() => {
  table = new MemoryProjectsTable()
    .insertRow(row('a', '2024-01-01T00:00:00.000Z', { status: 'doublage' }))
    .insertRow(row('b', '2024-03-01T00:00:00.000Z', { is_cloud: 1, status: 'doublage' }))
    .insertRow(row('c', '2024-02-01T00:00:00.000Z', { name: '100% VF' }));
  dropped = [];
  index = new ProjectsIndex({ sql: table, dropCached: (id) => dropped.push(id), now: () => T0 });
});

function lastStatement() {
  return table.statements.at(-1);
}

describe('queries', () => {
  it.each<[string, () => Promise<unknown>, string, unknown[], unknown]>([
    [
      'all, newest first',
      () => index.getAllProjects(),
      'SELECT * FROM projects ORDER BY last_opened DESC',
      [],
      ['b', 'c', 'a'],
    ],
    ['by id', () => index.getProjectById('c'), 'SELECT * FROM projects WHERE id = $1', ['c'], 'c'],
    [
      'by user path',
      () => index.getProjectByPath('/films/a.zezera'),
      'SELECT * FROM projects WHERE path = $1 OR app_data_path = $1',
      ['/films/a.zezera'],
      'a',
    ],
    [
      'by working copy',
      () => index.getProjectByPath('$APPDATA/projects/c.zezera'),
      'SELECT * FROM projects WHERE path = $1 OR app_data_path = $1',
      ['$APPDATA/projects/c.zezera'],
      'c',
    ],
    [
      'search wraps in percent signs',
      () => index.searchProjects('projet'),
      'SELECT * FROM projects WHERE name LIKE $1 OR path LIKE $1 ORDER BY last_opened DESC',
      ['%projet%'],
      ['b', 'a'],
    ],
    [
      'cloud rows',
      () => index.getCloudProjects(),
      'SELECT * FROM projects WHERE is_cloud = 1 ORDER BY last_opened DESC',
      [],
      ['b'],
    ],
  ])('%s', async (_why, run, query, values, ids) => {
    const result = (await run()) as { id: string } | { id: string }[];
    expect(lastStatement()).toEqual([query, values]);
    expect(Array.isArray(result) ? result.map((r) => r.id) : result.id).toEqual(ids);
  });

  it('answers null for an unknown id or path', async () => {
    expect(await index.getProjectById('zz')).toBeNull();
    expect(await index.getProjectByPath('/nulle/part.zezera')).toBeNull();
  });

  it('binds hostile text instead of splicing it', async () => {
    await index.searchProjects("x' OR 1=1 --");
    expect(lastStatement()).toEqual([
      'SELECT * FROM projects WHERE name LIKE $1 OR path LIKE $1 ORDER BY last_opened DESC',
      ["%x' OR 1=1 --%"],
    ]);
  });
});

describe('createProject', () => {
  it('inserts 13 values and answers the stored row', async () => {
    const record = await index.createProject({
      id: 'n1',
      name: 'Nouveau',
      path: '/films/n1.zezera',
      lastOpened: T0,
      duration: '',
      tracksCount: 2,
      videoPath: '/films/n1.mp4',
      kind: 'dubbing-kit',
    });
    expect(table.statements[0]).toEqual([
      'INSERT INTO projects (id, name, path, app_data_path, last_opened, duration, tracks_count, video_path, status, parent_id, type, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)',
      [
        'n1',
        'Nouveau',
        '/films/n1.zezera',
        '/films/n1.zezera',
        NOW,
        '',
        2,
        '/films/n1.mp4',
        null,
        null,
        'dubbing-kit',
        NOW,
        NOW,
      ],
    ]);
    expect(record).toMatchObject({ id: 'n1', kind: 'dubbing-kit', isCloud: false, createdAt: T0 });
  });

  it('fails when the row cannot be read back', async () => {
    const blind = new ProjectsIndex({
      sql: { execute: table.execute.bind(table), select: async () => [] },
      now: () => T0,
    });
    const init = {
      id: 'n2',
      name: 'x',
      path: '/x',
      lastOpened: T0,
      duration: '',
      tracksCount: 1,
      videoPath: '',
    };
    await expect(blind.createProject(init)).rejects.toThrow('Failed to create project');
  });
});

describe('updateProject', () => {
  it('still sets updated_at with no change', async () => {
    await index.updateProject('a', {});
    expect(table.statements[0]).toEqual([
      'UPDATE projects SET updated_at = $1 WHERE id = $2',
      [NOW, 'a'],
    ]);
    expect((await index.getProjectById('a'))?.updatedAt).toEqual(T0);
  });

  it('writes present changes in their fixed order, dates as ISO', async () => {
    const record = await index.updateProject('a', {
      workspace: 'dubbing',
      status: null,
      name: 'Renommé',
      lastOpened: new Date(Date.UTC(2024, 6, 1)),
      tracksCount: 0,
      duration: '',
    });
    expect(table.statements[0]).toEqual([
      'UPDATE projects SET name = $1, last_opened = $2, duration = $3, tracks_count = $4, status = $5, workspace = $6, updated_at = $7 WHERE id = $8',
      ['Renommé', '2024-07-01T00:00:00.000Z', '', 0, null, 'dubbing', NOW, 'a'],
    ]);
    expect(record).toMatchObject({
      name: 'Renommé',
      status: null,
      workspace: 'dubbing',
      tracksCount: 0,
    });
  });

  it('updateLastOpened moves the row to the front', async () => {
    await index.updateLastOpened('a');
    expect(table.statements[0]).toEqual([
      'UPDATE projects SET last_opened = $1, updated_at = $2 WHERE id = $3',
      [NOW, NOW, 'a'],
    ]);
    expect((await index.getAllProjects()).map((r) => r.id)).toEqual(['a', 'b', 'c']);
  });

  it('answers null for an unknown id', async () => {
    expect(await index.updateProject('zz', { name: 'x' })).toBeNull();
  });
});

describe('other statements', () => {
  it.each<[string, () => Promise<unknown>, string, unknown[], string[]]>([
    [
      'series',
      () => index.setProjectSeries('a', 's1'),
      'UPDATE projects SET parent_id = $1, updated_at = $2 WHERE id = $3',
      ['s1', NOW, 'a'],
      [],
    ],
    [
      'series cleared',
      () => index.setProjectSeries('a', null),
      'UPDATE projects SET parent_id = $1, updated_at = $2 WHERE id = $3',
      [null, NOW, 'a'],
      [],
    ],
    [
      'member count',
      () => index.setMemberCount('b', 5),
      'UPDATE projects SET member_count = $1 WHERE id = $2',
      [5, 'b'],
      [],
    ],
    [
      'mark cloud',
      () => index.markProjectCloud('a', { ownerId: 'u1', version: 3, role: 'owner' }),
      'UPDATE projects SET is_cloud = 1, owner_id = $1, cloud_version = $2, sync_role = $3, last_synced_at = $4, mirror_account = $5 WHERE id = $6',
      ['u1', 3, 'owner', NOW, null, 'a'],
      ['a'],
    ],
    [
      'cloud version',
      () => index.updateCloudVersion('b', 7, '2024-06-01T08:00:00Z'),
      'UPDATE projects SET cloud_version = $1, last_synced_at = $2 WHERE id = $3',
      [7, '2024-06-01T08:00:00Z', 'b'],
      ['b'],
    ],
    [
      'clear cloud',
      () => index.clearCloud('b'),
      'UPDATE projects SET is_cloud = 0, owner_id = NULL, cloud_version = NULL, sync_role = NULL, last_synced_at = NULL, mirror_account = NULL WHERE id = $1',
      ['b'],
      ['b'],
    ],
  ])('%s', async (_why, run, query, values, droppedIds) => {
    await run();
    expect(table.statements).toEqual([[query, values]]);
    expect(dropped).toEqual(droppedIds);
  });

  it('member count leaves updated_at alone', async () => {
    await index.setMemberCount('b', 5);
    expect(await index.getProjectById('b')).toMatchObject({
      memberCount: 5,
      updatedAt: new Date('2024-03-01T00:00:00.000Z'),
    });
  });

  it('cloud marks and clears round-trip through the mapping', async () => {
    await index.markProjectCloud('a', {
      ownerId: 'u1',
      version: 3,
      role: 'viewer',
      mirrorAccount: 'm',
    });
    expect(await index.getProjectById('a')).toMatchObject({
      isCloud: true,
      ownerId: 'u1',
      cloudVersion: 3,
      syncRole: 'viewer',
      lastSyncedAt: NOW,
      mirrorAccount: 'm',
    });
    await index.clearCloud('a');
    const cleared = await index.getProjectById('a');
    expect(cleared?.isCloud).toBe(false);
    expect(cleared).not.toHaveProperty('syncRole');
    expect(cleared).not.toHaveProperty('mirrorAccount');
  });

  it('clearStatus answers the rows changed', async () => {
    expect(await index.clearStatus('doublage')).toBe(2);
    expect(table.statements[0]).toEqual([
      'UPDATE projects SET status = NULL, updated_at = $1 WHERE status = $2',
      [NOW, 'doublage'],
    ]);
    expect((await index.getAllProjects()).map((r) => r.status)).toEqual([null, null, null]);
  });

  it('deleting an unknown id answers false and leaves the cache alone', async () => {
    expect(await index.deleteProject('zz')).toBe(false);
    expect(dropped).toEqual([]);
    expect(await index.deleteProject('a')).toBe(true);
    expect(dropped).toEqual(['a']);
    expect(table.statements.map(([query]) => query)).toEqual([
      'DELETE FROM projects WHERE id = $1',
      'DELETE FROM projects WHERE id = $1',
    ]);
  });

  it('lets database failures through', async () => {
    const broken = new ProjectsIndex({
      sql: {
        select: () => Promise.reject('database is locked'),
        execute: () => Promise.reject('database is locked'),
      },
    });
    await expect(broken.getAllProjects()).rejects.toBe('database is locked');
    await expect(broken.deleteProject('a')).rejects.toBe('database is locked');
  });
});

describe('native connection', () => {
  let shell: FakeRuntime;
  beforeEach(() => {
    shell = new FakeRuntime().install();
  });
  afterEach(uninstallRuntime);

  it('takes "sqlite:projects.db" once, retrying after a failed take, and never closes it', async () => {
    let loads = 0;
    shell
      .answer('plugin:sql|load', () => {
        if (++loads === 1) throw 'pas encore prêt';
        return 'sqlite:projects.db';
      })
      .answer('plugin:sql|select', () => [row('a', NOW)])
      .answer('plugin:sql|execute', () => [1, 0]);
    const live = new ProjectsIndex({ sql: nativeProjectsDb() });
    await expect(live.getAllProjects()).rejects.toBe('pas encore prêt');
    await Promise.all([live.getProjectById('a'), live.deleteProject('a')]);
    expect(shell.calls.map((call) => [call.command, JSON.parse(call.body as string).db])).toEqual([
      ['plugin:sql|load', 'sqlite:projects.db'],
      ['plugin:sql|load', 'sqlite:projects.db'],
      ['plugin:sql|select', 'sqlite:projects.db'],
      ['plugin:sql|execute', 'sqlite:projects.db'],
    ]);
  });
});
