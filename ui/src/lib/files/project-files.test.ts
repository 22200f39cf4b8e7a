import { beforeEach, describe, expect, it } from 'vitest';
import { createProject, serializeProject, type ZezeraProject } from '$lib/document';
import type { SaveDialogOptions } from '$lib/bridge/dialog';
import { MemoryFileSystem } from './memory-file-system';
import { ProjectFiles, type FilePreferences, type SystemFolders } from './project-files';

const ID = '3f2b8c1d-aaaa-4bbb-8ccc-123456789abc';
const WORKING = '$APPDATA/projects/Film_3f2b8c1d.zezera';

let fs: MemoryFileSystem;
let preferences: FilePreferences;
let author: string | null;
let dialogAnswer: string | null;
let dialogCalls: SaveDialogOptions[];
let folders: { documents: string | null; home: string };
let logged: string[];
let files: ProjectFiles;

const systemFolders: SystemFolders = {
  documents: async () => folders.documents,
  home: async () => folders.home,
};

function project(name = 'Film'): ZezeraProject {
  return createProject({ name });
}

beforeEach(() => {
  fs = new MemoryFileSystem(() => 1_000);
  fs.put('/films/.keep', '');
  preferences = {};
  author = null;
  dialogAnswer = null;
  dialogCalls = [];
  folders = { documents: null, home: '/home/ines' };
  logged = [];
  files = new ProjectFiles({
    fs,
    preferences: () => preferences,
    authorName: async () => author,
    folders: systemFolders,
    saveDialog: async (options) => {
      dialogCalls.push(options);
      return dialogAnswer;
    },
    log: (level, message) => logged.push(`${level}: ${message}`),
  });
});

function written(path: string) {
  const text = fs.text(path);
  if (text === undefined) throw new Error(`${path} was not written`);
  return JSON.parse(text);
}

describe('creating project files', () => {
  it('a new project gets its id, its working copy path and the stored author', async () => {
    author = '  Inès  ';
    const path = await files.createProjectFile('Film', ID);
    expect(path).toBe(WORKING);
    expect(written(path).metadata).toMatchObject({
      id: ID,
      name: 'Film',
      appDataPath: WORKING,
      author: 'Inès',
      status: 'en-preparation',
    });
  });

  it('a name made only of blanks gives Nouveau_projet and the id', async () => {
    expect(await files.createProjectFile('   ', ID)).toBe(
      '$APPDATA/projects/Nouveau_projet_3f2b8c1d.zezera',
    );
  });

  it('from data: records the working copy in a copy of the document', async () => {
    const source = project('Série');
    const path = await files.createProjectFileFromData('Série', ID, source);
    expect(path).toBe('$APPDATA/projects/Srie_3f2b8c1d.zezera');
    expect(written(path).metadata.appDataPath).toBe(path);
    expect(source.metadata.appDataPath).toBeUndefined();
  });

  it('both files: the working copy first, then the user file, with the paths inside', async () => {
    const source = project();
    const created = await files.createProjectFiles('Film', ID, source, '/films/Mon film');
    expect(created.userPath).toBe('/films/Mon film.zezera');
    expect(created.appDataPath).toBe(WORKING);
    expect(fs.operations.filter(([kind]) => kind === 'write')).toEqual([
      ['write', WORKING],
      ['write', '/films/Mon film.zezera'],
    ]);
    const expected = { id: ID, appDataPath: WORKING, lastSavePath: '/films/Mon film.zezera' };
    expect(written(WORKING).metadata).toMatchObject(expected);
    expect(written('/films/Mon film.zezera').metadata).toMatchObject(expected);
    expect(created.projectData.metadata).toMatchObject(expected);
    expect(source.metadata.lastSavePath).toBeUndefined();
  });
});

describe('write failures', () => {
  const doc = () => project();
  it.each<[string, (f: ProjectFiles) => Promise<unknown>, string]>([
    ['createProjectFile', (f) => f.createProjectFile('Film', ID), 'Failed to create project file'],
    [
      'createProjectFileFromData',
      (f) => f.createProjectFileFromData('Film', ID, doc()),
      'Failed to create project file from data',
    ],
    [
      'createProjectFiles',
      (f) => f.createProjectFiles('Film', ID, doc(), '/films/Film.zezera'),
      'Failed to create project files',
    ],
    [
      'saveProjectToAbsolutePath',
      (f) => f.saveProjectToAbsolutePath('/films/Film.zezera', doc()),
      'Failed to save project to path',
    ],
    [
      'saveProjectFile',
      (f) => f.saveProjectFile('/films/Film.zezera', doc()),
      'Failed to save project file',
    ],
  ])('%s rejects with its text and leaves the previous files whole', async (_name, run, text) => {
    fs.put(WORKING, 'ancienne copie').put('/films/Film.zezera', 'ancien fichier');
    fs.failOn = (kind) => kind === 'write';
    const failure = run(files);
    await expect(failure).rejects.toThrow(new Error(text));
    await expect(failure.catch((err) => err.cause.message)).resolves.toContain('write refusé');
    expect([fs.text(WORKING), fs.text('/films/Film.zezera')]).toEqual([
      'ancienne copie',
      'ancien fichier',
    ]);
    expect(logged).toEqual([expect.stringContaining(`${text}: `)]);
  });

  it('a user file that fails takes back the working copy written before it', async () => {
    fs.failOn = (kind, path) => kind === 'write' && path.startsWith('/films/');
    await expect(
      files.createProjectFiles('Film', ID, project(), '/films/Film.zezera'),
    ).rejects.toThrow('Failed to create project files');
    expect(fs.text(WORKING)).toBeUndefined();
    expect(fs.operations.slice(-2)).toEqual([
      ['write', WORKING],
      ['remove', WORKING],
    ]);
  });

  it('never writes a document that may not be written', async () => {
    const tooNew = project();
    tooNew.metadata.version = '4.0.0' as never;
    fs.put('/films/Film.zezera', 'ancien fichier');
    await expect(files.saveProjectToAbsolutePath('/films/Film.zezera', tooNew)).rejects.toThrow(
      'Failed to save project to path',
    );
    expect(fs.text('/films/Film.zezera')).toBe('ancien fichier');
    expect(fs.operations).toEqual([]);
  });

  it('saves exactly the serialised document', async () => {
    const doc = project();
    await files.saveProjectToAbsolutePath('/films/Film.zezera', doc);
    expect(fs.text('/films/Film.zezera')).toBe(serializeProject(doc));
  });
});

describe('loading a project file', () => {
  const lead = 'Erreur lors de la lecture du fichier de projet : ';

  it('reads, checks and migrates a document', async () => {
    const doc = project('Relu');
    fs.put('/films/Relu.zezera', serializeProject(doc));
    const loaded = await files.loadProjectFromFile('/films/Relu.zezera');
    expect(loaded.metadata).toMatchObject({ id: doc.metadata.id, name: 'Relu' });
    expect(loaded.timeline.tracks).toHaveLength(2);
  });

  it.each<[string, string | null, string]>([
    ['a missing file', null, "Le fichier de projet n'existe pas : /films/X.zezera"],
    ['text that is not JSON', '{ "metadata": ', "Le fichier de projet n'est pas un JSON valide : "],
    [
      'JSON without the structure',
      '{"metadata": {"id": "x"}}',
      'Le fichier de projet a une structure invalide',
    ],
    [
      'a document from a newer version',
      JSON.stringify({ metadata: { id: 'x', name: 'n', version: '4.0.0' } }),
      "Ce projet a été créé avec une version plus récente de Velmiran (format 4.0.0). Mettez à jour l'application pour l'ouvrir.",
    ],
  ])('%s is refused with its French text', async (_why, text, reason) => {
    if (text !== null) fs.put('/films/X.zezera', text);
    const failure = files.loadProjectFromFile('/films/X.zezera');
    await expect(failure).rejects.toThrow(lead + reason);
  });

  it('a failure without a message is reported as unknown', async () => {
    fs.put('/films/X.zezera', '{}');
    fs.readText = () => Promise.reject(new Error(''));
    await expect(files.loadProjectFromFile('/films/X.zezera')).rejects.toThrow(
      new Error('Erreur inconnue lors de la lecture du fichier de projet'),
    );
  });
});

describe('existence and modification times', () => {
  beforeEach(() => {
    fs.put('/films/Film.zezera', 'x', 5_000).put(WORKING, 'y', 9_000).put('/films/v.mp4', '');
  });

  it.each<[string, () => Promise<unknown>, unknown]>([
    ['user file without its extension', () => files.absolutePathExists('/films/Film'), true],
    ['absent user file', () => files.absolutePathExists('/films/Autre.zezera'), false],
    ['empty video path', () => files.videoFileExists(''), false],
    ['video', () => files.videoFileExists('/films/v.mp4'), true],
    ['mtime', () => files.getProjectFileMtime('/films/Film.zezera'), 5_000],
    ['mtime of a missing file', () => files.getProjectFileMtime('/films/Autre.zezera'), null],
    [
      'both times',
      () => files.readBackupMeta('/films/Film.zezera', WORKING),
      { userMtime: 5_000, backupMtime: 9_000 },
    ],
    [
      'user file gone',
      () => files.readBackupMeta('/films/Autre.zezera', WORKING),
      { userMtime: null, backupMtime: 9_000 },
    ],
  ])('%s', async (_why, run, expected) => {
    expect(await run()).toEqual(expected);
  });

  it('failures count as absent', async () => {
    fs.failOn = (kind) => kind === 'stat';
    fs.exists = () => Promise.reject(new Error('refusé'));
    expect(await files.absolutePathExists('/films/Film.zezera')).toBe(false);
    expect(await files.videoFileExists('/films/v.mp4')).toBe(false);
    expect(await files.readBackupMeta('/films/Film.zezera', WORKING)).toEqual({
      userMtime: null,
      backupMtime: null,
    });
  });

  it('deleteProjectFile deletes an existing file and only logs failures', async () => {
    await files.deleteProjectFile(WORKING);
    await files.deleteProjectFile('/films/Absent.zezera');
    expect(fs.operations).toEqual([['remove', WORKING]]);
    fs.failOn = (kind) => kind === 'remove';
    await expect(files.deleteProjectFile('/films/Film.zezera')).resolves.toBeUndefined();
    expect(logged).toEqual([expect.stringContaining('/films/Film.zezera')]);
  });
});

describe('default folder and dialogs', () => {
  it.each<[string, () => void, string]>([
    ['the preference first', () => (preferences.defaultProjectsDir = '/projets'), '/projets'],
    ['then the documents folder', () => (folders.documents = '/home/ines/Docs'), '/home/ines/Docs'],
    [
      "then the home folder's Documents when it exists",
      () => {
        folders.home = '/home/ines///';
        fs.put('/home/ines/Documents/.keep', '');
      },
      '/home/ines/Documents',
    ],
    ['else the home folder', () => (folders.home = '/home/ines/'), '/home/ines'],
  ])('%s', async (_why, arrange, folder) => {
    arrange();
    expect(await files.defaultProjectsFolder()).toBe(folder);
    expect(await files.suggestProjectFilePath('Épisode 12 – VF')).toBe(
      `${folder}/pisode_12_VF.zezera`,
    );
  });

  it('choosing a path starts at the given default and ensures the extension', async () => {
    dialogAnswer = '/films/Nouveau';
    expect(await files.chooseProjectFilePath('Film', '/films/Film.zezera')).toBe(
      '/films/Nouveau.zezera',
    );
    dialogAnswer = null;
    expect(await files.chooseProjectFilePath('Mon film')).toBeNull();
    expect(dialogCalls).toEqual([
      {
        filters: [{ name: 'Projet Zezera', extensions: ['zezera'] }],
        defaultPath: '/films/Film.zezera',
      },
      {
        filters: [{ name: 'Projet Zezera', extensions: ['zezera'] }],
        defaultPath: '/home/ines/Mon_film.zezera',
      },
    ]);
  });

  it('saving with the dialog proposes the unsanitised name and writes where chosen', async () => {
    dialogAnswer = '/films/Choisi';
    const doc = project('Épisode 1');
    expect(await files.saveProjectWithDialog(doc)).toBe('/films/Choisi.zezera');
    expect(dialogCalls[0].defaultPath).toBe('/home/ines/Épisode 1.zezera');
    expect(fs.text('/films/Choisi.zezera')).toBe(serializeProject(doc));
    dialogAnswer = null;
    expect(await files.saveProjectWithDialog(doc, '/films/X.zezera')).toBeNull();
    expect(dialogCalls[1].defaultPath).toBe('/films/X.zezera');
  });

  it('a failed save from the dialog rejects with its text', async () => {
    dialogAnswer = '/ailleurs/Choisi.zezera';
    await expect(files.saveProjectWithDialog(project())).rejects.toThrow(
      new Error('Failed to save project with dialog'),
    );
  });
});
