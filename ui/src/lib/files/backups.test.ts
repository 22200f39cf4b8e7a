import { beforeEach, describe, expect, it } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import { backupRotation } from './backups';
import { MemoryFileSystem } from './memory-file-system';
import { ProjectFiles } from './project-files';

const ID = 'p-1234567890';
const FOLDER = `$APPDATA/backups/${ID}`;

let clock: number;
let fs: MemoryFileSystem;
let rotation: unknown;
let logged: string[];
let files: ProjectFiles;

function project(name: string): ZezeraProject {
  const made = createProject({ name, now: () => new Date(clock) });
  return { ...made, metadata: { ...made.metadata, id: ID } };
}

/** Advances the clock by `ms` and answers it as the save time of the next backup. */
function tick(ms = 1000): number {
  clock += ms;
  return clock;
}

beforeEach(() => {
  clock = Date.UTC(2024, 4, 1, 12, 0, 0, 0);
  fs = new MemoryFileSystem(() => clock);
  rotation = 3;
  logged = [];
  files = new ProjectFiles({
    fs,
    preferences: () => ({ backupRotationCount: rotation as number }),
    log: (level, message) => logged.push(`${level}: ${message}`),
    now: () => new Date(clock),
  });
});

describe('rotation count', () => {
  it.each<[unknown, number]>([
    [undefined, 3],
    [null, 3],
    ['5', 3],
    [Number.NaN, 3],
    [0, 1],
    [-4, 1],
    [1, 1],
    [7, 7],
    [2.6, 3],
    [10, 10],
    [25, 10],
  ])('%s keeps %i', (count, kept) => {
    expect(backupRotation(count)).toBe(kept);
  });
});

describe('writing backups', () => {
  it('names each backup by save time and a counter shared by every project', async () => {
    await files.snapshotProject(ID, project('Film'));
    tick(1);
    await files.snapshotProject('autre', project('Autre'));
    tick(1);
    await files.snapshotProject(ID, project('Film'));
    expect(fs.list(FOLDER)).toEqual([
      `${FOLDER}/2024-05-01T12-00-00-000Z-1.zezera`,
      `${FOLDER}/2024-05-01T12-00-00-002Z-3.zezera`,
    ]);
    expect(fs.list('$APPDATA/backups/autre')).toEqual([
      '$APPDATA/backups/autre/2024-05-01T12-00-00-001Z-2.zezera',
    ]);
    const written = JSON.parse(fs.text(fs.list(FOLDER)[0])!);
    expect(written.metadata).toMatchObject({ id: ID, name: 'Film' });
  });

  it('with rotation 3, a fourth backup deletes the oldest', async () => {
    for (let n = 0; n < 4; n++) {
      tick();
      await files.snapshotProject(ID, project(`v${n}`));
    }
    const names = fs.list(FOLDER).map((path) => JSON.parse(fs.text(path)!).metadata.name);
    expect(names).toEqual(['v1', 'v2', 'v3']);
  });

  it('lowering the rotation to 1 prunes to one at the next backup', async () => {
    for (let n = 0; n < 3; n++) {
      tick();
      await files.snapshotProject(ID, project(`v${n}`));
    }
    rotation = 1;
    expect(fs.list(FOLDER)).toHaveLength(3);
    tick();
    await files.snapshotProject(ID, project('dernier'));
    expect(fs.list(FOLDER).map((path) => JSON.parse(fs.text(path)!).metadata.name)).toEqual([
      'dernier',
    ]);
  });

  it('prunes by the time in the name, not the file order, and leaves other files alone', async () => {
    fs.put(`${FOLDER}/2030-01-01T00-00-00-000Z-99.zezera`, '{}')
      .put(`${FOLDER}/2001-01-01T00-00-00-000Z-7.zezera`, '{}')
      .put(`${FOLDER}/notes.txt`, 'à garder');
    rotation = 2;
    await files.snapshotProject(ID, project('Film'));
    expect(fs.list(FOLDER)).toEqual([
      `${FOLDER}/2024-05-01T12-00-00-000Z-1.zezera`,
      `${FOLDER}/2030-01-01T00-00-00-000Z-99.zezera`,
      `${FOLDER}/notes.txt`,
    ]);
  });

  it('a backup that cannot be deleted is logged and skipped', async () => {
    rotation = 1;
    fs.put(`${FOLDER}/2001-01-01T00-00-00-000Z-1.zezera`, '{}');
    fs.put(`${FOLDER}/2002-01-01T00-00-00-000Z-2.zezera`, '{}');
    fs.failOn = (kind, path) => kind === 'remove' && path.includes('2001');
    await files.snapshotProject(ID, project('Film'));
    expect(fs.list(FOLDER)).toEqual([
      `${FOLDER}/2001-01-01T00-00-00-000Z-1.zezera`,
      `${FOLDER}/2024-05-01T12-00-00-000Z-1.zezera`,
    ]);
    expect(logged).toEqual([expect.stringContaining('2001-01-01T00-00-00-000Z-1.zezera')]);
  });

  it('a failed listing while pruning keeps the backup it just wrote', async () => {
    fs.failOn = (kind) => kind === 'readDir';
    await expect(files.snapshotProjectOrThrow(ID, project('Film'))).resolves.toBe(
      `${FOLDER}/2024-05-01T12-00-00-000Z-1.zezera`,
    );
    expect(fs.list(FOLDER)).toHaveLength(1);
    expect(logged).toEqual([expect.stringContaining('Rotation des sauvegardes impossible')]);
  });

  it('snapshotProject only logs a failed write; snapshotProjectOrThrow lets it through', async () => {
    fs.failOn = (kind) => kind === 'write';
    await expect(files.snapshotProject(ID, project('Film'))).resolves.toBeUndefined();
    expect(logged).toEqual([expect.stringContaining('write refusé')]);
    await expect(files.snapshotProjectOrThrow(ID, project('Film'))).rejects.toThrow('write refusé');
  });

  it('never backs up under an id that would leave the backups folder', async () => {
    await expect(files.snapshotProjectOrThrow('../projects', project('Film'))).rejects.toThrow(
      'Identifiant de projet invalide : ../projects',
    );
    expect(fs.operations).toEqual([]);
  });

  it('backs up a file as it is on disk, and not a file that does not parse', async () => {
    const text = '{\n  "metadata": { "id": "x", "version": "1.0.0" }\n}';
    fs.put('/films/Film.zezera', text).put('/films/Casse.zezera', '{ pas du json');
    await files.snapshotProjectFromFile(ID, '/films/Film.zezera');
    await files.snapshotProjectFromFile(ID, '/films/Casse.zezera');
    await files.snapshotProjectFromFile(ID, '/films/Absent.zezera');
    expect(fs.list(FOLDER).map((path) => fs.text(path))).toEqual([text]);
    expect(logged).toEqual([expect.stringContaining('/films/Casse.zezera')]);
  });
});

describe('listing and reading backups', () => {
  it('lists newest first with sizes; an absent folder gives an empty list', async () => {
    expect(await files.listSnapshots(ID)).toEqual([]);
    fs.put(`${FOLDER}/2024-01-01T00-00-00-000Z-1.zezera`, 'abc')
      .put(`${FOLDER}/2024-03-01T00-00-00-000Z-2.zezera`, 'é')
      .put(`${FOLDER}/2024-02-01T00-00-00-000Z-3.zezera`, '');
    expect(await files.listSnapshots(ID)).toEqual([
      {
        path: `${FOLDER}/2024-03-01T00-00-00-000Z-2.zezera`,
        timestamp: new Date('2024-03-01T00:00:00Z'),
        sizeBytes: 2,
      },
      {
        path: `${FOLDER}/2024-02-01T00-00-00-000Z-3.zezera`,
        timestamp: new Date('2024-02-01T00:00:00Z'),
        sizeBytes: 0,
      },
      {
        path: `${FOLDER}/2024-01-01T00-00-00-000Z-1.zezera`,
        timestamp: new Date('2024-01-01T00:00:00Z'),
        sizeBytes: 3,
      },
    ]);
    fs.failOn = (kind) => kind === 'stat';
    expect(await files.listSnapshots(ID)).toEqual([]);
  });

  it.each<[string, string, object]>([
    [
      'a document',
      JSON.stringify({
        metadata: { name: 'Film' },
        phrases: [{}, {}],
        roles: [{}],
        timeline: { totalDuration: 93.5 },
      }),
      { projectName: 'Film', nbCues: 2, nbRoles: 1, durationSec: 93.5, corrupted: false },
    ],
    [
      'a document without name or duration',
      JSON.stringify({ metadata: {}, phrases: [], roles: [], timeline: {} }),
      { projectName: '(sans nom)', nbCues: 0, nbRoles: 0, durationSec: 0, corrupted: false },
    ],
    [
      'a file that no longer parses',
      '{"metadata": {"name": "Fi',
      { projectName: '', nbCues: 0, nbRoles: 0, durationSec: 0, corrupted: true },
    ],
    [
      'JSON that is not a document',
      'null',
      { projectName: '', nbCues: 0, nbRoles: 0, durationSec: 0, corrupted: true },
    ],
  ])('summary of %s', async (_why, text, expected) => {
    const path = `${FOLDER}/2024-05-01T12-34-56-789Z-4.zezera`;
    fs.put(path, text);
    expect(await files.readSnapshotSummary(path)).toEqual({
      timestamp: new Date('2024-05-01T12:34:56.789Z'),
      sizeBytes: new TextEncoder().encode(text).length,
      ...expected,
    });
  });
});

describe('deleting all backups', () => {
  it("deletes the project's files, then its folder, and nothing of other projects", async () => {
    await files.snapshotProject(ID, project('Film'));
    tick();
    await files.snapshotProject(ID, project('Film'));
    await files.snapshotProject('autre', project('Autre'));
    fs.operations.length = 0;
    await files.deleteAllSnapshots(ID);
    expect(fs.operations).toEqual([
      ['remove', `${FOLDER}/2024-05-01T12-00-00-000Z-1.zezera`],
      ['remove', `${FOLDER}/2024-05-01T12-00-01-000Z-2.zezera`],
      ['remove', FOLDER],
    ]);
    expect(await fs.exists(FOLDER)).toBe(false);
    expect(fs.list('$APPDATA/backups/autre')).toHaveLength(1);
  });

  it('does nothing for a project without backups and only logs failures', async () => {
    await files.deleteAllSnapshots(ID);
    expect([fs.operations, logged]).toEqual([[], []]);
    await files.snapshotProject(ID, project('Film'));
    fs.failOn = (kind) => kind === 'remove';
    await expect(files.deleteAllSnapshots(ID)).resolves.toBeUndefined();
    expect(logged).toHaveLength(2);
  });

  it('refuses an id that names another folder', async () => {
    fs.put('$APPDATA/projects/Film_abc.zezera', '{}');
    await files.deleteAllSnapshots('../projects');
    expect(fs.list('$APPDATA/projects')).toEqual(['$APPDATA/projects/Film_abc.zezera']);
    expect(logged).toEqual([expect.stringContaining('Identifiant de projet invalide')]);
  });
});
