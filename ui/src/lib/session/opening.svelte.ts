import { errorText, jsonErrorText, showNotice } from '$lib/bridge';
import {
  ensureEmbeddedAudioSource,
  LOAD_MESSAGES,
  migrateProjectAsync,
  ProjectLoadError,
  type ExportSection,
  type MigrationHooks,
  type ProjectCache,
  type ZezeraProject,
} from '$lib/document';
import type { ProjectFiles } from '$lib/files';
import { recoverableVersions, type RecoverableVersion } from './recovery-versions';
import type { ProjectChanges, ProjectRecord, ProjectsIndex } from '$lib/projects';
import type { ProjectSession } from './project-session.svelte';
import { sameWork, workingCopyIsNewer, type RecoveryCandidate } from './recovery';
import { projectCounts, type ProjectSaver, type Track } from './saving';

export type ErrorSource = 'project-file' | 'other';

/** Where an open request stands; the loader overlay shows it. */
export type LoadingState =
  | { phase: 'idle' }
  | { phase: 'resolving'; projectId: string; projectName: string }
  | { phase: 'confirming-discard'; projectId: string; projectName: string }
  | { phase: 'loading'; projectId: string; projectName: string; progress: number }
  | { phase: 'recovery'; projectId: string; projectName: string; candidate: RecoveryCandidate }
  | {
      phase: 'missing-file';
      projectId: string;
      projectName: string;
      recordedPath: string;
      backupPath: string;
      hasBackup: boolean;
    }
  | { phase: 'swapping'; projectId: string; projectName: string }
  | { phase: 'error'; projectId: string; message: string; source: ErrorSource };

export type Phase = LoadingState['phase'];
export type DiscardAnswer = 'save' | 'discard' | 'cancel';
export type RecoveryAnswer = 'keep-user' | 'recover';
export type MissingFileAnswer =
  | { action: 'relocate'; newPath: string }
  | { action: 'restore' }
  | { action: 'delete' }
  | { action: 'cancel' };

export interface OpenOptions {
  markDirty?: boolean;
  /** A project just created: saved automatically until the user saves it. */
  isNewProject?: boolean;
}

export const OPEN_TEXTS = {
  autoSaveFailed:
    'Enregistrement impossible. Votre projet reste ouvert : vérifiez son dossier ou enregistrez-le sous un autre nom.',
  settleFailed:
    'Impossible de terminer la sauvegarde ou de conserver la version enregistrée. Votre projet reste ouvert.',
  notFound: 'Projet introuvable',
  unreadable: 'Fichier projet illisible : ',
  loadNotice: 'Erreur lors du chargement : ',
  missingNotice: 'Erreur lors de la résolution du fichier manquant : ',
  restored: 'Projet restauré depuis la copie de secours. Ctrl+S pour réenregistrer.',
  invalidRelocation: 'Fichier .zezera invalide ou corrompu.',
  noPath: 'Aucun chemin de fichier pour ce projet',
  versionRestored: 'Version restaurée. Ctrl+S pour conserver.',
  restoreNotice: 'Erreur lors de la restauration : ',
} as const;

const VERSION_RESTORED_LABEL = 'Version restaurée';
const NOTICE_ERROR_MS = 6000;
const NOTICE_INFO_MS = 5000;

/** The editor's address for a project: the dubbing view for a kit or a project left there. */
export function editorRoute(projectId: string, isKit: boolean, workspace?: string): string {
  const view = isKit || workspace === 'dubbing' ? 'dubbing' : 'edit';
  return `/zezera/${encodeURIComponent(projectId)}/${view}`;
}

/** A failure whose message is the user's text as it is, without the generic notice. */
class OpenFailure extends Error {
  constructor(
    message: string,
    readonly source: ErrorSource = 'other',
  ) {
    super(message);
  }
}

/** The reason an open request stops when a newer one (or a cancel) replaces it. */
class Superseded extends Error {}

/** A load failure as the opening words it: the file itself is at fault. */
function fileFailure(err: unknown): unknown {
  if (!(err instanceof ProjectLoadError)) return err;
  const unsupported = err.kind === 'unsupported-version';
  return new OpenFailure(
    unsupported ? OPEN_TEXTS.unreadable + err.message : err.message,
    'project-file',
  );
}

interface ReadDocument {
  document: ZezeraProject;
  mtimeMs: number | null;
  readMs: number;
  parseMs: number;
  migrateMs: number;
}

/** A read that may have failed. */
interface Settled {
  read: ReadDocument | null;
  error: unknown;
}

/** A working copy newer than the user's file, with both as read. */
interface Recovery {
  candidate: RecoveryCandidate;
  user: Settled;
  copy: Settled;
}

interface Request {
  controller: AbortController;
  /** The project asked for: the id of its files that were written without one. */
  projectId?: string;
  startedAt: number;
  /** Milliseconds spent in each phase so far. */
  phaseMs: Map<Phase, number>;
  phaseStartedAt: number;
}

interface Waiting {
  phase: Phase;
  settle: (answer: never) => void;
  fail: (reason: unknown) => void;
}

interface SwapInput {
  row: ProjectRecord;
  document: ZezeraProject;
  userPath: string | null;
  workingCopy: string;
  markDirty?: boolean;
  isNewProject?: boolean;
  historyLabel?: string;
  /** How the document was read, when it was read from disk for this swap. */
  read?: ReadDocument;
  cacheHit?: boolean;
}

export interface ProjectOpenerOptions {
  session: ProjectSession;
  saver: Pick<ProjectSaver, 'saveProject' | 'saveProjectAutomatically' | 'discardProjectChanges'>;
  files: ProjectFiles;
  index: Pick<ProjectsIndex, 'getProjectById' | 'updateProject'>;
  cache: ProjectCache;
  /** The crashed-session flag, cleared once the recovery dialog is answered. */
  clearCrashed: () => void;
  preferences: () => { userAutoSaveEnabled: boolean; defaultVolume: number };
  /** Resolves once the page's critical start-up tasks have settled. */
  whenReady: () => Promise<void>;
  navigate: (path: string) => Promise<unknown>;
  /** Deletes the project completely (working copy, backups, row); the user's file stays. */
  deleteProject: (row: ProjectRecord) => Promise<void>;
  /** The export fields of the default export preset applied to a section, or null. */
  defaultPreset?: (section: ExportSection) => ExportSection | null;
  /** Updates the project's entry in the shared list. */
  listed?: (projectId: string, changes: Partial<ProjectRecord>) => void;
  hooks?: MigrationHooks;
  /** For a cloud row, before its file is read: the service's copy becomes the working copy. */
  openCloud?: (projectId: string) => Promise<ProjectRecord | null>;
  /** The document an episode opens with: its series' cast, or without a stale series. */
  episode?: (row: ProjectRecord, document: ZezeraProject) => Promise<ZezeraProject>;
  track?: Track;
  /** Milliseconds for the durations of the analytics event. */
  clock?: () => number;
  now?: () => Date;
  log?: (message: string) => void;
}

/**
 * The opening of projects. One request is live at a time: a newer one aborts it, and whatever
 * the older one was waiting for afterwards changes nothing. The request moves through the phases
 * of `loading`, waits in three of them for the user's answer, and ends by installing the
 * document in the session and going to the editor.
 */
export class ProjectOpener {
  loading: LoadingState = $state.raw({ phase: 'idle' });
  /** The answer to the unsaved-changes question is being carried out. */
  settling = $state(false);
  /** The live request; any other one is stale and its late results are dropped. */
  #live: Request | null = null;
  #waiting: Waiting | null = null;
  readonly #o: ProjectOpenerOptions;
  readonly #clock: () => number;

  constructor(options: ProjectOpenerOptions) {
    this.#o = options;
    this.#clock = options.clock ?? (() => performance.now());
  }

  async requestOpenProject(projectId: string, options: OpenOptions = {}): Promise<void> {
    const request = this.#begin(projectId);
    try {
      if (!(await this.#settleOpenChanges(request, projectId))) return;
      await this.#open(request, projectId, options);
    } catch (err) {
      this.#fail(request, projectId, err, OPEN_TEXTS.loadNotice);
    }
  }

  /** Opens a backup of the project in place of its file, as unsaved work. */
  async requestRestoreFromSnapshot(projectId: string, backupPath: string): Promise<void> {
    const request = this.#begin(projectId);
    try {
      this.#set(request, { phase: 'resolving', projectId, projectName: '…' });
      const row = await this.#row(request, projectId);
      const userPath = row.path || row.appDataPath;
      if (!userPath) throw new OpenFailure(OPEN_TEXTS.noPath);
      this.#set(request, { phase: 'loading', projectId, projectName: row.name, progress: 0 });
      const backup = await this.#read(request, backupPath);
      const current = await this.#read(request, userPath).catch(async (err: unknown) => {
        if (err instanceof Superseded) throw err;
        await this.#keepUnreadable(userPath, err);
        return null;
      });
      if (current) {
        await this.#step(
          request,
          this.#o.files.snapshotProjectOrThrow(projectId, current.document),
        );
      }
      this.#remember(projectId, backupPath, backup);
      await this.#swap(request, {
        row,
        document: backup.document,
        userPath,
        workingCopy: row.appDataPath || userPath,
        markDirty: true,
        historyLabel: VERSION_RESTORED_LABEL,
      });
      showNotice(OPEN_TEXTS.versionRestored, 'info', NOTICE_INFO_MS);
    } catch (err) {
      this.#fail(request, projectId, err, OPEN_TEXTS.restoreNotice, true);
    }
  }

  /** The project and the versions that can stand in for its file, when its file fails to open. */
  async recoverableVersionsOf(
    projectId: string,
  ): Promise<{ project: ProjectRecord; versions: Promise<RecoverableVersion[]> } | null> {
    const project = await this.#o.index.getProjectById(projectId);
    if (!project) return null;
    return { project, versions: recoverableVersions(this.#o.files, project) };
  }

  /**
   * A user file that cannot be read is kept beside itself as "<file>.illisible" before a version
   * replaces it, so whatever it still holds can be looked at.
   */
  async #keepUnreadable(userPath: string, err: unknown): Promise<void> {
    const { fs } = this.#o.files;
    const kept = `${userPath}.illisible`;
    const copied = (await fs.exists(userPath).catch(() => false))
      ? await fs.copy(userPath, kept).then(
          () => true,
          () => false,
        )
      : false;
    this.#log(
      copied
        ? `fichier actuel illisible (${errorText(err)}), gardé sous ${kept}`
        : `fichier actuel non archivé (illisible) : ${errorText(err)}`,
    );
  }

  resolveDiscardConfirmation(answer: DiscardAnswer): void {
    this.#answer('confirming-discard', answer);
  }

  resolveRecovery(answer: RecoveryAnswer): void {
    this.#answer('recovery', answer);
  }

  resolveMissingFile(answer: MissingFileAnswer): void {
    this.#answer('missing-file', answer);
  }

  /** Stops the live request and goes back to the library. */
  cancelProjectLoading(): void {
    this.#abortLive();
    this.loading = { phase: 'idle' };
    this.#goToLibrary();
  }

  /** Leaves the error card ("Retour à l’accueil"). */
  dismissError(): void {
    if (this.loading.phase !== 'error') return;
    this.loading = { phase: 'idle' };
    this.#goToLibrary();
  }

  /**
   * Checks a file chosen to relocate a missing project file: the French reason it cannot be
   * used, or null when it is this project's.
   */
  async relocationProblem(projectId: string, path: string): Promise<string | null> {
    let document: ZezeraProject;
    try {
      document = await this.#o.files.loadProjectFromFile(path);
    } catch {
      return OPEN_TEXTS.invalidRelocation;
    }
    if (document.metadata.id === projectId) return null;
    return `Ce fichier correspond à un autre projet (« ${document.metadata.name} »).`;
  }

  // The request and its waits

  #begin(projectId?: string): Request {
    this.#abortLive();
    const now = this.#clock();
    const request: Request = {
      controller: new AbortController(),
      projectId,
      startedAt: now,
      phaseMs: new Map(),
      phaseStartedAt: now,
    };
    this.#live = request;
    return request;
  }

  #abortLive(): void {
    this.#live?.controller.abort(new Superseded());
    this.#live = null;
    const waiting = this.#waiting;
    this.#waiting = null;
    waiting?.fail(new Superseded());
  }

  #isLive(request: Request): boolean {
    return this.#live === request;
  }

  /** Awaits work of the request; a request that is no longer live stops there. */
  async #step<T>(request: Request, work: Promise<T>): Promise<T> {
    const value = await work;
    if (!this.#isLive(request)) throw new Superseded();
    return value;
  }

  #set(request: Request, state: LoadingState): void {
    if (!this.#isLive(request)) return;
    const now = this.#clock();
    const previous = this.loading.phase;
    request.phaseMs.set(
      previous,
      (request.phaseMs.get(previous) ?? 0) + (now - request.phaseStartedAt),
    );
    request.phaseStartedAt = now;
    this.loading = state;
  }

  /** Shows a phase that waits for the user and resolves with the answer. */
  #decide<T>(request: Request, state: LoadingState): Promise<T> {
    this.#set(request, state);
    return new Promise<T>((settle, fail) => {
      this.#waiting = { phase: state.phase, settle: settle as (answer: never) => void, fail };
    });
  }

  #answer(phase: Phase, answer: unknown): void {
    const waiting = this.#waiting;
    if (!waiting || waiting.phase !== phase || this.loading.phase !== phase) {
      console.warn(`[open] réponse « ${phase} » ignorée : phase ${this.loading.phase}`);
      return;
    }
    this.#waiting = null;
    waiting.settle(answer as never);
  }

  #fail(request: Request, projectId: string, err: unknown, lead: string, always = false): void {
    if (!this.#isLive(request) || err instanceof Superseded) return;
    const message = errorText(err);
    const source = err instanceof OpenFailure ? err.source : 'other';
    this.#set(request, { phase: 'error', projectId, message, source });
    this.#live = null;
    if (always || !(err instanceof OpenFailure)) {
      showNotice(lead + message, 'error', NOTICE_ERROR_MS);
    }
  }

  #finish(request: Request): void {
    this.#set(request, { phase: 'idle' });
    if (this.#isLive(request)) this.#live = null;
  }

  #goToLibrary(): void {
    this.#o.navigate('/').catch((err) => this.#log(`retour à la bibliothèque : ${errorText(err)}`));
  }

  #log(message: string): void {
    (this.#o.log ?? console.warn)(`[open] ${message}`);
  }

  // The sequence

  /** Saves or drops the unsaved changes of the open project; false stops the request. */
  async #settleOpenChanges(request: Request, projectId: string): Promise<boolean> {
    const { session, saver } = this.#o;
    if (!session.currentProject || !session.isDirty) return true;
    if (session.projectAutoPersist || this.#o.preferences().userAutoSaveEnabled) {
      try {
        await this.#step(request, saver.saveProjectAutomatically());
      } catch (err) {
        if (err instanceof Superseded) throw err;
        throw new OpenFailure(OPEN_TEXTS.autoSaveFailed);
      }
      return session.isDirty ? this.#stopQuietly(request) : true;
    }
    const row = await this.#step(request, this.#o.index.getProjectById(projectId));
    const answer = await this.#decide<DiscardAnswer>(request, {
      phase: 'confirming-discard',
      projectId,
      projectName: row?.name ?? '…',
    });
    if (answer === 'cancel') return this.#stopQuietly(request);
    this.settling = true;
    try {
      if (answer === 'discard') await this.#step(request, saver.discardProjectChanges());
      else if (!(await this.#step(request, saver.saveProject()))) return this.#stopQuietly(request);
    } catch (err) {
      if (err instanceof Superseded) throw err;
      throw new OpenFailure(OPEN_TEXTS.settleFailed);
    } finally {
      this.settling = false;
    }
    return session.isDirty ? this.#stopQuietly(request) : true;
  }

  #stopQuietly(request: Request): false {
    this.#finish(request);
    return false;
  }

  async #row(request: Request, projectId: string): Promise<ProjectRecord> {
    const row = await this.#step(request, this.#o.index.getProjectById(projectId));
    if (!row) throw new OpenFailure(OPEN_TEXTS.notFound);
    if (!row.isCloud || !this.#o.openCloud) return row;
    const fetched = await this.#step(
      request,
      this.#o.openCloud(projectId).catch((err: unknown) => {
        throw new OpenFailure(errorText(err));
      }),
    );
    return fetched ?? row;
  }

  async #open(request: Request, projectId: string, options: OpenOptions): Promise<void> {
    this.#set(request, { phase: 'resolving', projectId, projectName: '…' });
    const row = await this.#row(request, projectId);
    this.#set(request, { phase: 'resolving', projectId, projectName: row.name });
    const userPath = row.path || null;
    const workingCopy = row.appDataPath || row.path;
    if (userPath && !(await this.#step(request, this.#exists(userPath)))) {
      return this.#missingFile(request, row, userPath, workingCopy, options);
    }
    const readPath = userPath ?? workingCopy;
    const [cached, recovery] = await this.#step(
      request,
      Promise.all([
        this.#cached(projectId, readPath),
        userPath && workingCopy !== userPath
          ? this.#recoveryOf(request, userPath, workingCopy)
          : null,
      ]),
    );
    const input = { row, userPath, workingCopy, ...options };
    if (recovery) return this.#recover(request, input, recovery, cached);
    if (cached) return this.#swap(request, { ...input, document: cached, cacheHit: true });
    this.#set(request, { phase: 'loading', projectId, projectName: row.name, progress: 0 });
    const read = await this.#read(request, readPath);
    this.#remember(projectId, readPath, read);
    await this.#swap(request, { ...input, document: read.document, read });
  }

  /**
   * Reads a project's user file into the open-project cache ahead of its opening, as the opening
   * would read it; a failure only means the opening reads it itself. Answers whether the file
   * reads as a project, null when there is no file.
   */
  async prefetch(projectId: string, path: string): Promise<boolean | null> {
    try {
      const mtimeMs = await this.#o.files.getProjectFileMtime(path);
      if (mtimeMs === null) return null;
      if (this.#o.cache.holds(projectId, path, mtimeMs)) return true;
      const raw: unknown = JSON.parse(await this.#o.files.fs.readText(path));
      const document = await migrateProjectAsync(raw, {
        context: 'open',
        idIfMissing: projectId,
        hooks: this.#o.hooks,
        defaultVolume: this.#o.preferences().defaultVolume,
      });
      this.#o.cache.remember(projectId, path, document, mtimeMs);
      return true;
    } catch (err) {
      (this.#o.log ?? console.warn)(
        `[open] préchargement de ${projectId} impossible : ${errorText(err)}`,
      );
      return false;
    }
  }

  /**
   * The project's document without opening it: from the open-project cache, else read from its
   * file (and cached). Rejects when the file cannot be read.
   */
  async documentOf(projectId: string, path: string): Promise<ZezeraProject> {
    await this.prefetch(projectId, path);
    const document = await this.#cached(projectId, path);
    if (!document) throw new Error(`${path} illisible`);
    return document;
  }

  async #exists(path: string): Promise<boolean> {
    return this.#o.files.fs.exists(path).catch(() => false);
  }

  async #cached(projectId: string, path: string): Promise<ZezeraProject | null> {
    const mtime = await this.#o.files.getProjectFileMtime(path);
    return this.#o.cache.lookup(projectId, path, mtime);
  }

  #remember(projectId: string, path: string, read: ReadDocument): void {
    if (read.mtimeMs !== null) this.#o.cache.remember(projectId, path, read.document, read.mtimeMs);
  }

  /** Reads, checks and migrates a project file with the request's abort signal. */
  async #read(request: Request, path: string): Promise<ReadDocument> {
    const { files, hooks } = this.#o;
    const started = this.#clock();
    const mtimeMs = await files.getProjectFileMtime(path);
    const text = await this.#step(request, files.fs.readText(path));
    const read = this.#clock();
    let raw: unknown;
    try {
      raw = JSON.parse(text);
    } catch (err) {
      throw new OpenFailure(LOAD_MESSAGES.open.invalidJson + jsonErrorText(err), 'project-file');
    }
    const parsed = this.#clock();
    const document = await this.#step(
      request,
      migrateProjectAsync(raw, {
        context: 'open',
        signal: request.controller.signal,
        idIfMissing: request.projectId,
        hooks,
        defaultVolume: this.#o.preferences().defaultVolume,
      }).catch((err: unknown) => Promise.reject(fileFailure(err))),
    );
    return {
      document,
      mtimeMs,
      readMs: read - started,
      parseMs: parsed - read,
      migrateMs: this.#clock() - parsed,
    };
  }

  // Recovery

  async #recoveryOf(
    request: Request,
    userPath: string,
    workingCopy: string,
  ): Promise<Recovery | null> {
    const meta = await this.#o.files.readBackupMeta(userPath, workingCopy);
    if (!workingCopyIsNewer(meta)) return null;
    const settle = (path: string): Promise<Settled> =>
      this.#read(request, path).then(
        (read) => ({ read, error: null }),
        (error: unknown) => ({ read: null, error }),
      );
    const [user, copy] = await Promise.all([settle(userPath), settle(workingCopy)]);
    if (user.read && copy.read && sameWork(user.read.document, copy.read.document)) return null;
    const candidate: RecoveryCandidate = {
      userPath,
      backupPath: workingCopy,
      userMtime: meta.userMtime,
      backupMtime: meta.backupMtime,
    };
    return { candidate, user, copy };
  }

  async #recover(
    request: Request,
    input: Omit<SwapInput, 'document'>,
    recovery: Recovery,
    cached: ZezeraProject | null,
  ): Promise<void> {
    const { row, workingCopy } = input;
    const { files } = this.#o;
    const { candidate, user, copy } = recovery;
    if (!cached && user.read) this.#remember(row.id, candidate.userPath, user.read);
    const userDocument = cached ?? user.read?.document ?? null;
    const answer = await this.#decide<RecoveryAnswer>(request, {
      phase: 'recovery',
      projectId: row.id,
      projectName: row.name,
      candidate,
    });
    this.#o.clearCrashed();
    if (answer === 'recover') {
      if (!copy.read) throw copy.error;
      if (userDocument) {
        await this.#step(request, files.snapshotProjectOrThrow(row.id, userDocument));
      }
      return this.#swap(request, { ...input, document: copy.read.document, markDirty: true });
    }
    if (!userDocument) throw user.error;
    // The newer work is kept among the backups before the user's version replaces it.
    if (copy.read)
      await this.#step(request, files.snapshotProjectOrThrow(row.id, copy.read.document));
    await this.#step(request, files.saveProjectToAbsolutePath(workingCopy, userDocument));
    await this.#swap(request, { ...input, document: userDocument, markDirty: false });
  }

  // Missing file

  async #missingFile(
    request: Request,
    row: ProjectRecord,
    userPath: string,
    workingCopy: string,
    options: OpenOptions,
  ): Promise<void> {
    const hasBackup =
      workingCopy !== userPath && (await this.#step(request, this.#exists(workingCopy)));
    const answer = await this.#decide<MissingFileAnswer>(request, {
      phase: 'missing-file',
      projectId: row.id,
      projectName: row.name,
      recordedPath: userPath,
      backupPath: workingCopy,
      hasBackup,
    });
    try {
      await this.#answerMissingFile(request, row, userPath, workingCopy, options, answer);
    } catch (err) {
      this.#fail(request, row.id, err, OPEN_TEXTS.missingNotice, true);
    }
  }

  async #answerMissingFile(
    request: Request,
    row: ProjectRecord,
    userPath: string,
    workingCopy: string,
    options: OpenOptions,
    answer: MissingFileAnswer,
  ): Promise<void> {
    switch (answer.action) {
      case 'relocate': {
        const changes: ProjectChanges = { path: answer.newPath };
        await this.#step(request, this.#o.index.updateProject(row.id, changes));
        this.#o.listed?.(row.id, changes);
        void this.requestOpenProject(row.id, options);
        return;
      }
      case 'restore': {
        const read = await this.#read(request, workingCopy);
        await this.#swap(request, {
          row,
          document: read.document,
          userPath,
          workingCopy,
          markDirty: true,
          read,
        });
        showNotice(OPEN_TEXTS.restored, 'info', NOTICE_INFO_MS);
        return;
      }
      case 'delete':
        await this.#step(request, this.#o.deleteProject(row));
        break;
      case 'cancel':
        break;
    }
    this.#finish(request);
    this.#goToLibrary();
  }

  // Swap

  async #swap(request: Request, input: SwapInput): Promise<void> {
    const { session, index } = this.#o;
    const { row } = input;
    const wasSwitch = session.currentProject !== null;
    this.#set(request, { phase: 'swapping', projectId: row.id, projectName: row.name });
    await this.#step(request, this.#o.whenReady());
    const prepared = this.#prepared(input.document);
    const document = this.#o.episode
      ? await this.#step(request, this.#o.episode(row, prepared))
      : prepared;
    session.install(document, {
      userPath: input.userPath,
      workingCopy: input.workingCopy,
      dirty: input.markDirty,
      autoPersist: input.isNewProject,
      historyLabel: input.historyLabel,
    });
    const isKit = row.kind === 'dubbing-kit' || document.metadata.kind === 'dubbing-kit';
    await this.#o
      .navigate(editorRoute(row.id, isKit, row.workspace))
      .catch((err) => this.#log(`éditeur non affiché : ${errorText(err)}`));
    this.#finish(request);
    const lastOpened = (this.#o.now ?? (() => new Date()))();
    index
      .updateProject(row.id, { lastOpened })
      .then(() => this.#o.listed?.(row.id, { lastOpened }))
      .catch((err) => this.#log(`date d'ouverture non enregistrée : ${errorText(err)}`));
    this.#trackOpened(request, document, input, wasSwitch);
  }

  /** The document as the session takes it: settled audio jobs, default preset, video sound. */
  #prepared(document: ZezeraProject): ZezeraProject {
    const jobs = document.audio.jobs.filter(
      (job) => job.status === 'done' || job.status === 'failed',
    );
    let prepared: ZezeraProject = {
      ...document,
      metadata: { ...document.metadata },
      audio: { ...document.audio, jobs },
    };
    if (!prepared.metadata.seriesId && prepared.ui.hiddenRoleIds !== undefined) {
      const { hiddenRoleIds: _hidden, ...ui } = prepared.ui;
      prepared = { ...prepared, ui };
    }
    if (!prepared.export.appliedPresetId) {
      const applied = this.#o.defaultPreset?.(prepared.export);
      if (applied) prepared = { ...prepared, export: applied };
    }
    return ensureEmbeddedAudioSource(prepared);
  }

  #trackOpened(
    request: Request,
    document: ZezeraProject,
    input: SwapInput,
    wasSwitch: boolean,
  ): void {
    const { read } = input;
    const ms = (phase: Phase) => Math.round(request.phaseMs.get(phase) ?? 0);
    this.#o.track?.('project.opened', {
      ...projectCounts(document),
      cacheHit: input.cacheHit === true,
      wasSwitch,
      readDurationMs: Math.round(read?.readMs ?? 0),
      parseDurationMs: Math.round(read?.parseMs ?? 0),
      migrateDurationMs: Math.round(read?.migrateMs ?? 0),
      totalDurationMs: Math.round(this.#clock() - request.startedAt),
      resolvingMs: ms('resolving'),
      loadingMs: ms('loading'),
      swappingMs: ms('swapping'),
    });
  }
}
