import { invoke, listen } from '$lib/bridge';
import { isRecord } from '$lib/document/records';
import { fileNameOf, joinPath, type FileSystem, type ProjectFiles } from '$lib/files';
import { newRecordOf, type ProjectRecord, type ProjectsIndex } from '$lib/projects';
import type { ArchivedProject } from './archive-export';
import { ARCHIVE_EXTENSION } from './archive-names';

export type ArchivePhase = 'project' | 'video' | 'stems' | 'recordings' | 'extract' | 'done';

/** The archive operation in progress, for its overlay. */
export interface ArchiveState {
  active: boolean;
  op: 'export' | 'import';
  archiveName: string;
  phase: ArchivePhase;
  currentBytes: number;
  totalBytes: number;
  /** Grows at each success. */
  justCompleted: number;
  lastError: string | null;
}

export interface ImportResult {
  projectPath: string;
  videoPath?: string | null;
  stemsDir?: string | null;
  recordingsDir?: string | null;
}

export interface ArchivesOptions {
  fs: FileSystem;
  files: Pick<ProjectFiles, 'createProjectFileFromData' | 'loadProjectFromFile'>;
  index: Pick<ProjectsIndex, 'createProject'>;
  /** Where imports unpack: the preferred projects folder. */
  projectsFolder: () => Promise<string>;
  listed: (record: ProjectRecord) => void;
  openProject: (projectId: string) => Promise<unknown>;
  track: (event: string, properties: Record<string, unknown>) => void;
  newId?: () => string;
  now?: () => Date;
}

const ARCHIVE_SUFFIX = new RegExp(`\\.${ARCHIVE_EXTENSION}$`, 'i');

/** The files each kind of asset moves to after unpacking. */
function repointed(document: Record<string, unknown>, result: ImportResult): boolean {
  let changed = false;
  const move = (folder: string, path: string, fallback: string) => {
    changed = true;
    return joinPath(folder, fileNameOf(path) || fallback);
  };
  const audio = document.audio;
  if (result.stemsDir && isRecord(audio) && Array.isArray(audio.stems)) {
    for (const stem of audio.stems) {
      if (isRecord(stem) && stem.kind !== 'original' && typeof stem.filePath === 'string') {
        stem.filePath = move(result.stemsDir, stem.filePath, `${stem.id}.wav`);
      }
    }
  }
  const dubbing = document.dubbing;
  if (result.recordingsDir && isRecord(dubbing) && Array.isArray(dubbing.takes)) {
    for (const take of dubbing.takes) {
      if (isRecord(take) && typeof take.filePath === 'string' && take.filePath) {
        take.filePath = move(result.recordingsDir, take.filePath, `${take.id}.wav`);
      }
    }
  }
  return changed;
}

/** Project archives: the import of one archive into a new project, one operation at a time. */
export class Archives {
  state: ArchiveState = $state({
    active: false,
    op: 'import',
    archiveName: '',
    phase: 'extract',
    currentBytes: 0,
    totalBytes: 0,
    justCompleted: 0,
    lastError: null,
  });
  readonly #o: ArchivesOptions;

  constructor(options: ArchivesOptions) {
    this.#o = options;
  }

  #begin(op: ArchiveState['op'], archivePath: string): void {
    Object.assign(this.state, {
      active: true,
      op,
      archiveName: fileNameOf(archivePath),
      phase: op === 'import' ? 'extract' : 'project',
      currentBytes: 0,
      totalBytes: 0,
      lastError: null,
    });
  }

  #end(error: string | null): void {
    this.state.active = false;
    this.state.lastError = error;
    if (error === null) this.state.justCompleted++;
  }

  dismissError(): void {
    this.state.lastError = null;
  }

  async #followProgress(): Promise<() => void> {
    return listen<{ phase: ArchivePhase; currentBytes: number; totalBytes: number }>(
      'project-archive:progress',
      ({ payload }) => Object.assign(this.state, payload),
    );
  }

  /** A free folder named after the archive in the projects folder: "name", "name_2"… */
  async #destination(archivePath: string): Promise<string> {
    const folder = await this.#o.projectsFolder();
    const base = fileNameOf(archivePath).replace(ARCHIVE_SUFFIX, '');
    let destination = joinPath(folder, base);
    for (let n = 2; await this.#o.fs.exists(destination); n++) {
      destination = joinPath(folder, `${base}_${n}`);
    }
    await this.#o.fs.mkdir(destination);
    return destination;
  }

  /**
   * Runs one archive operation with its progress; a failure is logged with `failure`, kept for
   * the overlay and passed on.
   */
  async #run<T>(
    op: ArchiveState['op'],
    archivePath: string,
    failure: string,
    work: () => Promise<T>,
  ): Promise<T> {
    this.#begin(op, archivePath);
    const stop = await this.#followProgress();
    try {
      const result = await work();
      this.#end(null);
      return result;
    } catch (err) {
      console.error(failure, err);
      this.#end(err instanceof Error ? err.message : String(err));
      throw err;
    } finally {
      stop();
    }
  }

  /** Unpacks the archive into a new project, registers it and opens it. Ignored while busy. */
  async importArchive(archivePath: string, source: string): Promise<void> {
    if (this.state.active) return;
    const { record, withVideo } = await this.#run(
      'import',
      archivePath,
      'Échec import archive:',
      async () => {
        const projectId = (this.#o.newId ?? (() => crypto.randomUUID()))();
        const destDir = await this.#destination(archivePath);
        const result = await invoke<ImportResult>('import_project_archive', {
          archivePath,
          destDir,
          projectId,
        });
        return { record: await this.#register(result, projectId), withVideo: !!result.videoPath };
      },
    );
    this.#o.track('project.imported_archive', { source, withVideo });
    this.#o.listed(record);
    await this.#o.openProject(record.id);
  }

  /** Rewrites the unpacked document as a project of its own and adds its row. */
  async #register(result: ImportResult, projectId: string): Promise<ProjectRecord> {
    const { fs } = this.#o;
    const document: Record<string, unknown> = JSON.parse(await fs.readText(result.projectPath));
    if (result.stemsDir || result.recordingsDir) {
      if (repointed(document, result)) {
        await fs
          .writeText(result.projectPath, JSON.stringify(document, null, 2))
          .catch((err) => console.error('[project-archive] failed to rewrite asset paths:', err));
      }
    }
    const metadata = isRecord(document.metadata) ? { ...document.metadata } : {};
    delete metadata.appDataPath;
    document.metadata = { ...metadata, id: projectId, lastSavePath: result.projectPath };
    const video: Record<string, unknown> = isRecord(document.video)
      ? { ...document.video }
      : { currentTime: 0, isPlaying: false, isMuted: false, volume: 1, playbackSpeed: 1 };
    delete video.proxy;
    if (result.videoPath) {
      const old: Record<string, unknown> = isRecord(video.source) ? video.source : {};
      video.source = {
        path: result.videoPath,
        filename: fileNameOf(result.videoPath),
        duration: old.duration ?? 0,
        fps: old.fps ?? 25,
        dimensions: old.dimensions ?? { width: 0, height: 0 },
      };
    }
    document.video = video;
    await fs.writeText(result.projectPath, JSON.stringify(document, null, 2));
    const project = await this.#o.files.loadProjectFromFile(result.projectPath);
    const workingCopy = await this.#o.files.createProjectFileFromData(
      project.metadata.name,
      projectId,
      project,
    );
    return this.#o.index.createProject(
      newRecordOf(project, {
        userPath: result.projectPath,
        workingCopy,
        now: (this.#o.now ?? (() => new Date()))(),
      }),
    );
  }

  /** Writes one project's archive; rejects with the native message. */
  exportArchive(
    project: Pick<ArchivedProject, 'id' | 'path' | 'videoPath'>,
    archivePath: string,
  ): Promise<void> {
    return this.#run('export', archivePath, 'Échec export archive:', async () => {
      await invoke('export_project_archive', {
        projectId: project.id,
        projectPath: project.path,
        videoPath: project.videoPath || null,
        archivePath,
      });
    });
  }
}
