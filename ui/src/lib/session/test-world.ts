import { vi } from 'vitest';
import { createProject, ProjectCache, serializeProject, type ZezeraProject } from '$lib/document';
import { ProjectFiles } from '$lib/files';
import { MemoryFileSystem } from '$lib/files/memory-file-system';
import { ProjectsIndex, type ProjectRecord } from '$lib/projects';
import { MemoryProjectsTable } from '$lib/projects/memory-sql';
import { ProjectOpener, type LoadingState, type ProjectOpenerOptions } from './opening.svelte';
import { ProjectSession } from './project-session.svelte';
import { ProjectSaver, type ProjectSaverOptions } from './saving';

/*
 * A page's project session over in-memory disk and projects index, for the tests of opening and
 * saving. Time is a number the test moves; file modification times follow it.
 */

export const T0 = Date.UTC(2024, 4, 1, 9, 0, 0);
export const USER_FOLDER = '/films';

/** A promise the test settles itself. */
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
export function settle(): Promise<void> {
  return new Promise((done) => setTimeout(done, 0));
}

export type World = ReturnType<typeof createWorld>;

export function createWorld(
  openerOptions: Partial<ProjectOpenerOptions> = {},
  saverOptions: Partial<ProjectSaverOptions> = {},
) {
  const clock = { ms: T0 };
  const fs = new MemoryFileSystem(() => clock.ms);
  fs.mkdir(USER_FOLDER);
  const saveDialog = vi.fn(async (): Promise<string | null> => null);
  const log = vi.fn();
  const files = new ProjectFiles({
    fs,
    appDataDir: '$APPDATA',
    log,
    now: () => new Date(clock.ms),
    saveDialog,
    folders: { documents: async () => USER_FOLDER, home: async () => '/home/ines' },
  });
  const table = new MemoryProjectsTable();
  const cache = new ProjectCache();
  const index = new ProjectsIndex({ sql: table, now: () => new Date(clock.ms) });
  const session = new ProjectSession();
  const track = vi.fn();
  const saver = new ProjectSaver({
    session,
    files,
    index,
    cache,
    track,
    now: () => new Date(clock.ms),
    ...saverOptions,
  });
  const navigate = vi.fn(async (_path: string) => {});
  const clearCrashed = vi.fn();
  const deleteProject = vi.fn(async (_row: ProjectRecord) => {});
  const preferences = { userAutoSaveEnabled: false, defaultVolume: 100 };
  const opener = new ProjectOpener({
    session,
    saver,
    files,
    index,
    cache,
    clearCrashed,
    preferences: () => preferences,
    whenReady: async () => {},
    navigate,
    deleteProject,
    track,
    log,
    now: () => new Date(clock.ms),
    ...openerOptions,
  });
  const phases = recordPhases(opener);

  let ids = 0;
  /** A new document whose ids are predictable. */
  function document(name: string): ZezeraProject {
    return createProject({
      name,
      newId: () => `${name.toLowerCase()}-${++ids}`,
      now: () => new Date(clock.ms),
    });
  }

  /** A project with its user file, working copy and row, as the library creates one. */
  async function addProject(
    name: string,
    options: { kind?: 'full' | 'dubbing-kit'; workspace?: 'br' | 'dubbing' | 'mix' } = {},
  ) {
    const id = `${name.toLowerCase()}-id`;
    const created = await files.createProjectFiles(
      name,
      id,
      document(name),
      `${USER_FOLDER}/${name}.zezera`,
    );
    await index.createProject({
      id,
      name,
      path: created.userPath,
      appDataPath: created.appDataPath,
      lastOpened: new Date(clock.ms),
      duration: '',
      tracksCount: 0,
      videoPath: '',
      status: 'en-preparation',
      kind: options.kind,
    });
    if (options.workspace) await index.updateProject(id, { workspace: options.workspace });
    return { id, userPath: created.userPath, workingCopy: created.appDataPath };
  }

  /** Writes a document to a path at the current time. */
  function write(path: string, project: ZezeraProject): void {
    fs.put(path, serializeProject(project));
  }

  function read(path: string): ZezeraProject {
    return JSON.parse(fs.text(path) ?? 'null') as ZezeraProject;
  }

  return {
    clock,
    fs,
    files,
    table,
    cache,
    index,
    session,
    saver,
    opener,
    phases,
    track,
    log,
    navigate,
    saveDialog,
    clearCrashed,
    deleteProject,
    preferences,
    document,
    addProject,
    write,
    read,
  };
}

/** Every phase the opener goes through, in order (repeats included). */
function recordPhases(opener: ProjectOpener): LoadingState['phase'][] {
  const phases: LoadingState['phase'][] = [];
  let state = opener.loading;
  Object.defineProperty(opener, 'loading', {
    configurable: true,
    get: () => state,
    set: (next: LoadingState) => {
      state = next;
      phases.push(next.phase);
    },
  });
  return phases;
}
