import { beforeEach, describe, expect, it, vi } from 'vitest';
import { notices } from '$lib/bridge';
import { serializeProject, type ZezeraProject } from '$lib/document';
import { editorRoute } from './opening.svelte';
import { createWorld, deferred, settle, type World } from './test-world';

let world: World;

beforeEach(() => {
  world = createWorld();
  notices.length = 0;
});

function noticeTexts(): string[] {
  return notices.map((notice) => notice.message);
}

function renamed(document: ZezeraProject, name: string): ZezeraProject {
  return { ...document, metadata: { ...document.metadata, name } };
}

/** The working copy rewritten `laterMs` after the user file, with `change` applied. */
function newerWorkingCopy(
  paths: { userPath: string; workingCopy: string },
  laterMs: number,
  change: (document: ZezeraProject) => ZezeraProject,
): void {
  const user = world.read(paths.userPath);
  world.fs.put(paths.userPath, world.fs.text(paths.userPath)!, world.clock.ms);
  world.fs.put(paths.workingCopy, JSON.stringify(change(user), null, 2), world.clock.ms + laterMs);
}

function backupNames(id: string): string[] {
  return world.fs.list(`$APPDATA/backups/${id}`).map((path) => world.read(path).metadata.name);
}

describe('editor route', () => {
  it.each([
    [false, undefined, '/zezera/p1/edit'],
    [false, 'br', '/zezera/p1/edit'],
    [false, 'mix', '/zezera/p1/edit'],
    [false, 'dubbing', '/zezera/p1/dubbing'],
    [true, 'br', '/zezera/p1/dubbing'],
  ])('kit %s, workspace %s: %s', (isKit, workspace, route) => {
    expect(editorRoute('p1', isKit, workspace)).toBe(route);
  });
});

describe('opening a project', () => {
  it('resolves, loads, swaps and goes to the editor', async () => {
    const { id, userPath, workingCopy } = await world.addProject('Film');
    world.clock.ms += 5000;
    await world.opener.requestOpenProject(id);

    expect(world.phases).toEqual(['resolving', 'resolving', 'loading', 'swapping', 'idle']);
    expect(world.session.currentProject?.metadata.name).toBe('Film');
    expect(world.session.projectFilePath).toBe(userPath);
    expect(world.session.appDataFilePath).toBe(workingCopy);
    expect(world.session.isDirty).toBe(false);
    expect(world.session.editorMode).toBe('edit');
    expect(world.navigate).toHaveBeenCalledWith(`/zezera/${id}/edit`);
    await settle();
    expect((await world.index.getProjectById(id))?.lastOpened).toEqual(new Date(world.clock.ms));
    expect(world.track).toHaveBeenCalledWith(
      'project.opened',
      expect.objectContaining({ cacheHit: false, wasSwitch: false, hasVideo: false }),
    );
  });

  it('takes an unchanged file from the cache without reading it', async () => {
    const { id, userPath } = await world.addProject('Film');
    await world.opener.requestOpenProject(id);
    world.session.update((document) => renamed(document, 'Modifié en mémoire'));
    world.session.isDirty = false;
    world.phases.length = 0;
    world.fs.failOn = (kind, path) => kind === 'read' && path === userPath;

    await world.opener.requestOpenProject(id);

    expect(world.phases).not.toContain('loading');
    expect(world.session.currentProject?.metadata.name).toBe('Film');
    expect(world.track).toHaveBeenLastCalledWith(
      'project.opened',
      expect.objectContaining({ cacheHit: true, wasSwitch: true }),
    );
  });

  it('reads the file again when it changed on disk since it was cached', async () => {
    const { id, userPath } = await world.addProject('Film');
    await world.opener.requestOpenProject(id);
    world.clock.ms += 10_000;
    world.write(userPath, renamed(world.session.currentProject!, 'Changé ailleurs'));
    world.phases.length = 0;
    await world.opener.requestOpenProject(id);
    expect(world.phases).toContain('loading');
    expect(world.session.currentProject?.metadata.name).toBe('Changé ailleurs');
  });

  it('opens a kit in the dubbing view even when its recorded workspace is "br"', async () => {
    const { id } = await world.addProject('Kit', { kind: 'dubbing-kit', workspace: 'br' });
    await world.opener.requestOpenProject(id);
    expect(world.navigate).toHaveBeenCalledWith(`/zezera/${id}/dubbing`);
  });

  it('marks a new project for automatic saves and can install it dirty', async () => {
    const { id } = await world.addProject('Neuf');
    await world.opener.requestOpenProject(id, { isNewProject: true, markDirty: true });
    expect(world.session.projectAutoPersist).toBe(true);
    expect(world.session.isDirty).toBe(true);
  });

  it('waits for the start-up tasks before installing the document', async () => {
    const ready = deferred();
    world = createWorld({ whenReady: () => ready.promise });
    const { id } = await world.addProject('Film');
    const opening = world.opener.requestOpenProject(id);
    await settle();
    expect(world.opener.loading.phase).toBe('swapping');
    expect(world.session.currentProject).toBeNull();
    ready.resolve();
    await opening;
    expect(world.session.currentProject?.metadata.id).toBe(id);
  });

  it('lets a newer request supersede one still loading, whose late result changes nothing', async () => {
    const a = await world.addProject('Alpha');
    const b = await world.addProject('Beta');
    const slowRead = deferred<string>();
    const readText = world.fs.readText.bind(world.fs);
    world.fs.readText = (path) =>
      path === a.userPath ? slowRead.promise.then(() => readText(path)) : readText(path);

    const first = world.opener.requestOpenProject(a.id);
    await settle();
    expect(world.opener.loading.phase).toBe('loading');
    await world.opener.requestOpenProject(b.id);
    slowRead.resolve('');
    await first;

    expect(world.session.currentProject?.metadata.id).toBe(b.id);
    expect(world.navigate.mock.calls).toEqual([[`/zezera/${b.id}/edit`]]);
    expect(world.opener.loading.phase).toBe('idle');
    expect(noticeTexts()).toEqual([]);
  });
});

describe('failures', () => {
  it('ends in the error phase for an unknown project, without a notice', async () => {
    await world.opener.requestOpenProject('nope');
    expect(world.opener.loading).toEqual({
      phase: 'error',
      projectId: 'nope',
      message: 'Projet introuvable',
      source: 'other',
    });
    expect(noticeTexts()).toEqual([]);
  });

  it.each([
    ['not JSON', () => '{ "metadata": ', /^Fichier projet corrompu : /],
    [
      'a wrong structure',
      () => JSON.stringify({ metadata: { id: 'x' } }),
      /^Le fichier projet a une structure invalide$/,
    ],
    [
      'a newer format',
      () => {
        const document = world.document('Futur');
        return JSON.stringify({
          ...document,
          metadata: { ...document.metadata, version: '4.0.0' },
        });
      },
      /^Ce projet a été créé avec une version plus récente de Velmiran \(format 4\.0\.0\)/,
    ],
  ])('blames the file itself for %s', async (_case, text, message) => {
    const { id, userPath } = await world.addProject('Film');
    world.fs.put(userPath, text());
    await world.opener.requestOpenProject(id);
    const state = world.opener.loading;
    expect(state.phase).toBe('error');
    if (state.phase !== 'error') return;
    expect(state.source).toBe('project-file');
    expect(state.message).toMatch(message);
    expect(world.session.currentProject).toBeNull();
  });

  it('reports any other failure with the loading notice', async () => {
    const { id, userPath } = await world.addProject('Film');
    world.fs.failOn = (kind, path) => kind === 'read' && path === userPath;
    await world.opener.requestOpenProject(id);
    expect(world.opener.loading).toMatchObject({ phase: 'error', source: 'other' });
    expect(noticeTexts()).toEqual([`Erreur lors du chargement : read refusé : ${userPath}`]);
  });

  it('goes back to the library from the error card', async () => {
    await world.opener.requestOpenProject('nope');
    world.opener.dismissError();
    expect(world.opener.loading.phase).toBe('idle');
    expect(world.navigate).toHaveBeenLastCalledWith('/');
  });
});

describe('unsaved changes of the open project', () => {
  async function dirtyOpenProject() {
    const first = await world.addProject('Premier');
    const second = await world.addProject('Second');
    await world.opener.requestOpenProject(first.id);
    world.session.update((document) => renamed(document, 'Premier modifié'));
    world.phases.length = 0;
    return { first, second };
  }

  it('saves them silently for a project that saves itself', async () => {
    const { first, second } = await dirtyOpenProject();
    world.session.projectAutoPersist = true;
    await world.opener.requestOpenProject(second.id);
    expect(world.read(first.userPath).metadata.name).toBe('Premier modifié');
    expect(world.session.currentProject?.metadata.id).toBe(second.id);
    expect(world.phases).not.toContain('confirming-discard');
  });

  it('stays on the project when the silent save fails', async () => {
    const { first, second } = await dirtyOpenProject();
    world.preferences.userAutoSaveEnabled = true;
    world.fs.failOn = (kind, path) => kind === 'write' && path === first.userPath;
    await world.opener.requestOpenProject(second.id);
    expect(world.opener.loading).toMatchObject({
      phase: 'error',
      message:
        'Enregistrement impossible. Votre projet reste ouvert : vérifiez son dossier ou enregistrez-le sous un autre nom.',
    });
    expect(world.session.currentProject?.metadata.name).toBe('Premier modifié');
  });

  it.each([
    ['cancel', 'Premier modifié', 'Premier'],
    ['discard', 'Second', 'Premier'],
    ['save', 'Second', 'Premier modifié'],
  ] as const)('on "%s" holds %s, the first file holding %s', async (answer, open, onDisk) => {
    const { first } = await dirtyOpenProject();
    const second = (await world.index.getAllProjects()).find((row) => row.name === 'Second')!;
    const opening = world.opener.requestOpenProject(second.id);
    await settle();
    expect(world.opener.loading).toEqual({
      phase: 'confirming-discard',
      projectId: second.id,
      projectName: 'Second',
    });
    world.opener.resolveDiscardConfirmation(answer);
    await opening;
    expect(world.session.currentProject?.metadata.name).toBe(open);
    expect(world.read(first.userPath).metadata.name).toBe(onDisk);
    if (answer === 'cancel') expect(world.opener.loading.phase).toBe('idle');
  });

  it('stays when the save of the answer fails', async () => {
    const { first, second } = await dirtyOpenProject();
    world.fs.failOn = (kind, path) => kind === 'write' && path === first.userPath;
    const opening = world.opener.requestOpenProject(second.id);
    await settle();
    world.opener.resolveDiscardConfirmation('save');
    await opening;
    expect(world.opener.loading).toMatchObject({
      phase: 'error',
      message:
        'Impossible de terminer la sauvegarde ou de conserver la version enregistrée. Votre projet reste ouvert.',
    });
    expect(world.session.currentProject?.metadata.name).toBe('Premier modifié');
  });
});

describe('recovery of a newer working copy', () => {
  it.each([
    ['1.5 s later with other work: no dialog', 1500, true, false],
    ['3 s later with other work: the dialog', 3000, true, true],
    ['3 s later, only saved at another time: no dialog', 3000, false, false],
  ])('working copy %s', async (_case, laterMs, changed, offered) => {
    const paths = await world.addProject('Film');
    newerWorkingCopy(paths, laterMs, (document) => {
      const stamped = { ...document.metadata, updatedAt: '2030-01-01T00:00:00.000Z' as never };
      return { ...document, metadata: changed ? { ...stamped, name: 'Récent' } : stamped };
    });
    void world.opener.requestOpenProject(paths.id);
    await settle();
    await settle();
    expect(world.opener.loading.phase === 'recovery').toBe(offered);
  });

  async function offerRecovery() {
    const paths = await world.addProject('Film');
    newerWorkingCopy(paths, 60_000, (document) => renamed(document, 'Travail récupéré'));
    const opening = world.opener.requestOpenProject(paths.id);
    await settle();
    await settle();
    expect(world.opener.loading).toEqual({
      phase: 'recovery',
      projectId: paths.id,
      projectName: 'Film',
      candidate: {
        userPath: paths.userPath,
        backupPath: paths.workingCopy,
        userMtime: world.clock.ms,
        backupMtime: world.clock.ms + 60_000,
      },
    });
    return { ...paths, opening };
  }

  it('"recover" backs up the user file and opens the working copy, unsaved', async () => {
    const { id, userPath, opening } = await offerRecovery();
    world.opener.resolveRecovery('recover');
    await opening;
    expect(world.clearCrashed).toHaveBeenCalled();
    expect(world.session.currentProject?.metadata.name).toBe('Travail récupéré');
    expect(world.session.isDirty).toBe(true);
    expect(backupNames(id)).toEqual(['Film']);
    expect(world.read(userPath).metadata.name).toBe('Film');
  });

  it('"keep-user" keeps the newer work among the backups before replacing it', async () => {
    const { id, workingCopy, opening } = await offerRecovery();
    world.opener.resolveRecovery('keep-user');
    await opening;
    expect(world.clearCrashed).toHaveBeenCalled();
    expect(backupNames(id)).toEqual(['Travail récupéré']);
    expect(world.read(workingCopy).metadata.name).toBe('Film');
    expect(world.session.currentProject?.metadata.name).toBe('Film');
    expect(world.session.isDirty).toBe(false);
  });

  it('"keep-user" leaves the working copy alone when its work cannot be backed up', async () => {
    const { workingCopy, opening } = await offerRecovery();
    world.fs.failOn = (kind, path) => kind === 'write' && path.includes('/backups/');
    world.opener.resolveRecovery('keep-user');
    await opening;
    expect(world.opener.loading.phase).toBe('error');
    expect(world.read(workingCopy).metadata.name).toBe('Travail récupéré');
    expect(world.session.currentProject).toBeNull();
  });
});

describe('missing user file', () => {
  async function missing() {
    const paths = await world.addProject('Film');
    await world.fs.remove(paths.userPath);
    const opening = world.opener.requestOpenProject(paths.id);
    await settle();
    return { ...paths, opening };
  }

  it('waits in its phase, offering the working copy', async () => {
    const { id, userPath, workingCopy, opening } = await missing();
    expect(world.opener.loading).toEqual({
      phase: 'missing-file',
      projectId: id,
      projectName: 'Film',
      recordedPath: userPath,
      backupPath: workingCopy,
      hasBackup: true,
    });
    world.opener.resolveMissingFile({ action: 'cancel' });
    await opening;
    expect(world.opener.loading.phase).toBe('idle');
    expect(world.navigate).toHaveBeenLastCalledWith('/');
  });

  it('"restore" opens the working copy as unsaved work', async () => {
    const { userPath, opening } = await missing();
    world.opener.resolveMissingFile({ action: 'restore' });
    await opening;
    expect(world.session.isDirty).toBe(true);
    expect(world.session.projectFilePath).toBe(userPath);
    expect(noticeTexts()).toEqual([
      'Projet restauré depuis la copie de secours. Ctrl+S pour réenregistrer.',
    ]);
  });

  it('"delete" deletes the project and goes back to the library', async () => {
    const { id, opening } = await missing();
    world.opener.resolveMissingFile({ action: 'delete' });
    await opening;
    expect(world.deleteProject).toHaveBeenCalledWith(expect.objectContaining({ id }));
    expect(world.navigate).toHaveBeenLastCalledWith('/');
  });

  it('reports a failed answer with its notice', async () => {
    const { workingCopy, opening } = await missing();
    world.fs.failOn = (kind, path) => kind === 'read' && path === workingCopy;
    world.opener.resolveMissingFile({ action: 'restore' });
    await opening;
    expect(world.opener.loading.phase).toBe('error');
    expect(noticeTexts()).toEqual([
      `Erreur lors de la résolution du fichier manquant : read refusé : ${workingCopy}`,
    ]);
  });

  it('refuses to relocate to the file of another project, naming it', async () => {
    const { id } = await missing();
    const other = await world.addProject('Autre');
    expect(await world.opener.relocationProblem(id, other.userPath)).toBe(
      'Ce fichier correspond à un autre projet (« Autre »).',
    );
    world.fs.put('/films/cassé.zezera', 'pas un projet');
    expect(await world.opener.relocationProblem(id, '/films/cassé.zezera')).toBe(
      'Fichier .zezera invalide ou corrompu.',
    );
  });

  it('relocates to the moved file and opens it', async () => {
    const { id, workingCopy } = await missing();
    world.fs.put('/films/déplacé.zezera', world.fs.text(workingCopy)!);
    expect(await world.opener.relocationProblem(id, '/films/déplacé.zezera')).toBeNull();
    world.opener.resolveMissingFile({ action: 'relocate', newPath: '/films/déplacé.zezera' });
    await vi.waitFor(() => expect(world.session.currentProject?.metadata.id).toBe(id));
    expect(world.session.projectFilePath).toBe('/films/déplacé.zezera');
    expect((await world.index.getProjectById(id))?.path).toBe('/films/déplacé.zezera');
  });
});

describe('cancelling and answers out of turn', () => {
  it('cancel rejects the pending wait; a late answer changes nothing', async () => {
    const { id } = await world.addProject('Film');
    await world.fs.remove(`/films/Film.zezera`);
    const opening = world.opener.requestOpenProject(id);
    await settle();
    world.opener.cancelProjectLoading();
    await opening;
    expect(world.opener.loading.phase).toBe('idle');
    expect(world.navigate).toHaveBeenLastCalledWith('/');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    world.opener.resolveMissingFile({ action: 'restore' });
    await settle();
    expect(warn).toHaveBeenCalledOnce();
    expect(world.session.currentProject).toBeNull();
    warn.mockRestore();
  });
});

describe('restore of a backup as a new open', () => {
  it('backs up the current file, then opens the backup as unsaved work', async () => {
    const { id, userPath } = await world.addProject('Film');
    const backup = `$APPDATA/backups/${id}/2024-01-01T00-00-00-000Z-7.zezera`;
    const older = renamed(world.document('Film'), 'Ancienne version');
    world.fs.put(backup, serializeProject({ ...older, metadata: { ...older.metadata, id } }));
    await world.opener.requestRestoreFromSnapshot(id, backup);
    expect(world.session.currentProject?.metadata.name).toBe('Ancienne version');
    expect(world.session.isDirty).toBe(true);
    expect(world.session.projectFilePath).toBe(userPath);
    expect(backupNames(id)).toContain('Film');
    expect(noticeTexts()).toEqual(['Version restaurée. Ctrl+S pour conserver.']);
  });
});
