/* Importing a DETX file as a new project: read, named by the user, written, listed, opened. */
import type { NoticeKind } from '$lib/bridge';
import type { ZezeraProject } from '$lib/document';
import { newRecordOf, type ProjectRecord, type ProjectsIndex } from '$lib/projects';
import { fileNameOf, folderOf, isForeignPath, joinPath, type ProjectFiles } from '$lib/files';
import { DetxReadError, parseDetxFile, type DetxDocument, type DetxFileReader } from './detx-read';
import { LOCATION_REQUIRED, newProjectPath } from '$lib/session/new-project';
import { convertedLineCount, convertToZezeraProject, DEFAULT_SPLIT_GAP } from './detx-project';

export const DETX_UNREADABLE =
  'Impossible de lire ce fichier DETX. Vérifiez son contenu puis réessayez.';
export const DETX_NOTICE_MS = 6000;
export const DETX_OPEN_FILTER = { name: 'Projet Zezera / DETX', extensions: ['zezera', 'detx'] };
export const DETX_FILE_FILTER = { name: 'Fichiers DETX', extensions: ['detx'] };

/** A read DETX file waiting for its project name. */
export interface PendingDetx {
  path: string;
  document: DetxDocument;
  suggestedName: string;
  /** Lines as in the file, and after splitting at the default gap. */
  lineCount: number;
  splitLineCount: number;
}

export interface DetxImportOptions {
  fs: DetxFileReader;
  files: Pick<ProjectFiles, 'createProjectFiles'>;
  index: Pick<ProjectsIndex, 'createProject'>;
  listed: (record: ProjectRecord) => void;
  openProject: (projectId: string, options: { markDirty: boolean }) => Promise<unknown>;
  /**
   * Whether the open project may be left for the new one (its unsaved work settled); asked on
   * confirmation, before anything is written.
   */
  mayLeave: () => Promise<boolean>;
  notify: (message: string, kind: NoticeKind, durationMs?: number) => void;
  /** Keeps the new file's folder as the default projects folder. */
  rememberFolder: (userPath: string) => void;
  now?: () => Date;
}

function nameOfFile(path: string): string {
  const file = path.split(/[\\/]/).pop() ?? path;
  return file.replace(/\.detx$/i, '');
}

/** The refusal's notice: what happened, then where and why. */
export function unreadableNotice(err: unknown): string {
  return err instanceof DetxReadError ? `${DETX_UNREADABLE}\n${err.shown}` : DETX_UNREADABLE;
}

export class DetxImport {
  pending: PendingDetx | null = $state.raw(null);
  busy = $state(false);
  readonly #o: DetxImportOptions;

  constructor(options: DetxImportOptions) {
    this.#o = options;
  }

  /** Reads the file and asks for the name; an unreadable file is reported and changes nothing. */
  async begin(path: string): Promise<void> {
    try {
      const document = await parseDetxFile(this.#o.fs, path);
      this.pending = {
        path,
        document,
        suggestedName: document.header.title || nameOfFile(path),
        lineCount: document.lines.length,
        splitLineCount: convertedLineCount(document, DEFAULT_SPLIT_GAP),
      };
    } catch (err) {
      console.error('[detx-import]', err);
      this.#o.notify(unreadableNotice(err), 'error', DETX_NOTICE_MS);
    }
  }

  cancel(): void {
    this.pending = null;
  }

  /**
   * The video of a file written on Windows ("D:\\film.mp4"), which cannot be found by its path
   * here, when a file of its name lies beside the DETX file.
   */
  async #videoBeside({ path, document }: PendingDetx): Promise<string | undefined> {
    const written = document.header.videoFile.trim();
    const folder = folderOf(path);
    if (!isForeignPath(written) || !folder) return undefined;
    const beside = joinPath(folder, fileNameOf(written));
    try {
      await this.#o.fs.stat(beside);
    } catch {
      return undefined;
    }
    console.info(`[detx-import] ${path} : vidéo ${written} prise à côté du fichier : ${beside}`);
    return beside;
  }

  /**
   * Converts, then, once the open project may be left, writes the new project and its user file,
   * lists it and opens it as unsaved work. A failure is logged and rethrown so that the dialog
   * stays open with it; staying in the open project keeps the dialog open too.
   */
  async confirm(
    name: string,
    splitGapSeconds: number,
    place: { location: string; rememberFolder: boolean },
  ): Promise<void> {
    const pending = this.pending;
    if (!pending || this.busy) return;
    if (!place.location.trim()) throw new Error(LOCATION_REQUIRED);
    this.busy = true;
    try {
      const project: ZezeraProject = convertToZezeraProject(
        pending.document,
        name.trim(),
        splitGapSeconds,
        {
          now: this.#o.now,
          folder: folderOf(pending.path),
          video: await this.#videoBeside(pending),
        },
      );
      if (!(await this.#o.mayLeave())) return;
      const id = project.metadata.id;
      const userPath = newProjectPath(place.location, project.metadata.name);
      const written = await this.#o.files.createProjectFiles(
        project.metadata.name,
        id,
        project,
        userPath,
      );
      const record = await this.#o.index.createProject(
        newRecordOf(written.projectData, {
          userPath: written.userPath,
          workingCopy: written.appDataPath,
          now: (this.#o.now ?? (() => new Date()))(),
        }),
      );
      this.#o.listed(record);
      if (place.rememberFolder) this.#o.rememberFolder(record.path);
      this.pending = null;
      await this.#o.openProject(id, { markDirty: true });
    } catch (err) {
      console.error('[detx-import] conversion failed:', err);
      throw err;
    } finally {
      this.busy = false;
    }
  }
}
