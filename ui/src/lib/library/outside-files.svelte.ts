import { errorText, invoke, listen, type NoticeKind } from '$lib/bridge';
import type { ZezeraProject } from '$lib/document';
import { unreadableProjectReason } from '$lib/document/errors';
import type { DuplicateRequest, DuplicateResult, ProjectFiles } from '$lib/files';
import { newRecordOf, type ProjectRecord, type ProjectsIndex } from '$lib/projects';
import { ARCHIVE_EXTENSION } from './archive-names';

export const UNSUPPORTED_FILE = 'Type de fichier non pris en charge.';
export const OPEN_FAILED = "Impossible d'ouvrir le fichier : ";
export const DUPLICATE_FAILED = 'Échec de la duplication du projet.';
export const MEDIA_NOT_COPIED =
  "Copie créée, mais certains fichiers liés (audio séparé/importé ou extrait vidéo) n'ont pas pu être copiés : ils seront perdus si vous supprimez le projet original.";

/** The notice after a duplicate: its name, or the warning that the media stayed behind. */
export function duplicateNotice(result: DuplicateResult): { message: string; kind: NoticeKind } {
  return result.withAssets
    ? { message: `Copie créée : ${result.record.name}`, kind: 'info' }
    : { message: MEDIA_NOT_COPIED, kind: 'warn' };
}

/** A project file that is a copy of a listed project, waiting for the user's choice. */
export interface OpenConflict {
  existing: ProjectRecord;
  sourceData: ZezeraProject;
  sourcePath: string;
}

export interface OutsideFilesOptions {
  index: Pick<ProjectsIndex, 'getProjectByPath' | 'getProjectById' | 'createProject'>;
  files: Pick<ProjectFiles, 'loadProjectFromFile' | 'createProjectFileFromData' | 'fs'>;
  duplicate: (request: DuplicateRequest) => Promise<DuplicateResult>;
  openProject: (projectId: string) => Promise<unknown>;
  /** Puts a project first in the shared list. */
  listed: (record: ProjectRecord) => void;
  importArchive: (path: string) => Promise<unknown>;
  /** Reads a DETX file and asks for the name of the project made from it. */
  importDetx: (path: string) => Promise<unknown>;
  notify: (message: string, kind: NoticeKind, durationMs?: number) => void;
  newId?: () => string;
  now?: () => Date;
}

function extensionOf(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** Whether a path names a project file or an archive, whatever the case of its extension. */
export function isProjectPath(path: string): boolean {
  const extension = extensionOf(path);
  return extension === 'zezera' || extension === ARCHIVE_EXTENSION;
}

/**
 * Project files from outside the library (handed over by the system, chosen in a dialog or
 * dropped): a known file opens its project, an unknown one is registered and opened, a copy of
 * a listed project raises the conflict, an archive is imported. The same path is handled once
 * at a time.
 */
export class OutsideFiles {
  conflict: OpenConflict | null = $state.raw(null);
  duplicating = $state(false);
  readonly #o: OutsideFilesOptions;
  readonly #inProgress = new Set<string>();
  #newId: () => string;
  #now: () => Date;

  constructor(options: OutsideFilesOptions) {
    this.#o = options;
    this.#newId = options.newId ?? (() => crypto.randomUUID());
    this.#now = options.now ?? (() => new Date());
  }

  /**
   * Subscribes to the files of later launches, then takes the first file the program was started
   * with. Resolves with whether such a file was handed over; returns the unsubscription too.
   */
  async start(): Promise<{ handedOver: boolean; stop: () => void }> {
    const stop = await listen<{ path: string }>('open-project-file', ({ payload }) => {
      if (typeof payload?.path === 'string') void this.handle(payload.path);
    });
    const pending = await invoke<string[] | null>('consume_pending_open_files').catch((err) => {
      console.error('[external-open] consume_pending_open_files failed:', err);
      return null;
    });
    const first = pending?.find((path) => typeof path === 'string');
    if (first === undefined) return { handedOver: false, stop };
    await this.handle(first);
    return { handedOver: true, stop };
  }

  /** Handles one path; failures become the notice, never a rejection. */
  async handle(path: string): Promise<void> {
    const key = path.toLowerCase();
    if (this.#inProgress.has(key)) return;
    this.#inProgress.add(key);
    try {
      const extension = extensionOf(path);
      if (extension === 'zezera') await this.#openProjectFile(path);
      else if (extension === ARCHIVE_EXTENSION) await this.#o.importArchive(path);
      else if (extension === 'detx') await this.#o.importDetx(path);
      else this.#o.notify(UNSUPPORTED_FILE, 'warn');
    } catch (err) {
      console.error(`[external-open] ${path} : ${errorText(err)}`, err);
      this.#o.notify(OPEN_FAILED + unreadableProjectReason(err), 'error', 6000);
    } finally {
      this.#inProgress.delete(key);
    }
  }

  async #openProjectFile(path: string): Promise<void> {
    const known = await this.#o.index.getProjectByPath(path);
    if (known) {
      await this.#o.openProject(known.id);
      return;
    }
    // A file without an id is registered under a new one, kept in the index: the file itself is
    // written only when the user saves it.
    const document = await this.#o.files.loadProjectFromFile(path, { idIfMissing: this.#newId() });
    const existing = await this.#o.index.getProjectById(document.metadata.id);
    if (existing) {
      this.conflict = { existing, sourceData: document, sourcePath: path };
      return;
    }
    const id = document.metadata.id;
    const workingCopy = await this.#o.files.createProjectFileFromData(
      document.metadata.name,
      id,
      document,
    );
    const record = await this.#o.index.createProject(
      newRecordOf(document, { userPath: path, workingCopy, now: this.#now() }),
    );
    this.#o.listed(record);
    await this.#o.openProject(id);
  }

  /** "Ouvrir": the listed project opens; the file is left alone. */
  async openExisting(): Promise<void> {
    const conflict = this.conflict;
    this.conflict = null;
    if (conflict) await this.#o.openProject(conflict.existing.id);
  }

  /** "Dupliquer": the file becomes an independent copy, in the listed project's series. */
  async duplicateConflict(): Promise<void> {
    const conflict = this.conflict;
    if (!conflict || this.duplicating) return;
    this.duplicating = true;
    try {
      const result = await this.#o.duplicate({
        source: conflict.sourceData,
        sourcePath: conflict.sourcePath,
        sourceId: conflict.existing.id,
        origin: 'open_conflict',
        sourceSeriesId: conflict.existing.seriesId ?? null,
      });
      this.#o.listed(result.record);
      const notice = duplicateNotice(result);
      this.#o.notify(notice.message, notice.kind);
      this.conflict = null;
    } catch (err) {
      console.error('[external-open] duplicate from conflict failed:', err);
      this.#o.notify(DUPLICATE_FAILED, 'error');
    } finally {
      this.duplicating = false;
    }
  }

  dismissConflict(): void {
    this.conflict = null;
  }
}
