import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import { ProjectsIndex, type ProjectRecord } from '$lib/projects';
import { MemoryProjectsTable } from '$lib/projects/memory-sql';
import { CloudProjectsApi } from './projects-api';
import { MIRROR_ACCOUNT_KEY, CloudSync, SAVE_THROTTLE_MS } from './sync.svelte';
import { FakeService, json, type SentRequest } from './test-cloud';

const T0 = new Date('2026-01-01T10:00:00Z');

class MemoryStorage {
  values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
}

function row(id: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    name: id,
    path: `/files/${id}.zezera`,
    app_data_path: `/data/projects/${id}.zezera`,
    last_opened: T0.toISOString(),
    created_at: T0.toISOString(),
    updated_at: T0.toISOString(),
    ...extra,
  };
}

let service: FakeService;
let table: MemoryProjectsTable;
let index: ProjectsIndex;
let listed: ProjectRecord[];
let email: string | null;
let storage: MemoryStorage;
let clock: number;
/** The timers the sync set, run by the tests. */
let timers: { run: () => void; ms: number }[];
let sync: CloudSync;
let thumbnailsDeleted: string[];

beforeEach(() => {
  service = new FakeService();
  table = new MemoryProjectsTable();
  index = new ProjectsIndex({ sql: table, now: () => T0 });
  listed = [];
  email = 'alice@example.test';
  storage = new MemoryStorage();
  clock = T0.getTime();
  timers = [];
  thumbnailsDeleted = [];
  sync = new CloudSync({
    api: new CloudProjectsApi(service.client()),
    index,
    list: {
      projects: () => listed,
      upsert: (record) => (listed = [...listed.filter((r) => r.id !== record.id), record]),
      remove: (id) => (listed = listed.filter((r) => r.id !== id)),
      toFront: (records) => (listed = [...records, ...listed.filter((r) => !records.includes(r))]),
    },
    email: () => email,
    storage,
    deleteThumbnail: async (id) => void thumbnailsDeleted.push(id),
    writeWorkingCopy: async (id) => `/data/projects/${id}.zezera`,
    readLocalFields: async () => null,
    now: () => clock,
    setTimer: (run, ms) => {
      const timer = { run, ms };
      timers.push(timer);
      return timer;
    },
    clearTimer: (timer) => (timers = timers.filter((t) => t !== timer)),
    log: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
  });
});

function summaries(...items: { id: string; name?: string; role?: string; version?: number }[]) {
  return () =>
    json(200, {
      projects: items.map((item) => ({
        ownerId: 'u-owner',
        version: 1,
        updatedAt: T0.toISOString(),
        ...item,
      })),
    });
}

describe('the cloud list mirrored into the projects index', () => {
  it("adds the account's projects, renames rows, and keeps names the service leaves blank", async () => {
    table
      .insertRow(row('renamed', { name: 'Ancien nom' }))
      .insertRow(row('kept', { name: 'Mon nom' }));
    service.on(
      'GET',
      '/api/v1/projects',
      summaries(
        { id: 'new-shared', name: 'Partagé', role: 'editor', version: 3 },
        { id: 'renamed', name: 'Nouveau nom' },
        { id: 'kept', name: 'Projet' },
      ),
    );
    await sync.refreshCloudList();
    const byId = Object.fromEntries(table.rows.map((r) => [r.id, r]));
    expect(byId['new-shared']).toMatchObject({
      path: '',
      is_cloud: 1,
      sync_role: 'editor',
      cloud_version: 3,
      mirror_account: 'alice@example.test',
    });
    expect([byId.renamed.name, byId.kept.name]).toEqual(['Nouveau nom', 'Mon nom']);
    expect(sync.cloudRole('new-shared')).toBe('editor');
    expect(sync.cloudRole('renamed')).toBe('owner');
    expect(sync.cloudReachable).toBe(true);
    expect(storage.getItem(MIRROR_ACCOUNT_KEY)).toBe('alice@example.test');
    expect(listed.map((r) => r.id).sort()).toEqual(['kept', 'new-shared', 'renamed']);
    expect(sync.cloudListRevision).toBe(1);
  });

  it("demotes or purges this account's rows the service no longer lists, never another account's", async () => {
    table
      .insertRow(
        row('with-file', { is_cloud: 1, sync_role: 'owner', mirror_account: 'alice@example.test' }),
      )
      .insertRow(
        row('no-file', {
          path: '',
          app_data_path: null,
          is_cloud: 1,
          sync_role: 'editor',
          mirror_account: 'alice@example.test',
        }),
      )
      .insertRow(
        row('legacy', { path: '', app_data_path: null, is_cloud: 1, mirror_account: null }),
      )
      .insertRow(
        row('bobs', {
          path: '',
          app_data_path: null,
          is_cloud: 1,
          mirror_account: 'bob@example.test',
        }),
      );
    storage.setItem(MIRROR_ACCOUNT_KEY, 'alice@example.test');
    service.on('GET', '/api/v1/projects', summaries());
    await sync.refreshCloudList();
    const ids = table.rows.map((r) => r.id).sort();
    expect(ids).toEqual(['bobs', 'with-file']);
    expect(table.rows.find((r) => r.id === 'with-file')).toMatchObject({
      is_cloud: 0,
      sync_role: null,
    });
    expect(thumbnailsDeleted.sort()).toEqual(['legacy', 'no-file']);
    expect(sync.isCloud('with-file')).toBe(false);
    expect(sync.isCloud('bobs')).toBe(true);
  });

  it('on an account change, leaves the rows of the previous account alone', async () => {
    service.on('GET', '/api/v1/projects', summaries({ id: 'alices' }));
    await sync.refreshCloudList();
    email = 'bob@example.test';
    sync.resetCloudAccountState();
    service.on('GET', '/api/v1/projects', summaries({ id: 'bobs', role: 'viewer' }));
    await sync.refreshCloudList();
    expect(table.rows.map((r) => [r.id, r.mirror_account]).sort()).toEqual([
      ['alices', 'alice@example.test'],
      ['bobs', 'bob@example.test'],
    ]);
  });

  it('joins a running refresh of the same account and stops one whose account changed', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    service.on('GET', '/api/v1/projects', async () => {
      await gate;
      return summaries({ id: 'late' })();
    });
    const first = sync.refreshCloudList();
    const joined = sync.refreshCloudList();
    await vi.waitFor(() => expect(service.sent).toHaveLength(1));
    email = null;
    sync.resetCloudAccountState();
    release();
    await Promise.all([first, joined]);
    expect(service.sent).toHaveLength(1);
    expect(table.rows).toHaveLength(0);
  });

  it('marks the service unreachable when the list fails', async () => {
    service.on('GET', '/api/v1/projects', () => 'offline');
    await expect(sync.refreshCloudList()).rejects.toThrow();
    expect(sync.cloudReachable).toBe(false);
  });
});

function documentOf(id: string): ZezeraProject {
  return createProject({ name: `Projet ${id}`, duration: 30, newId: () => id });
}

describe('a project just joined', () => {
  it('enters the library at its front, marked with its role, without a second request', async () => {
    listed = [{ id: 'other' } as ProjectRecord];
    const summary = { id: 'joined', name: 'Film partagé', version: 4, updatedAt: '' };
    await sync.addJoinedProject({ ...summary, ownerId: 'u-ana', role: 'viewer' });
    expect(table.rows.find((r) => r.id === 'joined')).toMatchObject({
      name: 'Film partagé',
      path: '',
      is_cloud: 1,
      owner_id: 'u-ana',
      sync_role: 'viewer',
      cloud_version: 4,
      mirror_account: 'alice@example.test',
    });
    expect(listed.map((r) => [r.id, r.kind, r.syncRole])).toEqual([
      ['joined', 'full', 'viewer'],
      ['other', undefined, undefined],
    ]);
    expect([sync.cloudRole('joined'), sync.cloudListRevision]).toEqual(['viewer', 1]);
    expect(service.sent).toEqual([]);

    // Already a member (a 409 read as success): the row keeps its place and takes the new role.
    await sync.addJoinedProject({ ...summary, ownerId: 'u-ana', role: 'editor' });
    expect(listed.map((r) => [r.id, r.syncRole])).toEqual([
      ['other', undefined],
      ['joined', 'editor'],
    ]);
  });
});

describe('the role of a project the editor opens', () => {
  it("is the page's, else the index row's, which marks the project in the cloud", async () => {
    table.rows.push(
      row('shared', { is_cloud: 1, sync_role: 'viewer' }),
      row('mine', { is_cloud: 1 }),
      row('local'),
    );
    sync.markCloud('known', 'editor');
    expect(await sync.roleOnOpening('known')).toBe('editor');
    expect(await sync.roleOnOpening('shared')).toBe('viewer');
    expect([sync.isCloud('shared'), sync.getStatus('shared')]).toEqual([true, 'synced']);
    expect(await sync.roleOnOpening('mine')).toBe('owner');
    expect([await sync.roleOnOpening('local'), sync.isCloud('local')]).toEqual([null, false]);

    // Signing out forgets the roles, not the cloud ids: a reader stays a reader.
    sync.resetCloudAccountState();
    expect(await sync.roleOnOpening('shared')).toBe('viewer');
  });
});

describe('versioned saves', () => {
  const puts = () => service.sent.filter((r: SentRequest) => r.method === 'PUT');

  beforeEach(async () => {
    table.insertRow(row('p1', { is_cloud: 1, sync_role: 'owner', cloud_version: 2 }));
    await sync.refreshCloudList().catch(() => {});
  });

  const named = (name: string) => ({
    ...documentOf('p1'),
    metadata: { ...documentOf('p1').metadata, name },
  });
  const runDueTimers = async () => {
    const due = timers;
    timers = [];
    for (const timer of due) timer.run();
    await vi.waitFor(() => expect(sync.getStatus('p1')).toBe('synced'));
  };

  it('holds automatic saves within 15 s of a push and sends the last one when they end', async () => {
    let version = 2;
    service.on('PUT', '/api/v1/projects/p1', (request) => {
      expect(request.headers['if-match']).toBe(String(version));
      version++;
      return json(200, { version, updatedAt: '2026-01-01T10:00:05Z' });
    });
    await sync.syncCloudSave(named('un'), false);
    clock += 10_000;
    await sync.syncCloudSave(named('deux'), false);
    await sync.syncCloudSave(named('trois'), false);
    expect(puts()).toHaveLength(1);
    expect(timers.map((t) => t.ms)).toEqual([5_000]);
    clock += 5_000;
    await runDueTimers();
    expect(puts().map((put) => (put.body as any).document.metadata.name)).toEqual(['un', 'trois']);
    // A save asked for goes at once.
    await sync.syncCloudSave(named('quatre'), true);
    clock += SAVE_THROTTLE_MS;
    await sync.syncCloudSave(named('cinq'), false);
    expect(puts()).toHaveLength(4);
    expect(timers).toEqual([]);
    expect(table.rows[0].cloud_version).toBe(6);
    expect(sync.getStatus('p1')).toBe('synced');
    expect((puts()[0].body as any).document.dubbing).toBeUndefined();
  });

  it('drops a held automatic save when a save asked for sends the newer document', async () => {
    let version = 2;
    service.on('PUT', '/api/v1/projects/p1', () =>
      json(200, { version: ++version, updatedAt: '2026-01-01T10:00:05Z' }),
    );
    await sync.syncCloudSave(named('un'), false);
    clock += 1_000;
    await sync.syncCloudSave(named('deux'), false);
    await sync.syncCloudSave(named('trois'), true);
    expect(timers).toEqual([]);
    expect(puts().map((put) => (put.body as any).document.metadata.name)).toEqual(['un', 'trois']);
  });

  it('sends saves asked for at once one after the other, each guarded by the last version', async () => {
    let version = 2;
    service.on('PUT', '/api/v1/projects/p1', async (request) => {
      if (request.headers['if-match'] !== String(version)) return json(409, {});
      await new Promise((resolve) => setTimeout(resolve, 20));
      return json(200, { version: ++version, updatedAt: '2026-01-01T10:00:05Z' });
    });
    await Promise.all([
      sync.syncCloudSave(named('un'), true),
      sync.syncCloudSave(named('deux'), true),
    ]);
    expect(puts().map((put) => put.headers['if-match'])).toEqual(['2', '3']);
    expect(sync.conflictShownFor('p1')).toBe(false);
    expect(sync.getStatus('p1')).toBe('synced');
    expect(table.rows[0].cloud_version).toBe(4);
  });

  it('opens the conflict with the version in the answer, else the one sent', async () => {
    for (const [body, expected] of [
      [{ detail: { serverVersion: 7 } }, 7],
      [{}, 2],
    ] as const) {
      service.on('PUT', '/api/v1/projects/p1', () => json(409, body));
      await sync.syncCloudSave(documentOf('p1'), true);
      expect(sync.getStatus('p1')).toBe('conflict');
      expect(sync.conflictShownFor('p1')).toBe(true);
      expect(sync.conflict.serverVersion).toBe(expected);
      sync.closeConflict();
    }
  });

  it('overwrites with the server version, or reloads the service copy', async () => {
    service
      .on('PUT', '/api/v1/projects/p1', (request) =>
        json(200, { version: Number(request.headers['if-match']) + 1 }),
      )
      .on('GET', '/api/v1/projects/p1', () =>
        json(200, {
          id: 'p1',
          name: 'Cloud',
          version: 12,
          ownerId: 'u',
          role: 'owner',
          document: { metadata: { id: 'x' } },
        }),
      );
    sync.openConflict('p1', 9);
    await sync.overwriteCloud(documentOf('p1'), 9);
    expect(puts().at(-1)!.headers['if-match']).toBe('9');
    expect(table.rows[0].cloud_version).toBe(10);
    expect(sync.conflict.open).toBe(false);
    sync.openConflict('p1', 11);
    await sync.reloadFromCloud('p1');
    expect(table.rows[0]).toMatchObject({ cloud_version: 12, path: '/data/projects/p1.zezera' });
    expect(sync.conflict.open).toBe(false);
  });

  it('reads a transport failure as offline and any other failure as an error', async () => {
    service.on('PUT', '/api/v1/projects/p1', () => 'offline');
    await sync.syncCloudSave(documentOf('p1'), true);
    expect([sync.getStatus('p1'), sync.cloudReachable]).toEqual(['offline', false]);
    service.on('PUT', '/api/v1/projects/p1', () => json(500, {}));
    await sync.syncCloudSave(documentOf('p1'), true);
    expect(sync.getStatus('p1')).toBe('error');
  });

  it('saves nothing for a local project', async () => {
    await sync.syncCloudSave(documentOf('local'), true);
    expect(puts()).toHaveLength(0);
    expect(sync.getStatus('local')).toBeNull();
  });
});

describe('sending to the cloud and withdrawing', () => {
  it('creates the project, marks its row and moves its path to the working copy', async () => {
    table.insertRow(row('p2', { parent_id: 'series-1' }));
    service.on('POST', '/api/v1/projects', (request) =>
      json(201, {
        id: (request.body as any).id,
        name: 'x',
        version: 1,
        ownerId: 'u-alice',
        role: 'owner',
      }),
    );
    const error = await sync.promoteToCloud(documentOf('p2'));
    expect(error).toBeNull();
    expect(table.rows[0]).toMatchObject({
      is_cloud: 1,
      owner_id: 'u-alice',
      cloud_version: 1,
      sync_role: 'owner',
      path: '/data/projects/p2.zezera',
      parent_id: null,
    });
    expect(sync.getStatus('p2')).toBe('synced');
    const sent = service.sent[0].body as any;
    expect([sent.id, sent.name, sent.document.metadata.id]).toEqual(['p2', 'Projet p2', 'p2']);
  });

  it('reports a failed creation, leaving the project as it was, and refuses a multilingual project before any request', async () => {
    service.on('POST', '/api/v1/projects', () => json(413, {}));
    expect((await sync.promoteToCloud(documentOf('p3')))?.message).toBe(
      'Projet trop volumineux pour le cloud.',
    );
    // The service took nothing: the project stays local, with no sync status.
    expect(sync.getStatus('p3')).toBeNull();
    expect(sync.isCloud('p3')).toBe(false);
    const multilingual = { ...documentOf('p4'), adaptation: {} } as ZezeraProject;
    expect((await sync.promoteToCloud(multilingual))?.message).toMatch(/multilingue/);
    expect(service.sent).toHaveLength(1);
  });

  it('withdraws: deleted on the service, the row stays as a local project', async () => {
    table.insertRow(row('p5', { is_cloud: 1, sync_role: 'owner', cloud_version: 3 }));
    await sync.refreshCloudList().catch(() => {});
    service.on('DELETE', '/api/v1/projects/p5', () => json(204));
    await sync.withdrawFromCloud('p5');
    expect(table.rows[0]).toMatchObject({ id: 'p5', is_cloud: 0, path: '/files/p5.zezera' });
    expect(sync.isCloud('p5')).toBe(false);
  });
});

describe('renaming a cloud project', () => {
  it('sends the new name with the version just fetched, or says it stayed on this device', async () => {
    table.insertRow(row('p6', { is_cloud: 1, sync_role: 'owner', cloud_version: 3 }));
    service
      .on('GET', '/api/v1/projects/p6', () =>
        json(200, {
          id: 'p6',
          name: 'Ancien',
          version: 5,
          document: { metadata: { id: 'p6', name: 'Ancien' } },
        }),
      )
      .on('PUT', '/api/v1/projects/p6', () => json(200, { version: 6 }));
    await sync.pushCloudRename('p6', 'Nouveau');
    const put = service.sent.find((r) => r.method === 'PUT')!;
    expect(put.headers['if-match']).toBe('5');
    expect(put.body).toMatchObject({
      name: 'Nouveau',
      document: { metadata: { name: 'Nouveau' } },
    });
    expect(table.rows[0].cloud_version).toBe(6);
    service.on('PUT', '/api/v1/projects/p6', () => 'offline');
    await expect(sync.pushCloudRename('p6', 'Encore')).rejects.toThrow(/renommé sur cet appareil/);
  });
});

describe("the owner's private fields while the room is live", () => {
  function privateSync() {
    const timers: { run: () => void; at: number; cancelled: boolean }[] = [];
    let answer: () => Promise<Response> = async () => json(200, { updatedAt: T0.toISOString() });
    service.on('PUT', '/api/v1/projects/p1/private', () => answer());
    const owned = new CloudSync({
      api: new CloudProjectsApi(service.client()),
      index,
      list: { projects: () => [], upsert: () => {}, remove: () => {}, toFront: () => {} },
      email: () => email,
      storage,
      deleteThumbnail: async () => {},
      writeWorkingCopy: async (id) => `/data/projects/${id}.zezera`,
      readLocalFields: async () => null,
      setTimer: (run, ms) => {
        const timer = { run, at: clock + ms, cancelled: false };
        timers.push(timer);
        return timer;
      },
      clearTimer: (timer) => void ((timer as (typeof timers)[number]).cancelled = true),
      log: { info: vi.fn(), warn: vi.fn(), error: vi.fn() },
    });
    owned.markCloud('p1', 'owner');
    const advance = async (ms: number) => {
      clock += ms;
      for (const timer of timers.filter((t) => !t.cancelled && t.at <= clock)) {
        timer.cancelled = true;
        timer.run();
      }
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    const pushes = () => service.sent.filter((sent) => sent.method === 'PUT');
    return {
      owned,
      advance,
      pushes,
      delay: (next: () => Promise<Response>) => (answer = next),
    };
  }
  const base = createProject({ name: 'Film', duration: 10, newId: () => 'p1' });
  const document = (volume: number): ZezeraProject =>
    ({ ...base, audio: { ...base.audio, masterGain: volume / 100 } }) as ZezeraProject;
  const renamed = (project: ZezeraProject, name: string): ZezeraProject => ({
    ...project,
    metadata: { ...project.metadata, name },
  });

  it('pushes 1.5 s after the last change, the newest document, once', async () => {
    const { owned, advance, pushes } = privateSync();
    owned.privateFieldsChanged(document(80));
    await advance(1_000);
    owned.privateFieldsChanged(renamed(document(80), 'Nom partagé'));
    await advance(1_000);
    expect(pushes()).toHaveLength(1);
    expect((pushes()[0].body as { document: ZezeraProject }).document.metadata.name).toBe(
      'Nom partagé',
    );
    // Shared fields only, or the fields already pushed: nothing more.
    owned.privateFieldsChanged(renamed(document(80), 'Autre nom'));
    await advance(2_000);
    expect(pushes()).toHaveLength(1);
  });

  it('a new change restarts the wait; pushing now cancels the scheduled push', async () => {
    const { owned, advance, pushes } = privateSync();
    owned.privateFieldsChanged(document(80));
    await advance(1_000);
    owned.privateFieldsChanged(document(60));
    await advance(1_000);
    expect(pushes()).toHaveLength(0);
    await advance(600);
    expect(pushes()).toHaveLength(1);
    owned.privateFieldsChanged(document(40));
    await owned.pushPrivateFields(document(40));
    await advance(2_000);
    expect(pushes()).toHaveLength(2);
  });

  it('waits for a running push of the project; a member never pushes', async () => {
    const { owned, pushes, delay } = privateSync();
    let release = () => {};
    delay(() => new Promise((resolve) => (release = () => resolve(json(200, { updatedAt: 'x' })))));
    const first = owned.pushPrivateFields(document(80));
    await new Promise((resolve) => setTimeout(resolve, 0));
    const second = owned.pushPrivateFields(document(80));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(pushes()).toHaveLength(1);
    release();
    await expect(Promise.all([first, second])).resolves.toEqual([true, true]);
    expect(pushes()).toHaveLength(1);
    owned.markCloud('p1', 'editor');
    await expect(owned.pushPrivateFields(document(10))).resolves.toBe(false);
    expect(pushes()).toHaveLength(1);
  });
});
