import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { serializeProject } from '$lib/document';
import { ProjectOperations } from '$lib/files';
import type { ProjectRecord } from '$lib/projects';
import { createWorld, deferred, settle, USER_FOLDER, type World } from '$lib/session/test-world';
import {
  DUPLICATE_FAILED,
  isProjectPath,
  MEDIA_NOT_COPIED,
  OutsideFiles,
  UNSUPPORTED_FILE,
} from './outside-files.svelte';

describe('files from outside', () => {
  let world: World;
  let shell: FakeRuntime;
  let opened: string[];
  let listed: ProjectRecord[];
  let notices: [string, string, number | undefined][];
  let archives: string[];
  let outside: OutsideFiles;
  let openGate: Promise<void> | null;

  beforeEach(() => {
    world = createWorld();
    shell = new FakeRuntime().install();
    shell.answer('duplicate_project_assets', () => {
      throw 'Fonction non disponible dans cette version : shell-ui';
    });
    opened = [];
    listed = [];
    notices = [];
    archives = [];
    openGate = null;
    let ids = 0;
    const operations = new ProjectOperations({
      files: world.files,
      index: world.index,
      newId: () => `copy-${++ids}`,
    });
    outside = new OutsideFiles({
      index: world.index,
      files: world.files,
      duplicate: (request) => operations.duplicate(request),
      openProject: async (id) => {
        await openGate;
        opened.push(id);
      },
      listed: (record) => listed.push(record),
      importArchive: async (path) => void archives.push(path),
      importDetx: async (path) => void archives.push(`detx:${path}`),
      notify: (message, kind, duration) => void notices.push([message, kind, duration]),
      newId: () => `new-${++ids}`,
    });
  });
  afterEach(() => {
    uninstallRuntime();
    vi.restoreAllMocks();
  });

  it.each([
    ['/a/Film.zezera', true],
    ['/a/FILM.ZEZERA', true],
    ['/a/Film.ZezeraPkg', true],
    ['/a/film.mp4', false],
    ['/a.zezera/film', false],
  ])('%s is a project path: %s', (path, yes) => {
    expect(isProjectPath(path)).toBe(yes);
  });

  it('opens the project of a known file', async () => {
    const { id, userPath } = await world.addProject('Connu');
    await outside.handle(userPath);
    expect(opened).toEqual([id]);
    expect(listed).toEqual([]);
  });

  it('registers an unknown project file under its own id, then opens it', async () => {
    const document = world.document('Venu');
    world.write(`${USER_FOLDER}/venu.zezera`, document);
    await outside.handle(`${USER_FOLDER}/venu.zezera`);
    const row = await world.index.getProjectById(document.metadata.id);
    expect(row).toMatchObject({
      name: 'Venu',
      path: `${USER_FOLDER}/venu.zezera`,
      tracksCount: document.timeline.tracks.length,
    });
    expect(row?.appDataPath).toMatch(/^\$APPDATA\/projects\//);
    expect(world.fs.text(row!.appDataPath!)).toContain('"Venu"');
    expect(listed.map((r) => r.id)).toEqual([document.metadata.id]);
    expect(opened).toEqual([document.metadata.id]);
  });

  it('registers a file without an id under a new one, leaving the file as it was', async () => {
    const raw = JSON.parse(serializeProject(world.document('Sans id')));
    delete raw.metadata.id;
    const text = JSON.stringify(raw);
    world.fs.put(`${USER_FOLDER}/sans-id.zezera`, text);
    await outside.handle(`${USER_FOLDER}/sans-id.zezera`);
    expect(notices).toEqual([]);
    expect(opened).toEqual(['new-1']);
    const row = await world.index.getProjectById('new-1');
    expect(row).toMatchObject({ name: 'Sans id', path: `${USER_FOLDER}/sans-id.zezera` });
    expect(world.fs.text(`${USER_FOLDER}/sans-id.zezera`)).toBe(text);
    expect(JSON.parse(world.fs.text(row!.appDataPath!) ?? '{}').metadata.id).toBe('new-1');
  });

  it.each<[string, string, string]>([
    ['casse.zezera', '{ cassé', 'son contenu est abîmé (ce n’est pas du JSON valide).'],
    ['liste.zezera', '[1, 2]', 'ce n’est pas un projet Velmiran (sa structure est invalide).'],
  ])(
    'says in a few words why %s cannot be read, and registers nothing',
    async (file, text, why) => {
      world.fs.put(`${USER_FOLDER}/${file}`, text);
      vi.spyOn(console, 'error').mockImplementation(() => {});
      await outside.handle(`${USER_FOLDER}/${file}`);
      expect(notices).toEqual([[`Impossible d'ouvrir le fichier : ${why}`, 'error', 6000]]);
      expect(console.error).toHaveBeenCalledWith(
        expect.stringContaining('Erreur lors de la lecture du fichier de projet'),
        expect.anything(),
      );
      expect(await world.index.getAllProjects()).toEqual([]);
      expect(listed).toEqual([]);
    },
  );

  it('refuses other file types with a warning', async () => {
    await outside.handle('/tmp/notes.txt');
    expect(notices).toEqual([[UNSUPPORTED_FILE, 'warn', undefined]]);
  });

  it('hands archives and DETX files to their imports', async () => {
    await outside.handle('/tmp/Film.ZEZERAPKG');
    await outside.handle('/tmp/Film.Detx');
    expect(archives).toEqual(['/tmp/Film.ZEZERAPKG', 'detx:/tmp/Film.Detx']);
  });

  it('handles the same file once while it is still being opened', async () => {
    const { id, userPath } = await world.addProject('Double');
    const gate = deferred();
    openGate = gate.promise;
    const first = outside.handle(userPath);
    const second = outside.handle(userPath.toUpperCase());
    await settle();
    gate.resolve();
    await Promise.all([first, second]);
    expect(opened).toEqual([id]);
  });

  describe('a copy of a listed project', () => {
    let existingId: string;
    const copyPath = '/elsewhere/copie.zezera';

    beforeEach(async () => {
      const added = await world.addProject('Original');
      existingId = added.id;
      world.fs.mkdir('/elsewhere');
      world.fs.put(copyPath, world.fs.text(added.userPath)!);
      await outside.handle(copyPath);
    });

    it('raises the conflict instead of opening', () => {
      expect(outside.conflict?.existing.id).toBe(existingId);
      expect(outside.conflict?.sourcePath).toBe(copyPath);
      expect(opened).toEqual([]);
    });

    it('opens the listed project on "Ouvrir", not the copy', async () => {
      await outside.openExisting();
      expect(opened).toEqual([existingId]);
      expect(outside.conflict).toBeNull();
    });

    it('duplicates the file on "Dupliquer", warning that the media were not copied', async () => {
      await outside.duplicateConflict();
      expect(listed.map((r) => r.name)).toEqual(['Original (copie)']);
      expect(listed[0].path).toBe('/elsewhere/copie (copie).zezera');
      expect(notices).toEqual([[MEDIA_NOT_COPIED, 'warn', undefined]]);
      expect(outside.conflict).toBeNull();
    });

    it('names the copy when its media were copied', async () => {
      shell.answer('duplicate_project_assets', () => ({
        stemsDir: '/s',
        clipsDir: '/c',
        recordingsDir: '/r',
      }));
      await outside.duplicateConflict();
      expect(notices).toEqual([['Copie créée : Original (copie)', 'info', undefined]]);
    });

    it('reports a failed duplicate and keeps the conflict', async () => {
      world.fs.failOn = (kind) => kind === 'write';
      const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
      await outside.duplicateConflict();
      expect(notices).toEqual([[DUPLICATE_FAILED, 'error', undefined]]);
      expect(logged.mock.calls[0][0]).toBe('[external-open] duplicate from conflict failed:');
      expect(outside.conflict).not.toBeNull();
      expect(outside.duplicating).toBe(false);
    });
  });

  describe('start', () => {
    it('handles the first file the program was started with and says so', async () => {
      const { id, userPath } = await world.addProject('Démarrage');
      shell.answer('consume_pending_open_files', () => [userPath, '/other.zezera']);
      const { handedOver, stop } = await outside.start();
      expect(handedOver).toBe(true);
      expect(opened).toEqual([id]);
      stop();
    });

    it('hears the files of later launches until stopped', async () => {
      const { id, userPath } = await world.addProject('Plus tard');
      shell.answer('consume_pending_open_files', () => []);
      const { handedOver, stop } = await outside.start();
      expect(handedOver).toBe(false);
      shell.fire('open-project-file', { path: userPath });
      await vi.waitFor(() => expect(opened).toEqual([id]));
      stop();
      shell.fire('open-project-file', { path: userPath });
      await settle();
      expect(opened).toEqual([id]);
    });

    it('counts a failed hand-over as no file', async () => {
      shell.answer('consume_pending_open_files', () => {
        throw 'état indisponible';
      });
      vi.spyOn(console, 'error').mockImplementation(() => {});
      expect((await outside.start()).handedOver).toBe(false);
    });
  });
});
