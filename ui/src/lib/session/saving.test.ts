import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { ProjectCache } from '$lib/document';
import { nativeFileSystem, ProjectFiles } from '$lib/files';
import { ProjectsIndex } from '$lib/projects';
import { MemoryProjectsTable } from '$lib/projects/memory-sql';
import { ProjectSession } from './project-session.svelte';
import {
  durationText,
  ProjectSaver,
  saveCommandRefusal,
  saveFailureText,
  saveStateText,
} from './saving';
import { createWorld, deferred, settle, USER_FOLDER, type World } from './test-world';

let world: World;

beforeEach(() => {
  world = createWorld();
});

/** Installs the project in the session as the opening would, clean. */
async function install(paths: { userPath: string; workingCopy: string }): Promise<void> {
  world.session.install(await world.files.loadProjectFromFile(paths.userPath), paths);
}

async function openProject(name = 'Film') {
  const paths = await world.addProject(name);
  await install(paths);
  return paths;
}

function rename(name: string): void {
  world.session.update((document) => ({ ...document, metadata: { ...document.metadata, name } }));
}

/** Holds every write until the gate opens; returns the gate and the writes that waited. */
function holdWrites() {
  const gate = deferred();
  const waiting: string[] = [];
  const write = world.fs.writeText.bind(world.fs);
  world.fs.writeText = async (path, text) => {
    waiting.push(path);
    await gate.promise;
    return write(path, text);
  };
  return { gate, waiting };
}

function writes(): string[] {
  return world.fs.operations.filter(([kind]) => kind === 'write').map(([, path]) => path);
}

function backupsOf(id: string): string[] {
  return world.fs.list(`$APPDATA/backups/${id}`);
}

describe('the text of a failed save', () => {
  it.each([
    [
      'the disk reason under the project files lead',
      new Error('Failed to save project to path', {
        cause: "Le fichier est en lecture seule, il n'a pas été modifié : /f.zezera",
      }),
      "Enregistrement impossible : Le fichier est en lecture seule, il n'a pas été modifié : /f.zezera",
    ],
    [
      'a plain error',
      new Error('Le projet a changé pendant la sauvegarde.'),
      'Enregistrement impossible : Le projet a changé pendant la sauvegarde.',
    ],
  ])('%s', (_why, err, text) => {
    expect(saveFailureText(err)).toBe(text);
  });
});

describe('duration text of the projects index', () => {
  it.each([
    [3725, '1h 2min'],
    [3600, '1h 0min'],
    [125, '2min 5s'],
    [60, '1min 0s'],
    [42, '42s'],
    [42.9, '42s'],
    [0.4, null],
    [0, null],
  ])('%s s gives %s', (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });
});

describe("the editor's save command", () => {
  it.each([
    [{ readOnly: false, live: false }, null],
    [{ readOnly: false, live: true }, 'Déjà enregistré automatiquement en séance collaborative.'],
    [{ readOnly: true, live: true }, 'Projet en lecture seule.'],
    [{ readOnly: true, live: false }, 'Projet en lecture seule.'],
  ])('%o → %s', (state, refusal) => {
    expect(saveCommandRefusal(state)).toBe(refusal);
  });

  // A reader's project shows the room's content, which marks it unsaved: nothing waits for a save.
  it.each([
    [{ readOnly: false, live: false, dirty: true }, 'Modifications non enregistrées'],
    [{ readOnly: false, live: false, dirty: false }, 'Toutes les modifications sont enregistrées'],
    [
      { readOnly: false, live: true, dirty: true },
      'Déjà enregistré automatiquement en séance collaborative.',
    ],
    [{ readOnly: true, live: true, dirty: true }, 'Projet en lecture seule.'],
    [{ readOnly: true, live: false, dirty: true }, 'Projet en lecture seule.'],
  ])('the header for %o says %s', (state, text) => {
    expect(saveStateText(state)).toBe(text);
  });
});

describe('saveProject', () => {
  it('writes the working copy, then the user file, and records the save everywhere', async () => {
    const { id, userPath, workingCopy } = await openProject();
    rename('Film VF');
    world.clock.ms += 60_000;
    world.fs.operations.length = 0;

    expect(await world.saver.saveProject()).toBe(true);

    expect(writes().slice(0, 2)).toEqual([workingCopy, userPath]);
    for (const path of [workingCopy, userPath]) {
      const saved = world.read(path);
      expect(saved.metadata.name).toBe('Film VF');
      expect(saved.metadata.lastSavePath).toBe(userPath);
      expect(saved.metadata.updatedAt).toBe(new Date(world.clock.ms).toISOString());
    }
    const row = await world.index.getProjectById(id);
    expect(row).toMatchObject({
      name: 'Film VF',
      path: userPath,
      duration: '1min 0s',
      tracksCount: 2,
      lastOpened: new Date(world.clock.ms),
    });
    expect(world.session.isDirty).toBe(false);
    expect(world.session.currentProject?.metadata.lastSavePath).toBe(userPath);
    expect(world.cache.lookup(id, userPath, world.clock.ms)?.metadata.name).toBe('Film VF');
    expect(backupsOf(id)).toHaveLength(1);
    expect(world.track).toHaveBeenCalledWith(
      'project.saved',
      expect.objectContaining({ cuesCount: 0, tracksCount: 2, durationSeconds: 60 }),
    );
  });

  it('keeps the document dirty when the user edits during the save', async () => {
    const { userPath } = await openProject();
    rename('Avant');
    const { gate } = holdWrites();
    const saving = world.saver.saveProject();
    await settle();
    rename('Pendant');
    gate.resolve();
    await saving;
    expect(world.read(userPath).metadata.name).toBe('Avant');
    expect(world.session.currentProject?.metadata.name).toBe('Pendant');
    expect(world.session.isDirty).toBe(true);
  });

  it('fails a queued save once another project is open, writing nothing', async () => {
    await openProject('Film');
    const other = await world.addProject('Autre');
    rename('Film modifié');
    const { gate, waiting } = holdWrites();
    const first = world.saver.saveProjectAutomatically();
    const queued = world.saver.saveProject();
    await settle();
    await install(other);
    gate.resolve();
    await first;
    await expect(queued).rejects.toThrow('Le projet a changé pendant la sauvegarde.');
    expect(waiting.filter((path) => path.startsWith(USER_FOLDER))).toEqual([
      `${USER_FOLDER}/Film.zezera`,
    ]);
  });

  it('leaves the session dirty and rejects when a write fails', async () => {
    const { userPath } = await openProject();
    rename('Perdu ?');
    world.fs.failOn = (kind, path) => kind === 'write' && path === userPath;
    await expect(world.saver.saveProject()).rejects.toThrow('Failed to save project to path');
    expect(world.session.isDirty).toBe(true);
    expect(world.session.projectFilePath).toBe(userPath);
  });

  it('asks where to save a project never saved by the user', async () => {
    const { workingCopy } = await openProject();
    world.session.projectFilePath = workingCopy;
    world.session.projectAutoPersist = true;
    rename('Nouveau');

    expect(await world.saver.saveProject()).toBe(false);
    expect(world.session.isDirty).toBe(true);

    world.saveDialog.mockResolvedValueOnce('/films/choisi');
    expect(await world.saver.saveProject()).toBe(true);
    expect(world.saveDialog).toHaveBeenLastCalledWith(
      expect.objectContaining({ defaultPath: '/films/Nouveau.zezera' }),
    );
    expect(world.read('/films/choisi.zezera').metadata.name).toBe('Nouveau');
    expect(world.session.projectFilePath).toBe('/films/choisi.zezera');
    expect(world.session.projectAutoPersist).toBe(false);
  });

  it('saves a project living in its working copy there, and reports every save to the cloud', async () => {
    const saves: [string, boolean][] = [];
    world = createWorld(
      {},
      {
        savesInPlace: (id) => id === world.session.currentProject?.metadata.id,
        afterSave: (saved, asked) => saves.push([saved.metadata.name, asked]),
      },
    );
    const { workingCopy } = await openProject();
    world.session.projectFilePath = workingCopy;
    rename('Cloud');
    expect(await world.saver.saveProject()).toBe(true);
    expect(world.saveDialog).not.toHaveBeenCalled();
    expect(world.read(workingCopy).metadata.name).toBe('Cloud');
    rename('Auto');
    await world.saver.saveProjectAutomatically();
    expect(saves).toEqual([
      ['Cloud', true],
      ['Auto', false],
    ]);
  });

  it('refuses a dialog answer once another project is open', async () => {
    const { workingCopy } = await openProject();
    const other = await world.addProject('Autre');
    world.session.projectFilePath = workingCopy;
    const answer = deferred<string | null>();
    world.saveDialog.mockReturnValueOnce(answer.promise);
    const saving = world.saver.saveProject();
    await settle();
    await install(other);
    answer.resolve('/films/ailleurs.zezera');
    await expect(saving).rejects.toThrow('Le projet a changé.');
    expect(world.fs.text('/films/ailleurs.zezera')).toBeUndefined();
  });

  it('commits the editor pending edit before saving', async () => {
    await openProject();
    const order: string[] = [];
    world.session.connectEditor({
      commitPendingEdit: () => void order.push('commit'),
      dropPendingEdit: () => {},
      restartHistory: () => {},
      flushInlineEditor: () => true,
    });
    const write = world.fs.writeText.bind(world.fs);
    world.fs.writeText = async (path, text) => {
      order.push('write');
      return write(path, text);
    };
    await world.saver.saveProject();
    expect(order.slice(0, 2)).toEqual(['commit', 'write']);
  });
});

describe('automatic and background saves', () => {
  it.each([
    ['the user file when it is known', 'user'],
    ['the working copy when the user file is the working copy', 'copy'],
  ] as const)('saveProjectAutomatically writes to %s, silently', async (_case, target) => {
    const { userPath, workingCopy } = await openProject();
    if (target === 'copy') world.session.projectFilePath = workingCopy;
    rename('Auto');
    await world.saver.saveProjectAutomatically();
    const expected = target === 'user' ? userPath : workingCopy;
    expect(world.read(expected).metadata.lastSavePath).toBe(expected);
    if (target === 'copy') expect(world.read(userPath).metadata.name).toBe('Film');
    expect(world.session.isDirty).toBe(false);
    expect(world.track).not.toHaveBeenCalled();
  });

  it('saveProjectInternal writes only the working copy and keeps the work unsaved', async () => {
    const { userPath, workingCopy } = await openProject();
    rename('Brouillon');
    world.fs.operations.length = 0;
    await world.saver.saveProjectInternal();
    expect(writes()).toEqual([workingCopy]);
    expect(world.read(workingCopy).metadata.name).toBe('Brouillon');
    expect(world.read(userPath).metadata.name).toBe('Film');
    expect(world.session.isDirty).toBe(true);
  });

  it.each([
    ['a clean project', false, ['user file', 'working copy'], false],
    ['a project with unsaved work', true, ['working copy'], true],
  ])('writes what was found of the media of %s to %o', async (_, edited, written, dirtyAfter) => {
    const { userPath, workingCopy } = await openProject();
    if (edited) rename('Brouillon');
    const found = { sourceKey: 'k', proxyFilename: 'proxy.mp4' };
    world.session.keepFound((document) => ({
      ...document,
      video: { ...document.video, proxy: found as never },
    }));
    await world.saver.saveProjectFound();
    const files = { 'user file': userPath, 'working copy': workingCopy };
    for (const [name, path] of Object.entries(files)) {
      expect(world.read(path).video.proxy, name).toEqual(
        written.includes(name) ? found : undefined,
      );
    }
    expect(world.read(userPath).metadata.name).toBe('Film');
    expect(world.session.isDirty).toBe(dirtyAfter);
  });

  it('coalesces background saves waiting behind a running save', async () => {
    const { workingCopy } = await openProject();
    rename('Un');
    const { gate } = holdWrites();
    const running = world.saver.saveProjectAutomatically();
    await settle();
    const first = world.saver.saveProjectInternal();
    rename('Deux');
    const second = world.saver.saveProjectInternal();
    expect(second).toBe(first);
    world.fs.operations.length = 0;
    gate.resolve();
    await Promise.all([running, first]);
    // One write by the running save, one for both background saves.
    expect(writes().filter((path) => path === workingCopy)).toHaveLength(2);
    expect(world.read(workingCopy).metadata.name).toBe('Deux');
  });
});

describe('discardProjectChanges', () => {
  it('goes back to the user file and writes it over the working copy', async () => {
    const { userPath, workingCopy } = await openProject();
    const labels: string[] = [];
    const dropped = vi.fn();
    const committed = vi.fn();
    world.session.connectEditor({
      commitPendingEdit: committed,
      dropPendingEdit: dropped,
      restartHistory: (label) => void labels.push(label),
      flushInlineEditor: () => true,
    });
    rename('À jeter');
    await world.saver.saveProjectInternal();
    committed.mockClear();
    await world.saver.discardProjectChanges();
    expect(world.session.currentProject?.metadata.name).toBe('Film');
    expect(world.session.isDirty).toBe(false);
    expect(world.read(workingCopy).metadata.name).toBe(world.read(userPath).metadata.name);
    expect(labels.at(-1)).toBe('Modifications abandonnées');
    expect(dropped).toHaveBeenCalled();
    expect(committed).not.toHaveBeenCalled();
  });

  it('refuses when the user edits meanwhile', async () => {
    await openProject();
    rename('Un');
    const { gate } = holdWrites();
    const discarding = world.saver.discardProjectChanges();
    await settle();
    rename('Deux');
    gate.resolve();
    await expect(discarding).rejects.toThrow('Le projet a été modifié. Réessayez de fermer.');
    expect(world.session.currentProject?.metadata.name).toBe('Deux');
    expect(world.session.isDirty).toBe(true);
  });
});

describe('restoreFromSnapshot', () => {
  it('brings a backup back as unsaved work, archiving the current state first', async () => {
    const { id, userPath } = await openProject();
    rename('Version 1');
    await world.saver.saveProject();
    const [backup] = backupsOf(id);
    rename('Version 2');
    world.clock.ms += 1000;
    await world.saver.restoreFromSnapshot(backup);
    expect(world.session.currentProject?.metadata.name).toBe('Version 1');
    expect(world.session.isDirty).toBe(true);
    expect(world.session.projectFilePath).toBe(userPath);
    const archived = backupsOf(id).map((path) => world.read(path).metadata.name);
    expect(archived).toContain('Version 2');
  });

  it.each([
    ['a backup of another project', 'other', 'Cette sauvegarde appartient à un autre projet.'],
    [
      'an unreadable backup',
      'broken',
      'Cette version est illisible. Choisissez une autre version.',
    ],
    [
      'a state that cannot be archived',
      'no-archive',
      "Impossible d'archiver l'état actuel. Annulez ou sauvegardez manuellement avant de réessayer.",
    ],
  ])('refuses %s', async (_case, kind, message) => {
    const { id } = await openProject();
    rename('En cours');
    const backup = `$APPDATA/backups/${id}/2024-01-01T00-00-00-000Z-9.zezera`;
    if (kind === 'other') world.write(backup, world.document('Autre'));
    else if (kind === 'broken') world.fs.put(backup, '{ pas du json');
    else {
      world.write(backup, world.session.currentProject!);
      world.fs.failOn = (op, path) => op === 'write' && path.includes('/backups/');
    }
    await expect(world.saver.restoreFromSnapshot(backup)).rejects.toThrow(message);
    expect(world.session.currentProject?.metadata.name).toBe('En cours');
  });
});

describe('on the native disk', () => {
  afterEach(uninstallRuntime);

  it('writes every file through the fs plug-in whole-file replace', async () => {
    const shell = new FakeRuntime().install();
    shell.answer('plugin:fs|write_text_file', () => null);
    shell.answer('plugin:fs|mkdir', () => null);
    shell.answer('plugin:fs|exists', () => true);
    shell.answer('plugin:fs|read_dir', () => []);
    shell.answer('plugin:fs|stat', () => ({
      isFile: true,
      isDirectory: false,
      isSymlink: false,
      size: 10,
      mtime: 1,
      atime: 1,
      birthtime: null,
    }));
    const session = new ProjectSession();
    const files = new ProjectFiles({ fs: nativeFileSystem, log: () => {} });
    const index = new ProjectsIndex({ sql: new MemoryProjectsTable() });
    const saver = new ProjectSaver({ session, files, index, cache: new ProjectCache() });
    session.install(world.document('Film'), {
      userPath: '/films/Film.zezera',
      workingCopy: '$APPDATA/projects/Film_abcdefgh.zezera',
    });
    await saver.saveProject();
    const writing = shell.calls.filter((call) => /write|rename|copy/.test(call.command));
    const targets = writing.map((call) => [call.command, JSON.parse(String(call.body)).path]);
    expect(targets).toEqual([
      ['plugin:fs|write_text_file', '$APPDATA/projects/Film_abcdefgh.zezera'],
      ['plugin:fs|write_text_file', '/films/Film.zezera'],
      [
        'plugin:fs|write_text_file',
        expect.stringMatching(/^\$APPDATA\/backups\/film-\d+\/.+\.zezera$/),
      ],
    ]);
  });
});
