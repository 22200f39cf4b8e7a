import { errorText, invoke } from '$lib/bridge';
import type { ZezeraProject } from '$lib/document';
import { isRecord } from '$lib/document/records';
import type { ProjectsIndex } from '$lib/projects/projects-index';
import { patchListedProject, removeListedProject } from '$lib/projects/project-list.svelte';
import type { ProjectRecord, SyncRole } from '$lib/projects/record';
import { fileNameOf, joinPath, duplicateCandidates, TOO_MANY_COPIES } from './paths';
import type { ProjectFiles } from './project-files';

export const EMPTY_NAME = 'Le nom du projet ne peut pas être vide.';
export const MISSING_METADATA = 'Fichier de projet invalide (metadata manquant).';
export const CLOUD_RENAME_FAILED =
  "Le projet a été renommé sur cet appareil, mais le nouveau nom n'a pas pu être envoyé au cloud. Il sera rétabli au prochain rafraîchissement : réessayez une fois reconnecté.";

export const leaveFailed = (name: string): string =>
  `Impossible de quitter « ${name} » pour le moment : vérifiez votre connexion et réessayez.`;

/** Where the native side copied a duplicated project's media. */
export interface DuplicateAssetsResult {
  stemsDir: string;
  clipsDir: string;
  recordingsDir: string;
}

/** What the project operations need of the cloud synchronisation. */
export interface CloudProjects {
  /** The user's role on the project when the synchronisation state knows it as a cloud one. */
  cloudRole(projectId: string): SyncRole | null;
  pushName(projectId: string, name: string): Promise<void>;
  leave(projectId: string): Promise<void>;
  deleteCopy(projectId: string): Promise<void>;
}

export interface DuplicateRequest {
  source: ZezeraProject;
  sourcePath: string;
  sourceId: string;
  /** Where the user asked for it, for the analytics event. */
  origin: string;
  sourceSeriesId?: string | null;
}

export interface DuplicateResult {
  record: ProjectRecord;
  /** False when the media could not be copied and the copy uses the source's files. */
  withAssets: boolean;
}

export interface ProjectOperationsOptions {
  files: ProjectFiles;
  index: ProjectsIndex;
  /** Drops the project from the open-project cache. */
  dropCached?: (projectId: string) => void;
  cloud?: CloudProjects;
  track?: (event: string, properties: Record<string, unknown>) => void;
  newId?: () => string;
  now?: () => Date;
}

/** Native clean-ups of a deleted project, each with `projectId`. */
const MEDIA_CLEANUPS = [
  'delete_thumbnail',
  'delete_waveform_cache',
  'delete_project_clips',
  'delete_recordings_dir',
];

/** The copy's media moved to the folders of the same names in the new project's folders. */
export function repointMedia(project: ZezeraProject, to: DuplicateAssetsResult): ZezeraProject {
  const moved = (folder: string, path: string) => joinPath(folder, fileNameOf(path));
  const source = project.video.source;
  return {
    ...project,
    audio: {
      ...project.audio,
      stems: project.audio.stems.map((stem) =>
        stem.kind !== 'original' && stem.filePath
          ? { ...stem, filePath: moved(to.stemsDir, stem.filePath) }
          : stem,
      ),
    },
    video:
      source?.clip && source.path
        ? { ...project.video, source: { ...source, path: moved(to.clipsDir, source.path) } }
        : project.video,
    ...(project.dubbing && {
      dubbing: {
        ...project.dubbing,
        takes: project.dubbing.takes.map((take) =>
          take.filePath ? { ...take, filePath: moved(to.recordingsDir, take.filePath) } : take,
        ),
      },
    }),
  };
}

/** A deep copy of the source as a new project: new id and name, no file paths of its own. */
function copyOf(
  source: ZezeraProject,
  id: string,
  name: string,
  seriesId?: string | null,
): ZezeraProject {
  const copy = structuredClone(source);
  const {
    appDataPath: _appDataPath,
    lastSavePath: _lastSavePath,
    seriesId: _seriesId,
    ...metadata
  } = copy.metadata;
  return { ...copy, metadata: { ...metadata, id, name, ...(seriesId ? { seriesId } : {}) } };
}

/**
 * The library's operations on whole projects: duplicate, rename, set status and delete. They keep
 * the files, the projects index and the shared project list in step.
 */
export class ProjectOperations {
  private readonly files: ProjectFiles;
  private readonly index: ProjectsIndex;
  private readonly dropCached: (projectId: string) => void;
  private readonly cloud: CloudProjects | undefined;
  private readonly track: (event: string, properties: Record<string, unknown>) => void;
  private readonly newId: () => string;
  private readonly now: () => Date;

  constructor(options: ProjectOperationsOptions) {
    this.files = options.files;
    this.index = options.index;
    this.dropCached = options.dropCached ?? (() => {});
    this.cloud = options.cloud;
    this.track = options.track ?? (() => {});
    this.newId = options.newId ?? (() => crypto.randomUUID());
    this.now = options.now ?? (() => new Date());
  }

  /** Copies the project beside its user file, with its media when the native side can. */
  async duplicate(request: DuplicateRequest): Promise<DuplicateResult> {
    const id = this.newId();
    const name = `${request.source.metadata.name} (copie)`;
    const copy = copyOf(request.source, id, name, request.sourceSeriesId);
    const userPath = await this.freeCopyPath(request.sourcePath);
    const assets = await invoke<DuplicateAssetsResult>('duplicate_project_assets', {
      oldProjectId: request.sourceId,
      newProjectId: id,
    }).catch((err) => {
      this.files.log('warn', `[duplicateProject] asset copy failed: ${errorText(err)}`);
      return null;
    });
    const project = assets ? repointMedia(copy, assets) : copy;
    const created = await this.files.createProjectFiles(name, id, project, userPath);
    const record = await this.index.createProject({
      id,
      name,
      path: created.userPath,
      appDataPath: created.appDataPath,
      lastOpened: this.now(),
      duration: '',
      tracksCount: project.timeline.tracks.length,
      videoPath: project.video.source?.path ?? '',
      status: project.metadata.status,
      seriesId: request.sourceSeriesId ?? null,
      kind: project.metadata.kind === 'dubbing-kit' ? 'dubbing-kit' : 'full',
    });
    this.track('project.duplicated', { source: request.origin, withAssets: assets !== null });
    return { record, withAssets: assets !== null };
  }

  /** Renames the project in its files, the index and the list, then in the cloud copy. */
  async rename(row: ProjectRecord, newName: string): Promise<void> {
    const name = newName.trim();
    if (!name) throw new Error(EMPTY_NAME);
    await this.setMetadata(row, 'name', name);
    if (!this.isCloudProject(row)) return;
    try {
      if (!this.cloud) throw new Error('synchronisation cloud indisponible');
      await this.cloud.pushName(row.id, name);
    } catch (err) {
      throw new Error(CLOUD_RENAME_FAILED, { cause: err });
    }
  }

  /** The name the project took elsewhere (in its room): in its files, the index and the list. */
  takeName(row: ProjectRecord, name: string): Promise<void> {
    return this.setMetadata(row, 'name', name);
  }

  setStatus(row: ProjectRecord, status: string): Promise<void> {
    return this.setMetadata(row, 'status', status);
  }

  /**
   * Removes the project from the list, the cloud (unless skipped), the app-data folder, the
   * index and the native caches. The user's own file stays.
   */
  async deleteCompletely(row: ProjectRecord, skipCloud = false): Promise<void> {
    removeListedProject(row.id);
    if (!skipCloud) await this.leaveOrDeleteCloudCopy(row);
    await Promise.all([this.deleteLocal(row), this.deleteNativeMedia(row.id)]);
  }

  /**
   * Leaves a project shared with the user: on the service first (a failure stops everything,
   * with its text), then the local clean-up of a complete delete. False when that clean-up failed.
   */
  async leaveShared(row: ProjectRecord): Promise<boolean> {
    try {
      if (!this.cloud) throw new Error('synchronisation cloud indisponible');
      await this.cloud.leave(row.id);
    } catch (err) {
      this.files.log('warn', `Projet partagé non quitté : ${errorText(err)}`);
      throw new Error(leaveFailed(row.name), { cause: err });
    }
    try {
      await this.deleteCompletely(row, true);
      return true;
    } catch (err) {
      this.files.log('warn', `Nettoyage local incomplet : ${errorText(err)}`);
      return false;
    }
  }

  private async freeCopyPath(sourcePath: string): Promise<string> {
    for (const candidate of duplicateCandidates(sourcePath)) {
      if (!(await this.files.fs.exists(candidate))) return candidate;
    }
    throw new Error(TOO_MANY_COPIES);
  }

  /** Sets one metadata field in the user's file, then the working copy, the index and the list. */
  private async setMetadata(
    row: ProjectRecord,
    field: 'name' | 'status',
    value: string,
  ): Promise<void> {
    await this.setInFile(row.path, field, value);
    if (row.appDataPath && row.appDataPath !== row.path) {
      await this.setInFile(row.appDataPath, field, value).catch((err) =>
        this.files.log('warn', `Copie de travail non mise à jour : ${errorText(err)}`),
      );
    }
    await this.index.updateProject(row.id, { [field]: value });
    this.dropCached(row.id);
    patchListedProject(row.id, { [field]: value });
  }

  /** Changes the file as it is, without migrating it. */
  private async setInFile(path: string, field: string, value: string): Promise<void> {
    const { fs } = this.files;
    const document: unknown = JSON.parse(await fs.readText(path));
    if (!isRecord(document) || !isRecord(document.metadata)) {
      throw new Error(MISSING_METADATA);
    }
    const changed = { ...document, metadata: { ...document.metadata, [field]: value } };
    await fs.writeText(path, JSON.stringify(changed, null, 2));
  }

  private isCloudProject(row: ProjectRecord): boolean {
    return row.isCloud || this.cloud?.cloudRole(row.id) != null;
  }

  /** An editor or viewer leaves the cloud project; its owner deletes it. Failures ignored. */
  private async leaveOrDeleteCloudCopy(row: ProjectRecord): Promise<void> {
    if (!this.cloud || !this.isCloudProject(row)) return;
    const role = row.syncRole ?? this.cloud.cloudRole(row.id);
    try {
      if (role === 'editor' || role === 'viewer') {
        await this.cloud.leave(row.id);
      } else {
        await this.cloud.deleteCopy(row.id);
        await this.index.clearCloud(row.id);
      }
    } catch (err) {
      this.files.log('warn', `Projet cloud non supprimé : ${errorText(err)}`);
    }
  }

  /**
   * The working copy, the backups and the row. A row whose working copy is recorded as the user's
   * own file (rows made without one take the user's path) keeps that file; a cloud project's path
   * is the working copy itself.
   */
  private async deleteLocal(row: ProjectRecord): Promise<void> {
    const workingCopy = row.appDataPath;
    if (workingCopy && (workingCopy !== row.path || row.isCloud)) {
      await this.files.deleteProjectFile(workingCopy);
    }
    await this.files.deleteAllSnapshots(row.id);
    await this.index.deleteProject(row.id);
  }

  private async deleteNativeMedia(projectId: string): Promise<void> {
    await Promise.all(
      MEDIA_CLEANUPS.map((command) =>
        invoke(command, { projectId }).catch((err) =>
          this.files.log('warn', `${command} : ${errorText(err)}`),
        ),
      ),
    );
  }
}
