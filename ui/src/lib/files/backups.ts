import { errorText } from '$lib/bridge/errors';
import { serializeProject, type ZezeraProject } from '$lib/document';
import { isRecord } from '$lib/document/records';
import type { FileSystem } from './file-system';
import { backupFileName, backupTimeOf, checkProjectId, fileNameOf, joinPath } from './paths';

export type LogLevel = 'warn' | 'error';
export type Logger = (level: LogLevel, message: string) => void;

export interface BackupEntry {
  path: string;
  timestamp: Date;
  sizeBytes: number;
}

export interface BackupSummary {
  timestamp: Date;
  /** "(sans nom)" when the document has none; empty when the file is corrupted. */
  projectName: string;
  nbCues: number;
  nbRoles: number;
  /** `timeline.totalDuration`, 0 when missing. */
  durationSec: number;
  sizeBytes: number;
  /** The file does not parse: the name is empty and the counts 0. */
  corrupted: boolean;
}

export const DEFAULT_BACKUP_ROTATION = 3;
const MAX_BACKUP_ROTATION = 10;
const UNNAMED = '(sans nom)';

/** The preference `backupRotationCount` as a number of backups kept: 1 to 10, 3 by default. */
export function backupRotation(count: unknown): number {
  if (typeof count !== 'number' || !Number.isFinite(count)) return DEFAULT_BACKUP_ROTATION;
  return Math.min(MAX_BACKUP_ROTATION, Math.max(1, Math.round(count)));
}

export interface ProjectBackupsOptions {
  fs: FileSystem;
  /** The folder that holds "backups" (the app-data folder). */
  root: string;
  /** The preference `backupRotationCount`, read at every backup. */
  rotationCount: () => unknown;
  log: Logger;
  now: () => Date;
}

interface Named {
  path: string;
  timestamp: Date;
}

function lengthOf(value: unknown): number {
  return Array.isArray(value) ? value.length : 0;
}

function summaryOf(document: unknown): Omit<BackupSummary, 'timestamp' | 'sizeBytes'> {
  if (!isRecord(document)) throw new Error('document invalide');
  const { metadata, phrases, roles, timeline } = document;
  const name = (metadata as { name?: unknown } | undefined)?.name;
  const duration = (timeline as { totalDuration?: unknown } | undefined)?.totalDuration;
  return {
    projectName: typeof name === 'string' && name ? name : UNNAMED,
    nbCues: lengthOf(phrases),
    nbRoles: lengthOf(roles),
    durationSec: typeof duration === 'number' ? duration : 0,
    corrupted: false,
  };
}

const CORRUPTED = { projectName: '', nbCues: 0, nbRoles: 0, durationSec: 0, corrupted: true };

/**
 * The automatic backups of each project, in "backups/<project id>/" under the app-data folder,
 * named by save time and a counter that goes up with every backup of this page. After each
 * backup only the newest `backupRotationCount` of the project are kept.
 */
export class ProjectBackups {
  private counter = 0;

  constructor(private readonly options: ProjectBackupsOptions) {}

  /** The backup folder of a project. */
  folder(projectId: string): string {
    checkProjectId(projectId);
    return joinPath(joinPath(this.options.root, 'backups'), projectId);
  }

  /** Writes a backup of the document; rejects when it could not be written. */
  snapshotOrThrow(projectId: string, document: ZezeraProject): Promise<string> {
    return this.write(projectId, () => serializeProject(document));
  }

  /** As `snapshotOrThrow`, a failure only logged. */
  async snapshot(projectId: string, document: ZezeraProject): Promise<void> {
    await this.snapshotOrThrow(projectId, document).catch((err) =>
      this.options.log('warn', `Sauvegarde automatique impossible : ${errorText(err)}`),
    );
  }

  /**
   * Backs up a project file as it is on disk (not migrated) when it exists and parses; a file
   * that does not parse is not backed up. Failures are only logged.
   */
  async snapshotFromFile(projectId: string, path: string): Promise<void> {
    const { fs, log } = this.options;
    try {
      if (!(await fs.exists(path))) return;
      const text = await fs.readText(path);
      JSON.parse(text);
      await this.write(projectId, () => text);
    } catch (err) {
      log('warn', `Sauvegarde du fichier ${path} impossible : ${errorText(err)}`);
    }
  }

  /** Backups of the project, newest first; empty when there are none or they cannot be read. */
  async list(projectId: string): Promise<BackupEntry[]> {
    try {
      const named = await this.named(projectId);
      return await Promise.all(
        named.map(async ({ path, timestamp }) => ({
          path,
          timestamp,
          sizeBytes: (await this.options.fs.stat(path)).size,
        })),
      );
    } catch {
      return [];
    }
  }

  async summary(path: string): Promise<BackupSummary> {
    const { fs } = this.options;
    const info = await fs.stat(path).catch(() => null);
    const timestamp = backupTimeOf(fileNameOf(path)) ?? new Date(info?.mtimeMs ?? 0);
    const sizeBytes = info?.size ?? 0;
    try {
      return { timestamp, sizeBytes, ...summaryOf(JSON.parse(await fs.readText(path))) };
    } catch {
      return { timestamp, sizeBytes, ...CORRUPTED };
    }
  }

  /** Deletes every file of the project's backup folder, then the folder; failures only logged. */
  async deleteAll(projectId: string): Promise<void> {
    const { fs, log } = this.options;
    try {
      const folder = this.folder(projectId);
      if (!(await fs.exists(folder))) return;
      for (const entry of await fs.readDir(folder)) {
        if (entry.isFile) await this.removeLogged(joinPath(folder, entry.name));
      }
      await fs.remove(folder);
    } catch (err) {
      log('warn', `Suppression des sauvegardes de ${projectId} impossible : ${errorText(err)}`);
    }
  }

  private async write(projectId: string, text: () => string): Promise<string> {
    const { fs, now } = this.options;
    const folder = this.folder(projectId);
    const contents = text();
    await fs.mkdir(folder);
    const path = joinPath(folder, backupFileName(now(), ++this.counter));
    await fs.writeText(path, contents);
    await this.prune(projectId);
    return path;
  }

  /** The project's backup files, newest first by the time in their names (ties: folder order). */
  private async named(projectId: string): Promise<Named[]> {
    const folder = this.folder(projectId);
    const named: Named[] = [];
    for (const entry of await this.options.fs.readDir(folder)) {
      const timestamp = entry.isFile ? backupTimeOf(entry.name) : null;
      if (timestamp) named.push({ path: joinPath(folder, entry.name), timestamp });
    }
    return named.sort((a, b) => b.timestamp.getTime() - a.timestamp.getTime());
  }

  /** Keeps the newest backups; a failure is logged and leaves the new backup in place. */
  private async prune(projectId: string): Promise<void> {
    try {
      const keep = backupRotation(this.options.rotationCount());
      const beyond = (await this.named(projectId)).slice(keep);
      for (const { path } of beyond) await this.removeLogged(path);
    } catch (err) {
      this.options.log('warn', `Rotation des sauvegardes impossible : ${errorText(err)}`);
    }
  }

  private async removeLogged(path: string): Promise<void> {
    await this.options.fs
      .remove(path)
      .catch((err) =>
        this.options.log('warn', `Suppression de ${path} impossible : ${errorText(err)}`),
      );
  }
}
