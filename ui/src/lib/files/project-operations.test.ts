import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { createProject, type DubbingTake, type Stem, type ZezeraProject } from '$lib/document';
import { MemoryProjectsTable } from '$lib/projects/memory-sql';
import { projectList } from '$lib/projects/project-list.svelte';
import { ProjectsIndex } from '$lib/projects/projects-index';
import type { ProjectRecord, SyncRole } from '$lib/projects/record';
import { MemoryFileSystem } from './memory-file-system';
import { ProjectFiles } from './project-files';
import {
  CLOUD_RENAME_FAILED,
  EMPTY_NAME,
  MISSING_METADATA,
  ProjectOperations,
  type CloudProjects,
} from './project-operations';
import { TOO_MANY_COPIES } from './paths';

const NOW = new Date(Date.UTC(2024, 5, 1, 9));
const NEW_ID = 'ab12cd34-0000-4000-8000-000000000001';
const UNAVAILABLE = 'Fonction non disponible dans cette version : duplicate_project_assets';

let shell: FakeRuntime;
let fs: MemoryFileSystem;
let table: MemoryProjectsTable;
let index: ProjectsIndex;
let files: ProjectFiles;
let dropped: string[];
let tracked: [string, Record<string, unknown>][];
let logged: string[];
let cloudCalls: string[];
let cloudRoles: Record<string, SyncRole>;
let cloudFails: boolean;
let operations: ProjectOperations;

const cloud: CloudProjects = {
  cloudRole: (id) => cloudRoles[id] ?? null,
  pushName: async (id, name) => {
    cloudCalls.push(`push ${id} ${name}`);
    if (cloudFails) throw new Error('hors ligne');
  },
  leave: async (id) => {
    cloudCalls.push(`leave ${id}`);
    if (cloudFails) throw new Error('hors ligne');
  },
  deleteCopy: async (id) => {
    cloudCalls.push(`delete ${id}`);
    if (cloudFails) throw new Error('hors ligne');
  },
};

function stem(kind: Stem['kind'], filePath: string): Stem {
  return {
    id: kind,
    sourceId: 's',
    kind,
    filePath,
    isMuted: false,
    isSolo: false,
    volume: 1,
    status: 'ready',
  };
}

function take(id: string, filePath: string): DubbingTake {
  return {
    id,
    phraseId: 'ph',
    roleId: 'r',
    filePath,
    anchorTime: 0,
    duration: 1,
    source: 'adr',
    offset: 0,
    gain: 1,
    recordedAt: '2024-01-01T00:00:00.000Z',
  };
}

/** A project with media of every kind the copy re-points, and some it must not. */
function sourceProject(): ZezeraProject {
  const made = createProject({ name: 'Film', videoPath: '/media/film.mp4' });
  return {
    ...made,
    metadata: {
      ...made.metadata,
      id: 'old-id',
      appDataPath: '$APPDATA/projects/Film_old-id.zezera',
      lastSavePath: '/films/Film.zezera',
      seriesId: 'serie-a',
      status: 'doublage',
    },
    video: { ...made.video, source: { ...made.video.source!, clip: { start: 10, end: 20 } } },
    audio: {
      ...made.audio,
      stems: [
        ...made.audio.stems,
        stem('instrumental', '/data/stems/old-id/instru.wav'),
        stem('voice', ''),
      ],
    },
    dubbing: {
      takes: [take('t1', '/data/recordings/old-id/t1.wav'), take('t2', '')],
      selectedTakeByPhrase: {},
      latencyOffset: 0,
      mixBase: 'vo',
    },
  };
}

function row(extra: Partial<ProjectRecord> = {}): ProjectRecord {
  return {
    id: 'p1',
    name: 'Film',
    path: '/films/Film.zezera',
    appDataPath: '$APPDATA/projects/Film_p1.zezera',
    lastOpened: NOW,
    duration: '',
    tracksCount: 2,
    videoPath: '',
    status: 'doublage',
    kind: 'full',
    isCloud: false,
    createdAt: NOW,
    updatedAt: NOW,
    ...extra,
  };
}

function fileJson(path: string) {
  return JSON.parse(fs.text(path) ?? 'null');
}

beforeEach(() => {
  shell = new FakeRuntime().install();
  fs = new MemoryFileSystem(() => NOW.getTime());
  table = new MemoryProjectsTable();
  dropped = [];
  tracked = [];
  logged = [];
  cloudCalls = [];
  cloudRoles = {};
  cloudFails = false;
  index = new ProjectsIndex({
    sql: table,
    dropCached: (id) => dropped.push(`index ${id}`),
    now: () => NOW,
  });
  files = new ProjectFiles({
    fs,
    log: (level, message) => logged.push(`${level}: ${message}`),
    now: () => NOW,
  });
  operations = new ProjectOperations({
    files,
    index,
    cloud,
    dropCached: (id) => dropped.push(id),
    track: (event, properties) => tracked.push([event, properties]),
    newId: () => NEW_ID,
    now: () => NOW,
  });
  projectList.projects = [row(), row({ id: 'p2', name: 'Autre' })];
});
afterEach(uninstallRuntime);

describe('duplicate', () => {
  const request = (source = sourceProject(), sourcePath = '/films/Film.zezera') => ({
    source,
    sourcePath,
    sourceId: 'old-id',
    origin: 'library',
    sourceSeriesId: 'serie-a',
  });

  beforeEach(() => {
    fs.put('/films/Film.zezera', '{}');
    shell.answer('duplicate_project_assets', () => ({
      stemsDir: '/data/stems/new',
      clipsDir: '/data/clips/new',
      recordingsDir: '/data/recordings/new',
    }));
  });

  it('writes the copy beside the source, re-points its media and records the row', async () => {
    const source = sourceProject();
    const before = structuredClone(source);
    const result = await operations.duplicate(request(source));

    expect(JSON.parse(shell.calls[0].body as string)).toEqual({
      oldProjectId: 'old-id',
      newProjectId: NEW_ID,
    });
    const userPath = '/films/Film (copie).zezera';
    const workingCopy = '$APPDATA/projects/Film_copie_ab12cd34.zezera';
    const copy = fileJson(userPath);
    expect(copy.metadata).toMatchObject({
      id: NEW_ID,
      name: 'Film (copie)',
      seriesId: 'serie-a',
      appDataPath: workingCopy,
      lastSavePath: userPath,
    });
    expect(fileJson(workingCopy)).toEqual(copy);
    expect(copy.audio.stems.map((s: Stem) => [s.kind, s.filePath])).toEqual([
      ['original', ''],
      ['instrumental', '/data/stems/new/instru.wav'],
      ['voice', ''],
    ]);
    expect(copy.video.source.path).toBe('/data/clips/new/film.mp4');
    expect(copy.dubbing.takes.map((t: DubbingTake) => t.filePath)).toEqual([
      '/data/recordings/new/t1.wav',
      '',
    ]);

    expect(result).toEqual({ record: expect.objectContaining({ id: NEW_ID }), withAssets: true });
    expect(result.record).toMatchObject({
      name: 'Film (copie)',
      path: userPath,
      appDataPath: workingCopy,
      lastOpened: NOW,
      duration: '',
      tracksCount: 2,
      videoPath: '/data/clips/new/film.mp4',
      status: 'doublage',
      seriesId: 'serie-a',
      kind: 'full',
    });
    expect(tracked).toEqual([['project.duplicated', { source: 'library', withAssets: true }]]);
    expect(source).toEqual(before);
  });

  it('a video without a clip keeps its path', async () => {
    const source = sourceProject();
    const { clip: _clip, ...plain } = source.video.source!;
    await operations.duplicate(request({ ...source, video: { ...source.video, source: plain } }));
    expect(fileJson('/films/Film (copie).zezera').video.source.path).toBe('/media/film.mp4');
  });

  it('keeps the old paths and says so when the media cannot be copied', async () => {
    shell.answer('duplicate_project_assets', () => {
      throw UNAVAILABLE;
    });
    const result = await operations.duplicate(request());
    const copy = fileJson('/films/Film (copie).zezera');
    expect(copy.audio.stems[1].filePath).toBe('/data/stems/old-id/instru.wav');
    expect(copy.dubbing.takes[0].filePath).toBe('/data/recordings/old-id/t1.wav');
    expect(result.withAssets).toBe(false);
    expect(tracked).toEqual([['project.duplicated', { source: 'library', withAssets: false }]]);
    expect(logged).toEqual([expect.stringContaining(UNAVAILABLE)]);
  });

  it('twice in the same folder gives "(copie)" then "(copie 2)"', async () => {
    let n = 0;
    operations = new ProjectOperations({ files, index, newId: () => `id-${++n}` });
    await operations.duplicate(request());
    await operations.duplicate(request());
    expect(fs.list('/films')).toEqual([
      '/films/Film (copie 2).zezera',
      '/films/Film (copie).zezera',
      '/films/Film.zezera',
    ]);
  });

  it('joins with a backslash in a folder written with backslashes', async () => {
    fs.put('D:\\Doublage\\.keep', '');
    await operations.duplicate(request(sourceProject(), 'D:\\Doublage\\Film.ZEZERA'));
    expect(fs.text('D:\\Doublage\\Film (copie).zezera')).toBeDefined();
  });

  it('refuses when every copy name is taken', async () => {
    fs.exists = async () => true;
    await expect(operations.duplicate(request())).rejects.toThrow(TOO_MANY_COPIES);
    expect(table.rows).toEqual([]);
    expect(shell.calls).toEqual([]);
  });

  it('a copy outside a series has none', async () => {
    await operations.duplicate({ ...request(), sourceSeriesId: null });
    expect(fileJson('/films/Film (copie).zezera').metadata).not.toHaveProperty('seriesId');
    expect(table.rows[0].parent_id).toBeNull();
  });
});

describe('rename and status', () => {
  const userFile = {
    metadata: { id: 'p1', name: 'Film', status: 'doublage', version: '1.0.0' },
    extra: [1],
  };

  beforeEach(() => {
    fs.put('/films/Film.zezera', JSON.stringify(userFile));
    fs.put('$APPDATA/projects/Film_p1.zezera', JSON.stringify(userFile));
    table.insertRow({
      id: 'p1',
      name: 'Film',
      path: '/films/Film.zezera',
      last_opened: '2024-01-01T00:00:00Z',
      created_at: '',
      updated_at: '',
    });
  });

  it('renames both files as they are, the row, the cache and the list', async () => {
    await operations.rename(row(), '  Nouveau nom  ');
    const expected = { ...userFile, metadata: { ...userFile.metadata, name: 'Nouveau nom' } };
    expect(fs.text('/films/Film.zezera')).toBe(JSON.stringify(expected, null, 2));
    expect(fileJson('$APPDATA/projects/Film_p1.zezera')).toEqual(expected);
    expect(table.rows[0].name).toBe('Nouveau nom');
    expect(dropped).toEqual(['p1']);
    expect(projectList.projects.map((p) => p.name)).toEqual(['Nouveau nom', 'Autre']);
    expect(cloudCalls).toEqual([]);
  });

  it.each([
    ['an empty name', '   ', EMPTY_NAME, JSON.stringify(userFile)],
    ['a user file without metadata', 'Nom', MISSING_METADATA, '{"phrases": []}'],
    ['a user file whose metadata is not an object', 'Nom', MISSING_METADATA, '{"metadata": "x"}'],
  ])('refuses %s and changes nothing', async (_why, name, message, text) => {
    fs.put('/films/Film.zezera', text);
    await expect(operations.rename(row(), name)).rejects.toThrow(message);
    expect(fs.text('/films/Film.zezera')).toBe(text);
    expect(table.rows[0].name).toBe('Film');
    expect(projectList.projects[0].name).toBe('Film');
  });

  it('a working copy that cannot be written is only logged', async () => {
    fs.failOn = (kind, path) => kind === 'write' && path.startsWith('$APPDATA');
    await operations.rename(row(), 'Nom');
    expect(fileJson('/films/Film.zezera').metadata.name).toBe('Nom');
    expect(table.rows[0].name).toBe('Nom');
    expect(logged).toEqual([expect.stringContaining('Copie de travail non mise à jour')]);
  });

  it('pushes the new name of a cloud project, and says when the cloud did not take it', async () => {
    await operations.rename(row({ isCloud: true }), 'Nom');
    expect(cloudCalls).toEqual(['push p1 Nom']);
    cloudFails = true;
    await expect(operations.rename(row({ isCloud: true }), 'Autre nom')).rejects.toThrow(
      CLOUD_RENAME_FAILED,
    );
    expect(table.rows[0].name).toBe('Autre nom');
  });

  it('a project the synchronisation knows as cloud is pushed too', async () => {
    cloudRoles.p1 = 'owner';
    await operations.rename(row(), 'Nom');
    expect(cloudCalls).toEqual(['push p1 Nom']);
  });

  it('sets a status the same way, without the cloud', async () => {
    await operations.setStatus(row({ isCloud: true }), 'termine');
    expect(fileJson('/films/Film.zezera').metadata.status).toBe('termine');
    expect(fileJson('$APPDATA/projects/Film_p1.zezera').metadata.status).toBe('termine');
    expect(table.rows[0].status).toBe('termine');
    expect(projectList.projects[0].status).toBe('termine');
    expect(cloudCalls).toEqual([]);
  });
});

describe('delete completely', () => {
  beforeEach(async () => {
    for (const command of [
      'delete_thumbnail',
      'delete_waveform_cache',
      'delete_project_clips',
      'delete_recordings_dir',
    ]) {
      shell.answer(command, () => null);
    }
    fs.put('/films/Film.zezera', '{}').put('$APPDATA/projects/Film_p1.zezera', '{}');
    await files.snapshotProject('p1', createProject({ name: 'Film' }));
    table.insertRow({
      id: 'p1',
      name: 'Film',
      path: '/films/Film.zezera',
      is_cloud: 0,
      last_opened: '',
      created_at: '',
      updated_at: '',
    });
  });

  it("removes everything of the project but the user's own file", async () => {
    await operations.deleteCompletely(row());
    expect(projectList.projects.map((p) => p.id)).toEqual(['p2']);
    expect(fs.text('/films/Film.zezera')).toBe('{}');
    expect(await fs.exists('$APPDATA/projects/Film_p1.zezera')).toBe(false);
    expect(await fs.exists('$APPDATA/backups/p1')).toBe(false);
    expect(table.rows).toEqual([]);
    expect(dropped).toEqual(['index p1']);
    expect(shell.calls.map((call) => [call.command, JSON.parse(call.body as string)])).toEqual([
      ['delete_thumbnail', { projectId: 'p1' }],
      ['delete_waveform_cache', { projectId: 'p1' }],
      ['delete_project_clips', { projectId: 'p1' }],
      ['delete_recordings_dir', { projectId: 'p1' }],
    ]);
  });

  it('keeps the user file when the row records it as the working copy', async () => {
    await operations.deleteCompletely(row({ appDataPath: '/films/Film.zezera' }));
    expect(fs.text('/films/Film.zezera')).toBe('{}');
    expect(table.rows).toEqual([]);
  });

  it("deletes a cloud project's working copy, which is its path", async () => {
    const path = '$APPDATA/projects/Film_p1.zezera';
    await operations.deleteCompletely(row({ isCloud: true, path, appDataPath: path }));
    expect(await fs.exists(path)).toBe(false);
  });

  it('native clean-up failures are only logged', async () => {
    shell.answer('delete_project_clips', () => {
      throw 'Fonction non disponible dans cette version : delete_project_clips';
    });
    await operations.deleteCompletely(row());
    expect(table.rows).toEqual([]);
    expect(logged).toEqual([expect.stringContaining('delete_project_clips')]);
  });

  it.each<[string, Partial<ProjectRecord>, Record<string, SyncRole>, boolean, string[], number]>([
    [
      'an owned cloud project is deleted in the cloud',
      { isCloud: true, syncRole: 'owner' },
      {},
      false,
      ['delete p1'],
      1,
    ],
    ['an editor leaves it', { isCloud: true, syncRole: 'editor' }, {}, false, ['leave p1'], 0],
    ['a viewer leaves it', { isCloud: true, syncRole: 'viewer' }, {}, false, ['leave p1'], 0],
    ['known to the synchronisation only, as viewer', {}, { p1: 'viewer' }, false, ['leave p1'], 0],
    ['skipping the cloud', { isCloud: true, syncRole: 'owner' }, {}, true, [], 0],
    ['a local project', {}, {}, false, [], 0],
  ])('%s', async (_why, extra, roles, skip, calls, clears) => {
    cloudRoles = roles;
    await operations.deleteCompletely(row(extra), skip);
    expect(cloudCalls).toEqual(calls);
    const cleared = table.statements.filter(([query]) =>
      query.startsWith('UPDATE projects SET is_cloud = 0'),
    );
    expect(cleared).toHaveLength(clears);
    expect(table.rows).toEqual([]);
  });

  it('leaves a shared project on the service, then cleans up as a delete does', async () => {
    const path = '$APPDATA/projects/Film_p1.zezera';
    fs.put(path, '{}');
    const shared = row({ isCloud: true, syncRole: 'editor', path, appDataPath: path });
    await expect(operations.leaveShared(shared)).resolves.toBe(true);
    expect(cloudCalls).toEqual(['leave p1']);
    expect(await fs.exists(path)).toBe(false);
    expect(table.rows).toEqual([]);
    expect(projectList.projects.map((r) => r.id)).toEqual(['p2']);
  });

  it('a refused leave stops everything with its text; a failed clean-up is told apart', async () => {
    cloudFails = true;
    const shared = row({ isCloud: true, syncRole: 'viewer' });
    await expect(operations.leaveShared(shared)).rejects.toThrow(
      'Impossible de quitter « Film » pour le moment : vérifiez votre connexion et réessayez.',
    );
    expect(table.rows).toHaveLength(1);
    expect(projectList.projects.map((r) => r.id)).toEqual(['p1', 'p2']);

    cloudFails = false;
    const execute = table.execute.bind(table);
    table.execute = async (query, values) => {
      if (query.startsWith('DELETE')) throw new Error('database is locked');
      return execute(query, values);
    };
    await expect(operations.leaveShared(shared)).resolves.toBe(false);
    expect(cloudCalls).toEqual(['leave p1', 'leave p1']);
  });

  it('a failed cloud deletion is ignored', async () => {
    cloudFails = true;
    await operations.deleteCompletely(row({ isCloud: true, syncRole: 'owner' }));
    expect(table.rows).toEqual([]);
    expect(logged).toEqual([expect.stringContaining('hors ligne')]);
  });
});
