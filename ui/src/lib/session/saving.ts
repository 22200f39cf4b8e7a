import type { ProjectCache, ZezeraProject } from '$lib/document';
import type { ProjectFiles } from '$lib/files';
import type { ProjectRecord, ProjectsIndex } from '$lib/projects';
import type { ProjectSession } from './project-session.svelte';
import { errorText } from '$lib/bridge/errors';
import { SaveQueue } from './save-queue';

export const CHANGED_DURING_SAVE = 'Le projet a changé pendant la sauvegarde.';
export const NOTHING_TO_SAVE = 'Projet ou chemin de fichier manquant';
export const CHANGED_DURING_DIALOG = 'Le projet a changé.';
export const CHANGED_BEFORE_DISCARD = 'Le projet a été modifié. Réessayez de fermer.';
export const DISCARD_LABEL = 'Modifications abandonnées';

export const SAVE_COMMAND_TEXTS = {
  readOnly: 'Projet en lecture seule.',
  live: 'Déjà enregistré automatiquement en séance collaborative.',
} as const;

/** Why the editor's save command saves nothing here, or null when it saves. */
export function saveCommandRefusal(state: { readOnly: boolean; live: boolean }): string | null {
  if (state.readOnly) return SAVE_COMMAND_TEXTS.readOnly;
  return state.live ? SAVE_COMMAND_TEXTS.live : null;
}

/**
 * What a save asked for by hand says when it fails: the reason the disk gave, under the leads
 * the project files put on it ("Failed to save project to path").
 */
export function saveFailureText(err: unknown): string {
  let reason: unknown = err;
  while (reason instanceof Error && reason.cause !== undefined) reason = reason.cause;
  return `Enregistrement impossible : ${errorText(reason)}`;
}

export const SAVE_STATE_TEXTS = {
  unsaved: 'Modifications non enregistrées',
  saved: 'Toutes les modifications sont enregistrées',
} as const;

/**
 * The workspace's save state: in a read-only project or a live room why nothing waits for a
 * save by hand, else whether edits wait for one.
 */
export function saveStateText(state: { readOnly: boolean; live: boolean; dirty: boolean }): string {
  return (
    saveCommandRefusal(state) ?? (state.dirty ? SAVE_STATE_TEXTS.unsaved : SAVE_STATE_TEXTS.saved)
  );
}

const RESTORE_TEXTS = {
  noProject: 'Aucun projet ouvert',
  unreadable: 'Cette version est illisible. Choisissez une autre version.',
  otherProject: 'Cette sauvegarde appartient à un autre projet.',
  archiveFailed:
    "Impossible d'archiver l'état actuel. Annulez ou sauvegardez manuellement avant de réessayer.",
  changed: 'Le projet a changé pendant la restauration.',
};

export type Track = (event: string, properties: Record<string, unknown>) => void;

/** What the project events of analytics say about a document. */
export function projectCounts(document: ZezeraProject): Record<string, number | boolean> {
  return {
    cuesCount: document.phrases.length,
    rolesCount: document.roles.length,
    tracksCount: document.timeline.tracks.length,
    bookmarksCount: document.bookmarks.length,
    loopsCount: document.loops.length,
    hasVideo: document.video.source !== undefined,
    durationSeconds: Math.round(document.timeline.totalDuration),
  };
}

/**
 * The band's length as the projects index shows it, in whole units: "1h 2min", "2min 5s" or
 * "42s"; null for a band of length 0 (the recorded text is then left as it was).
 */
export function durationText(totalSeconds: number): string | null {
  const whole = Math.trunc(totalSeconds);
  if (!(whole > 0)) return null;
  const hours = Math.trunc(whole / 3600);
  const minutes = Math.trunc((whole % 3600) / 60);
  const seconds = whole % 60;
  if (hours > 0) return `${hours}h ${minutes}min`;
  if (minutes > 0) return `${minutes}min ${seconds}s`;
  return `${seconds}s`;
}

export interface ProjectSaverOptions {
  session: ProjectSession;
  files: ProjectFiles;
  index: Pick<ProjectsIndex, 'updateProject'>;
  cache: ProjectCache;
  /** Puts the saved project first in the shared project list. */
  listed?: (record: ProjectRecord) => void;
  track?: Track;
  /** The preference `defaultVolume`, for restored documents without one. */
  defaultVolume?: () => number;
  /** A project that lives in its working copy (a cloud project): saved there, no dialog. */
  savesInPlace?: (projectId: string) => boolean;
  /** After every save written to disk; `asked` for the saves the user asked for. */
  afterSave?: (saved: ZezeraProject, asked: boolean) => void;
  now?: () => Date;
}

type QueueKey = 'automatic' | 'internal' | 'found';

/**
 * The saves of the open project. Every one goes through one queue and first checks that the
 * project open when it was asked for is still the one open. A save that fails leaves the session
 * as it was and rejects; one during which the user edited succeeds and leaves the document dirty.
 */
export class ProjectSaver {
  readonly #queue = new SaveQueue();
  readonly #session: ProjectSession;
  readonly #files: ProjectFiles;
  readonly #index: Pick<ProjectsIndex, 'updateProject'>;
  readonly #cache: ProjectCache;
  readonly #listed: (record: ProjectRecord) => void;
  readonly #track: Track;
  readonly #defaultVolume: () => number;
  readonly #afterSave: (saved: ZezeraProject, asked: boolean) => void;
  readonly #savesInPlace: (projectId: string) => boolean;
  readonly #now: () => Date;

  constructor(options: ProjectSaverOptions) {
    this.#session = options.session;
    this.#files = options.files;
    this.#index = options.index;
    this.#cache = options.cache;
    this.#listed = options.listed ?? (() => {});
    this.#track = options.track ?? (() => {});
    this.#defaultVolume = options.defaultVolume ?? (() => 100);
    this.#afterSave = options.afterSave ?? (() => {});
    this.#savesInPlace = options.savesInPlace ?? (() => false);
    this.#now = options.now ?? (() => new Date());
  }

  /** True when saved, false when the user cancelled the save dialog. */
  saveProject(): Promise<boolean> {
    return this.#queued(async (generation) => {
      const { document, workingCopy } = this.#open();
      const userPath = this.#session.projectFilePath;
      if (userPath && userPath !== workingCopy) {
        await this.#userSave(userPath);
        return true;
      }
      if (this.#savesInPlace(document.metadata.id)) {
        await this.#userSave(workingCopy);
        return true;
      }
      const chosen = await this.#files.chooseProjectFilePath(document.metadata.name);
      return this.#saveToChosen(generation, chosen);
    });
  }

  /** True when saved, false when the user cancelled the save dialog. */
  saveProjectAs(): Promise<boolean> {
    return this.#queued(async (generation) => {
      const { document } = this.#open();
      const { name, lastSavePath } = document.metadata;
      const chosen = await this.#files.chooseProjectFilePath(name, lastSavePath);
      return this.#saveToChosen(generation, chosen);
    });
  }

  /** A silent save to the user's file when it is known and apart, else to the working copy. */
  saveProjectAutomatically(): Promise<void> {
    return this.#queued(
      async () => {
        const { workingCopy } = this.#open();
        await this.#coreSave(this.#session.projectFilePath || workingCopy, true);
      },
      { key: 'automatic' },
    );
  }

  /** Writes the document as it is to the working copy; it stays dirty. */
  saveProjectInternal(): Promise<void> {
    return this.#queued(
      async () => {
        const { document, workingCopy } = this.#open();
        await this.#files.saveProjectToAbsolutePath(workingCopy, document);
      },
      { key: 'internal' },
    );
  }

  /**
   * What was found of the media (its probe, its proxy), not an edit. With nothing else unsaved it
   * is written silently to the user's file and the working copy alike, so that the next opening
   * has it and finds no newer work in the working copy; beside unsaved work, to the working copy
   * alone, which keeps that work.
   */
  saveProjectFound(): Promise<void> {
    return this.#queued(
      async () => {
        const { document, workingCopy } = this.#open();
        const userPath = this.#session.projectFilePath;
        if (this.#session.isDirty || !userPath || userPath === workingCopy) {
          await this.#files.saveProjectToAbsolutePath(workingCopy, document);
        } else {
          await this.#coreSave(userPath, true);
        }
      },
      { key: 'found' },
    );
  }

  /** Goes back to the version last saved, written to the working copy too. */
  discardProjectChanges(): Promise<void> {
    return this.#queued(
      async () => {
        const session = this.#session;
        const { workingCopy } = this.#open();
        const changes = session.changeCount;
        const source = session.projectFilePath || workingCopy;
        const saved =
          source === workingCopy && session.lastSaved
            ? session.lastSaved
            : await this.#files.loadProjectFromFile(source);
        await this.#files.saveProjectToAbsolutePath(workingCopy, saved);
        if (session.changeCount !== changes) throw new Error(CHANGED_BEFORE_DISCARD);
        session.editor.dropPendingEdit();
        session.replaceWithSaved(structuredClone(saved));
        session.lastSaved = structuredClone(saved);
        session.editor.restartHistory(DISCARD_LABEL);
      },
      { commitPendingEdit: false },
    );
  }

  /** Replaces the open document by one of its backups, kept unsaved. */
  async restoreFromSnapshot(backupPath: string): Promise<void> {
    const session = this.#session;
    session.editor.commitPendingEdit();
    const current = session.currentProject;
    if (!current) throw new Error(RESTORE_TEXTS.noProject);
    const generation = session.generation;
    const backup = await this.#files
      .loadProjectFromFile(backupPath)
      .catch((err: unknown) => Promise.reject(new Error(RESTORE_TEXTS.unreadable, { cause: err })));
    if (backup.metadata.id !== current.metadata.id) throw new Error(RESTORE_TEXTS.otherProject);
    await this.#files
      .snapshotProjectOrThrow(current.metadata.id, current)
      .catch((err: unknown) =>
        Promise.reject(new Error(RESTORE_TEXTS.archiveFailed, { cause: err })),
      );
    if (session.generation !== generation) throw new Error(RESTORE_TEXTS.changed);
    // The files on disk are unchanged: the restored version is unsaved work.
    const lastSaved = session.lastSaved;
    const { projectFilePath, appDataFilePath } = session;
    session.loadProject(backup, projectFilePath, appDataFilePath, this.#defaultVolume());
    session.markDirty();
    session.lastSaved = lastSaved;
  }

  /**
   * Queues `save`, which runs only if the project open now is still open then. The editor's
   * pending edit is committed first, unless the operation drops it.
   */
  #queued<T>(
    save: (generation: number) => Promise<T>,
    options: { key?: QueueKey; commitPendingEdit?: boolean } = {},
  ): Promise<T> {
    const { key, commitPendingEdit = true } = options;
    const generation = this.#session.generation;
    return this.#queue.run(
      async () => {
        if (this.#session.generation !== generation) throw new Error(CHANGED_DURING_SAVE);
        if (commitPendingEdit) this.#session.editor.commitPendingEdit();
        return save(generation);
      },
      key === undefined ? undefined : `${key}:${generation}`,
    );
  }

  #open(): { document: ZezeraProject; workingCopy: string } {
    const document = this.#session.currentProject;
    const workingCopy = this.#session.appDataFilePath;
    if (!document || !workingCopy) throw new Error(NOTHING_TO_SAVE);
    return { document, workingCopy };
  }

  async #saveToChosen(generation: number, chosen: string | null): Promise<boolean> {
    if (chosen === null) return false;
    if (this.#session.generation !== generation) throw new Error(CHANGED_DURING_DIALOG);
    await this.#userSave(chosen);
    return true;
  }

  /** A save the user asked for: from now on the project is saved like any other. */
  async #userSave(target: string): Promise<void> {
    await this.#coreSave(target, false);
    this.#session.projectAutoPersist = false;
  }

  async #coreSave(target: string, silent: boolean): Promise<void> {
    const session = this.#session;
    const generation = session.generation;
    const changes = session.changeCount;
    const { document, workingCopy } = this.#open();
    const now = this.#now();
    const saved: ZezeraProject = {
      ...document,
      metadata: { ...document.metadata, updatedAt: now, lastSavePath: target },
    };
    if (workingCopy !== target) {
      await this.#files.saveProjectToAbsolutePath(workingCopy, saved);
    }
    await this.#files.saveProjectToAbsolutePath(target, saved);
    await this.#remember(saved, target);
    await this.#record(saved, target, now);
    if (session.generation === generation) {
      session.lastSaved = structuredClone(saved);
      session.projectFilePath = target;
      if (session.changeCount === changes) session.markSaved(saved.metadata);
    }
    if (!silent) this.#track('project.saved', projectCounts(saved));
    await this.#files.snapshotProject(saved.metadata.id, saved);
    this.#afterSave(saved, !silent);
  }

  async #remember(saved: ZezeraProject, path: string): Promise<void> {
    const mtime = await this.#files.getProjectFileMtime(path);
    if (mtime !== null) this.#cache.remember(saved.metadata.id, path, saved, mtime);
  }

  async #record(saved: ZezeraProject, path: string, now: Date): Promise<void> {
    const duration = durationText(saved.timeline.totalDuration);
    const record = await this.#index.updateProject(saved.metadata.id, {
      path,
      name: saved.metadata.name,
      lastOpened: now,
      ...(duration !== null && { duration }),
      tracksCount: saved.timeline.tracks.length,
      videoPath: saved.video.source?.path ?? '',
      status: saved.metadata.status,
    });
    if (record) this.#listed(record);
  }
}
