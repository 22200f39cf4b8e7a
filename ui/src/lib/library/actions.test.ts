import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import type { Role, ZezeraProject } from '$lib/document';
import { leaveFailed, ProjectOperations } from '$lib/files';
import type { ProjectRecord } from '$lib/projects';
import { SeriesStore } from '$lib/series/series-store';
import { createWorld, type World } from '$lib/session/test-world';
import { ATTACH_FAILED, LibraryActions, STATUS_FAILED } from './actions';
import { NO_CLOUD } from './places';
import type { SyncRole } from '$lib/projects';

const role = (id: string, name: string): Role => ({
  id,
  name,
  color: '#00ff00',
  font: 'Arial',
  isVisible: true,
  sortOrder: 0,
});

describe('library actions', () => {
  let world: World;
  let listed: ProjectRecord[];
  let notices: [string, string][];
  let tracked: [string, Record<string, unknown>][];
  let exported: string[];
  let failExport: (path: string) => boolean;
  let series: SeriesStore;
  let actions: LibraryActions;
  let operations: ProjectOperations;

  beforeEach(async () => {
    new FakeRuntime()
      .install()
      .answer('delete_thumbnail', () => null)
      .answer('delete_waveform_cache', () => null)
      .answer('delete_project_clips', () => null)
      .answer('delete_recordings_dir', () => null);
    world = createWorld();
    listed = [];
    notices = [];
    tracked = [];
    exported = [];
    failExport = () => false;
    let ids = 0;
    series = new SeriesStore({ fs: world.fs, newId: () => `series-${++ids}` });
    operations = new ProjectOperations({ files: world.files, index: world.index });
    const patch = (id: string, changes: Partial<ProjectRecord>) => {
      listed = listed.map((row) => (row.id === id ? { ...row, ...changes } : row));
    };
    actions = new LibraryActions({
      index: world.index,
      files: world.files,
      operations,
      series,
      cloud: NO_CLOUD,
      list: {
        fill: (records) => void (listed = [...records]),
        upsert: (record) => void (listed = [record, ...listed.filter((r) => r.id !== record.id)]),
        patch,
      },
      exportArchive: async (_project, path) => {
        if (failExport(path)) throw new Error('disque plein');
        exported.push(path);
      },
      notify: (message, kind) => void notices.push([message, kind]),
      track: (event, properties) => void tracked.push([event, properties]),
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    uninstallRuntime();
    vi.restoreAllMocks();
  });

  async function listedProject(name: string, roles: Role[] = []): Promise<ProjectRecord> {
    const { id, userPath } = await world.addProject(name);
    if (roles.length) {
      const document = world.read(userPath);
      const withCast: ZezeraProject = {
        ...document,
        roles,
        phrases: roles.map((r, at) => ({
          id: `${id}-p${at}`,
          startTime: at,
          endTime: at + 1,
          startTC: '',
          endTC: '',
          text: r.name,
          roleId: r.id,
          trackId: 0,
          formatting: { isBold: false, isItalic: false, hasUnderline: false },
          segments: [{ text: r.name, startTime: at, endTime: at + 1 }],
        })),
      };
      world.write(userPath, withCast);
    }
    await actions.reload();
    return listed.find((row) => row.id === id)!;
  }

  it('shows a new status at once and records the change', async () => {
    const row = await listedProject('Film');
    await actions.setStatus(row, 'termine');
    expect(listed[0].status).toBe('termine');
    expect((await world.index.getProjectById(row.id))?.status).toBe('termine');
    expect(tracked).toEqual([
      ['project.status_changed', { from: 'en-preparation', to: 'termine', source: 'home' }],
    ]);
  });

  it('shows the old status again when the database is unreachable', async () => {
    const row = await listedProject('Film');
    world.table.execute = async () => {
      throw new Error('database is locked');
    };
    await actions.setStatus(row, 'termine');
    expect(listed[0].status).toBe('en-preparation');
    expect(notices).toEqual([[STATUS_FAILED, 'error']]);
  });

  it('lists a duplicate first with its notice', async () => {
    const row = await listedProject('Film');
    await actions.duplicate(row);
    expect(listed.map((r) => r.name)).toEqual(['Film (copie)', 'Film']);
    // The media copy is not built here: the copy is made and the user is warned.
    expect(notices[0][1]).toBe('warn');
  });

  it('ignores an empty or unchanged name and renames otherwise', async () => {
    const row = await listedProject('Film');
    await actions.rename(row, '  ');
    await actions.rename(row, 'Film');
    expect(world.read(row.path).metadata.name).toBe('Film');
    await actions.rename(row, ' Nouveau ');
    expect(world.read(row.path).metadata.name).toBe('Nouveau');
    expect(notices).toEqual([]);
  });

  it('deletes a selection, keeping the user files, and counts the failures', async () => {
    const a = await listedProject('A');
    const b = await listedProject('B');
    const execute = world.table.execute.bind(world.table);
    world.table.execute = async (query, values) => {
      if (query.startsWith('DELETE') && values?.[0] === b.id) throw new Error('database is locked');
      return execute(query, values);
    };
    const failures = await actions.deleteProjects([a, b], 'home_bulk');
    expect(failures).toBe(1);
    expect(notices).toEqual([["1 projet(s) n'ont pas pu être retirés.", 'error']]);
    expect(listed.map((r) => r.name)).toEqual(['B']);
    expect(world.fs.text(a.path)).toBeDefined();
    expect(tracked).toContainEqual(['project.deleted', { source: 'home_bulk', count: 1 }]);
  });

  it('exports the archives of a selection under distinct names', async () => {
    const a = await listedProject('Film');
    const b = { ...(await listedProject('Autre')), name: 'Film' };
    const progress: (string | null)[] = [];
    await actions.exportArchives([a, b], '/out', (text) => progress.push(text));
    expect(exported).toEqual(['/out/Film.zezerapkg', `/out/Film-${b.id.slice(0, 6)}.zezerapkg`]);
    expect(progress).toEqual(['Export 1/2…', 'Export 2/2…', null]);
    expect(notices).toEqual([['2 archives exportées.', 'info']]);
  });

  it('reports a partly failed archive export', async () => {
    const a = await listedProject('A');
    const b = await listedProject('B');
    failExport = (path) => path.endsWith('B.zezerapkg');
    await actions.exportArchives([a, b], '/out', () => {});
    expect(notices).toEqual([['1 archive(s) exportée(s), 1 en échec.', 'warn']]);
  });

  describe('series', () => {
    it('seeds an empty series from its first project and marks both copies', async () => {
      const row = await listedProject('Ep1', [role('r-marc', 'Marc')]);
      const saga = await series.create('Saga');
      expect(await actions.attach(row, saga.id)).toBe(true);
      expect((await series.read(saga.id))?.roles.map((r) => r.name)).toEqual(['Marc']);
      expect(world.read(row.path).metadata.seriesId).toBe(saga.id);
      expect(world.read(row.appDataPath!).metadata.seriesId).toBe(saga.id);
      expect((await world.index.getProjectById(row.id))?.seriesId).toBe(saga.id);
      expect(listed.find((r) => r.id === row.id)?.seriesId).toBe(saga.id);
    });

    it('maps the role of a second project to the series role of the same name', async () => {
      const first = await listedProject('Ep1', [role('r-marc', 'Marc')]);
      const second = await listedProject('Ep2', [role('other-marc', 'MARC')]);
      const saga = await series.create('Saga');
      await actions.attach(first, saga.id);
      await actions.attach(second, saga.id);
      const document = world.read(second.path);
      expect(document.roles.map((r) => r.id)).toEqual(['r-marc']);
      expect(document.phrases.map((p) => p.roleId)).toEqual(['r-marc']);
    });

    it('reports a missing series', async () => {
      const row = await listedProject('Ep1');
      expect(await actions.attach(row, 'gone')).toBe(false);
      expect(notices).toEqual([[ATTACH_FAILED, 'error']]);
    });

    it('removes the series made from a project when the attachment fails', async () => {
      const row = await listedProject('Ep1');
      world.fs.failOn = (kind, path) => kind === 'write' && path.endsWith('.zezera');
      expect(await actions.seriesFromProject(row)).toBeNull();
      expect(await series.list()).toEqual([]);
    });

    it('leaves the episodes of a deleted series as projects with their cast', async () => {
      const row = await listedProject('Ep1', [role('r-marc', 'Marc')]);
      const saga = await actions.seriesFromProject(row);
      await actions.deleteSeries(saga!.id, listed);
      expect(await series.list()).toEqual([]);
      expect((await world.index.getProjectById(row.id))?.seriesId).toBeUndefined();
      expect(world.read(row.path).roles.map((r) => r.name)).toEqual(['Marc']);
    });

    it('skips cloud projects in a drop on a series and says how many', async () => {
      const local = await listedProject('Local');
      const cloudRow = { ...(await listedProject('Nuage')), isCloud: true };
      const saga = await series.create('Saga');
      await actions.attachMany([local, cloudRow], saga.id, () => {});
      expect(listed.find((r) => r.id === local.id)?.seriesId).toBe(saga.id);
      expect(notices).toEqual([
        ['1 projet cloud ignoré : un projet cloud ne se rattache pas à une série.', 'info'],
      ]);
    });
  });

  describe('leaving projects shared with the user', () => {
    function withShared(leaveShared: () => Promise<boolean>) {
      const deleted: string[] = [];
      const roles: Record<string, SyncRole> = { s1: 'editor' };
      const leaving = new LibraryActions({
        index: world.index,
        files: world.files,
        operations: {
          duplicate: vi.fn(),
          rename: vi.fn(),
          setStatus: vi.fn(),
          deleteCompletely: async (row) => void deleted.push(row.id),
          leaveShared: vi.fn(leaveShared),
        },
        series,
        cloud: { cloudRole: (id) => roles[id] ?? null },
        list: { fill: () => {}, upsert: () => {}, patch: () => {} },
        exportArchive: async () => {},
        notify: (message, kind) => void notices.push([message, kind]),
        track: () => {},
      });
      return { leaving, deleted };
    }
    const sharedRow = (id: string, name: string) =>
      ({ id, name, path: '', isCloud: true }) as ProjectRecord;

    it.each<[string, () => Promise<boolean>, [string, string]]>([
      ['left', async () => true, ['Vous avez quitté « Film ».', 'info']],
      [
        'left, local files kept',
        async () => false,
        ["Vous avez quitté « Film ». Des fichiers locaux n'ont pas pu être nettoyés.", 'warn'],
      ],
      [
        'refused by the service',
        async () => Promise.reject(new Error(leaveFailed('Film'))),
        [leaveFailed('Film'), 'error'],
      ],
    ])('one shared project tells its own outcome: %s', async (_why, leave, notice) => {
      const { leaving, deleted } = withShared(leave);
      await leaving.deleteProjects([sharedRow('s1', 'Film')], 'home');
      expect(notices).toEqual([notice]);
      expect(deleted).toEqual([]);
    });

    it('in a selection, shared projects are left and the others deleted, failures counted', async () => {
      const { leaving, deleted } = withShared(async () => Promise.reject(new Error('hors ligne')));
      const local = { ...sharedRow('l1', 'Local'), isCloud: false };
      const failures = await leaving.deleteProjects([sharedRow('s1', 'Film'), local], 'home_bulk');
      expect(failures).toBe(1);
      expect(deleted).toEqual(['l1']);
      expect(notices).toEqual([["1 projet(s) n'ont pas pu être retirés.", 'error']]);
    });
  });
});
