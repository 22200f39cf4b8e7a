import { errorText } from '$lib/bridge/errors';
import { logToNative } from '$lib/bridge/log';
import { save as nativeSaveDialog, type SaveDialogOptions } from '$lib/bridge/dialog';
import {
  createProject,
  loadProject,
  serializeProject,
  type AsyncMigrateOptions,
  type ZezeraProject,
} from '$lib/document';
import { ProjectBackups, type BackupEntry, type BackupSummary, type Logger } from './backups';
import { nativeFileSystem, type FileSystem } from './file-system';
import {
  ensureZezeraExtension,
  joinPath,
  sanitizeProjectFileName,
  workingCopyFileName,
} from './paths';

/** The preferences the project files follow, read when needed. */
export interface FilePreferences {
  backupRotationCount?: number;
  defaultProjectsDir?: string | null;
  newProjectsBoldByDefault?: boolean;
  defaultVolume?: number;
}

/** Folders the system names for the user. */
export interface SystemFolders {
  /** The documents folder, or null when the system gives none. */
  documents(): Promise<string | null>;
  home(): Promise<string>;
}

export interface ProjectFilesOptions {
  fs?: FileSystem;
  /** The app-data folder; the fs plug-in reads "$APPDATA" as that folder. */
  appDataDir?: string;
  preferences?: () => FilePreferences;
  /** The user name kept in the secret store, the author of new projects. */
  authorName?: () => Promise<string | null>;
  folders?: SystemFolders;
  saveDialog?: (options: SaveDialogOptions) => Promise<string | null>;
  log?: Logger;
  now?: () => Date;
}

/** Modification times, in milliseconds, of a project's two files; null when unknown. */
export interface RecoveryMeta {
  userMtime: number | null;
  backupMtime: number | null;
}

export interface CreatedProjectFiles {
  userPath: string;
  appDataPath: string;
  projectData: ZezeraProject;
}

export const PROJECT_FILE_FILTER = { name: 'Projet Zezera', extensions: ['zezera'] };

const READ_LEAD = 'Erreur lors de la lecture du fichier de projet : ';
const READ_UNKNOWN = 'Erreur inconnue lors de la lecture du fichier de projet';

function logInNative(level: 'warn' | 'error', message: string): void {
  logToNative(level, message, 'project-files').catch(() => console.warn(message));
}

function withMetadata(
  project: ZezeraProject,
  changes: Partial<ZezeraProject['metadata']>,
): ZezeraProject {
  return { ...project, metadata: { ...project.metadata, ...changes } };
}

/**
 * The one module that names, creates, reads and writes project files: the user's file, the
 * working copy in "projects/" under the app-data folder and the backups. Every write goes
 * through the file system's replace-whole write, so a failure never leaves half a document.
 * Write failures reject with their English lead (the caller adds its French one), load
 * failures with French texts.
 */
export class ProjectFiles {
  readonly fs: FileSystem;
  readonly backups: ProjectBackups;
  private readonly appDataDir: string;
  private readonly preferences: () => FilePreferences;
  private readonly authorName: () => Promise<string | null>;
  private readonly folders: SystemFolders | undefined;
  private readonly saveDialog: (options: SaveDialogOptions) => Promise<string | null>;
  readonly log: Logger;

  constructor(options: ProjectFilesOptions = {}) {
    this.fs = options.fs ?? nativeFileSystem;
    this.appDataDir = options.appDataDir ?? '$APPDATA';
    this.preferences = options.preferences ?? (() => ({}));
    this.authorName = options.authorName ?? (async () => null);
    this.folders = options.folders;
    this.saveDialog = options.saveDialog ?? nativeSaveDialog;
    this.log = options.log ?? logInNative;
    this.backups = new ProjectBackups({
      fs: this.fs,
      root: this.appDataDir,
      rotationCount: () => this.preferences().backupRotationCount,
      log: this.log,
      now: options.now ?? (() => new Date()),
    });
  }

  // Names and places

  get workingCopiesDir(): string {
    return joinPath(this.appDataDir, 'projects');
  }

  workingCopyPath(name: string, id: string): string {
    return joinPath(this.workingCopiesDir, workingCopyFileName(name, id));
  }

  /**
   * Where new user files go: the preference `defaultProjectsDir`, else the documents folder,
   * else the home folder's "Documents" when it exists, else the home folder.
   */
  async defaultProjectsFolder(): Promise<string> {
    const chosen = this.preferences().defaultProjectsDir;
    if (chosen) return chosen;
    if (!this.folders) throw new Error('Dossier des documents inconnu');
    const documents = await this.folders.documents();
    if (documents) return documents;
    const home = (await this.folders.home()).replace(/[/\\]+$/, '');
    const inHome = joinPath(home, 'Documents');
    return (await this.fs.exists(inHome).catch(() => false)) ? inHome : home;
  }

  async suggestProjectFilePath(name: string): Promise<string> {
    return joinPath(await this.defaultProjectsFolder(), sanitizeProjectFileName(name) + '.zezera');
  }

  /** The save dialog on project files; the chosen path with its extension, null if cancelled. */
  async chooseProjectFilePath(name: string, defaultPath?: string | null): Promise<string | null> {
    const start = defaultPath || (await this.suggestProjectFilePath(name));
    const chosen = await this.saveDialog({ filters: [PROJECT_FILE_FILTER], defaultPath: start });
    return chosen === null ? null : ensureZezeraExtension(chosen);
  }

  /** Asks where to save the document and writes it there; null when cancelled. */
  saveProjectWithDialog(
    project: ZezeraProject,
    defaultPath?: string | null,
  ): Promise<string | null> {
    return this.failingAs('Failed to save project with dialog', async () => {
      const start =
        defaultPath ||
        joinPath(await this.defaultProjectsFolder(), `${project.metadata.name}.zezera`);
      const chosen = await this.saveDialog({ filters: [PROJECT_FILE_FILTER], defaultPath: start });
      if (chosen === null) return null;
      const path = ensureZezeraExtension(chosen);
      await this.write(path, project);
      return path;
    });
  }

  // Existence and times; a failure counts as absent

  absolutePathExists(path: string): Promise<boolean> {
    return this.fs.exists(ensureZezeraExtension(path)).catch(() => false);
  }

  async videoFileExists(path: string): Promise<boolean> {
    return path !== '' && (await this.fs.exists(path).catch(() => false));
  }

  async getProjectFileMtime(path: string): Promise<number | null> {
    try {
      return (await this.fs.exists(path)) ? (await this.fs.stat(path)).mtimeMs : null;
    } catch {
      return null;
    }
  }

  async readBackupMeta(userPath: string, workingCopyPath: string): Promise<RecoveryMeta> {
    const [userMtime, backupMtime] = await Promise.all([
      this.getProjectFileMtime(userPath),
      this.getProjectFileMtime(workingCopyPath),
    ]);
    return { userMtime, backupMtime };
  }

  // Creating and writing

  /** A new document named `name` with the id `id`, written as its working copy. */
  createProjectFile(name: string, id: string): Promise<string> {
    return this.failingAs('Failed to create project file', async () => {
      const preferences = this.preferences();
      const project = createProject({
        name,
        author: await this.authorName(),
        boldByDefault: preferences.newProjectsBoldByDefault,
        defaultVolume: preferences.defaultVolume,
      });
      const path = this.workingCopyPath(name, id);
      await this.writeWorkingCopy(path, withMetadata(project, { id, appDataPath: path }));
      return path;
    });
  }

  createProjectFileFromData(name: string, id: string, project: ZezeraProject): Promise<string> {
    return this.failingAs('Failed to create project file from data', async () => {
      const path = this.workingCopyPath(name, id);
      await this.writeWorkingCopy(path, withMetadata(project, { appDataPath: path }));
      return path;
    });
  }

  /** Writes the working copy, then the user's file, both with the paths recorded inside. */
  createProjectFiles(
    name: string,
    id: string,
    project: ZezeraProject,
    userPath: string,
  ): Promise<CreatedProjectFiles> {
    return this.failingAs('Failed to create project files', async () => {
      const appDataPath = this.workingCopyPath(name, id);
      const lastSavePath = ensureZezeraExtension(userPath);
      const projectData = withMetadata(project, { id, appDataPath, lastSavePath });
      await this.writeWorkingCopy(appDataPath, projectData);
      try {
        await this.write(lastSavePath, projectData);
      } catch (err) {
        // A project that could not be created leaves nothing behind.
        await this.fs.remove(appDataPath).catch(() => {});
        throw err;
      }
      return { userPath: lastSavePath, appDataPath, projectData };
    });
  }

  saveProjectToAbsolutePath(path: string, project: ZezeraProject): Promise<void> {
    return this.failingAs('Failed to save project to path', () => this.write(path, project));
  }

  /** For a path chosen in a dialog. */
  saveProjectFile(path: string, project: ZezeraProject): Promise<void> {
    return this.failingAs('Failed to save project file', () => this.write(path, project));
  }

  // Reading

  /** Reads, checks and migrates a project file; rejects with the French reason. */
  async loadProjectFromFile(
    path: string,
    options: AsyncMigrateOptions = {},
  ): Promise<ZezeraProject> {
    try {
      if (!(await this.fs.exists(path))) {
        throw new Error(`Le fichier de projet n'existe pas : ${path}`);
      }
      return await loadProject(await this.fs.readText(path), { ...options, context: 'file' });
    } catch (err) {
      const reason = err instanceof Error ? err.message : errorText(err ?? '');
      throw new Error(reason ? READ_LEAD + reason : READ_UNKNOWN, { cause: err });
    }
  }

  /** Deletes the file when it exists; failures only logged. */
  async deleteProjectFile(path: string): Promise<void> {
    try {
      if (await this.fs.exists(path)) await this.fs.remove(path);
    } catch (err) {
      this.log('warn', `Suppression de ${path} impossible : ${errorText(err)}`);
    }
  }

  // Backups

  snapshotProject(projectId: string, project: ZezeraProject): Promise<void> {
    return this.backups.snapshot(projectId, project);
  }

  snapshotProjectOrThrow(projectId: string, project: ZezeraProject): Promise<string> {
    return this.backups.snapshotOrThrow(projectId, project);
  }

  snapshotProjectFromFile(projectId: string, path: string): Promise<void> {
    return this.backups.snapshotFromFile(projectId, path);
  }

  listSnapshots(projectId: string): Promise<BackupEntry[]> {
    return this.backups.list(projectId);
  }

  readSnapshotSummary(path: string): Promise<BackupSummary> {
    return this.backups.summary(path);
  }

  deleteAllSnapshots(projectId: string): Promise<void> {
    return this.backups.deleteAll(projectId);
  }

  // Helpers

  /** Serialises first: a document that may not be written (too new, bad adaptation) is not. */
  private async write(path: string, project: ZezeraProject): Promise<void> {
    await this.fs.writeText(path, serializeProject(project));
  }

  private async writeWorkingCopy(path: string, project: ZezeraProject): Promise<void> {
    await this.fs.mkdir(this.workingCopiesDir);
    await this.write(path, project);
  }

  /** Runs `work`; a failure is logged with its reason and rejects with `lead` alone. */
  private async failingAs<T>(lead: string, work: () => Promise<T>): Promise<T> {
    try {
      return await work();
    } catch (err) {
      this.log('error', `${lead}: ${errorText(err)}`);
      throw new Error(lead, { cause: err });
    }
  }
}
