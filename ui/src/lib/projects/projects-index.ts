import type { SqlValue } from '$lib/bridge/sql';
import {
  INSERT_COLUMNS,
  recordFromRow,
  rowValuesOf,
  type NewProjectRecord,
  type ProjectRecord,
  type SyncRole,
  type WorkspaceKey,
} from './record';
import type { SqlPort } from './sql-port';

/** Changes of `updateProject`; a key left out is not changed (null clears `status`). */
export interface ProjectChanges {
  name?: string;
  path?: string;
  appDataPath?: string;
  lastOpened?: Date;
  duration?: string;
  tracksCount?: number;
  videoPath?: string;
  status?: string | null;
  workspace?: WorkspaceKey;
}

export interface CloudLink {
  ownerId: string;
  version: number;
  role: SyncRole;
  mirrorAccount?: string | null;
}

export interface ProjectsIndexOptions {
  sql: SqlPort;
  /** Called with the id of a project whose row changed under the open-project cache. */
  dropCached?: (projectId: string) => void;
  now?: () => Date;
}

/** Column of each change, in the order the assignments are written. */
const CHANGE_COLUMNS: ReadonlyArray<readonly [keyof ProjectChanges, string]> = [
  ['name', 'name'],
  ['path', 'path'],
  ['appDataPath', 'app_data_path'],
  ['lastOpened', 'last_opened'],
  ['duration', 'duration'],
  ['tracksCount', 'tracks_count'],
  ['videoPath', 'video_path'],
  ['status', 'status'],
  ['workspace', 'workspace'],
];

const SELECT_ALL = 'SELECT * FROM projects ORDER BY last_opened DESC';
const SELECT_BY_ID = 'SELECT * FROM projects WHERE id = $1';
const SELECT_BY_PATH = 'SELECT * FROM projects WHERE path = $1 OR app_data_path = $1';
const SEARCH =
  'SELECT * FROM projects WHERE name LIKE $1 OR path LIKE $1 ORDER BY last_opened DESC';
const SELECT_CLOUD = 'SELECT * FROM projects WHERE is_cloud = 1 ORDER BY last_opened DESC';
const INSERT = `INSERT INTO projects (${INSERT_COLUMNS.join(', ')}) VALUES (${INSERT_COLUMNS.map(
  (_, at) => `$${at + 1}`,
).join(', ')})`;
const SET_SERIES = 'UPDATE projects SET parent_id = $1, updated_at = $2 WHERE id = $3';
const SET_MEMBER_COUNT = 'UPDATE projects SET member_count = $1 WHERE id = $2';
const DELETE = 'DELETE FROM projects WHERE id = $1';
const CLEAR_STATUS = 'UPDATE projects SET status = NULL, updated_at = $1 WHERE status = $2';
const MARK_CLOUD =
  'UPDATE projects SET is_cloud = 1, owner_id = $1, cloud_version = $2, sync_role = $3, last_synced_at = $4, mirror_account = $5 WHERE id = $6';
const SET_CLOUD_VERSION =
  'UPDATE projects SET cloud_version = $1, last_synced_at = $2 WHERE id = $3';
const CLEAR_CLOUD =
  'UPDATE projects SET is_cloud = 0, owner_id = NULL, cloud_version = NULL, sync_role = NULL, last_synced_at = NULL, mirror_account = NULL WHERE id = $1';

function bound(value: ProjectChanges[keyof ProjectChanges]): SqlValue {
  return value instanceof Date ? value.toISOString() : (value ?? null);
}

/**
 * The one client of the projects index (`projects` of "sqlite:projects.db"). Every value is
 * bound, never spliced into a statement. Database failures reject unchanged: the caller reports.
 */
export class ProjectsIndex {
  private readonly sql: SqlPort;
  private readonly dropCached: (projectId: string) => void;
  private readonly now: () => Date;

  constructor(options: ProjectsIndexOptions) {
    this.sql = options.sql;
    this.dropCached = options.dropCached ?? (() => {});
    this.now = options.now ?? (() => new Date());
  }

  private async records(query: string, values: SqlValue[] = []): Promise<ProjectRecord[]> {
    return (await this.sql.select(query, values)).map(recordFromRow);
  }

  private async first(query: string, values: SqlValue[]): Promise<ProjectRecord | null> {
    return (await this.records(query, values))[0] ?? null;
  }

  private stamp(): string {
    return this.now().toISOString();
  }

  /** Newest first. */
  getAllProjects(): Promise<ProjectRecord[]> {
    return this.records(SELECT_ALL);
  }

  getProjectById(id: string): Promise<ProjectRecord | null> {
    return this.first(SELECT_BY_ID, [id]);
  }

  /** The first row whose user file or working copy is `path`. */
  getProjectByPath(path: string): Promise<ProjectRecord | null> {
    return this.first(SELECT_BY_PATH, [path]);
  }

  /** Rows whose name or path contains `text`, newest first. */
  searchProjects(text: string): Promise<ProjectRecord[]> {
    return this.records(SEARCH, [`%${text}%`]);
  }

  getCloudProjects(): Promise<ProjectRecord[]> {
    return this.records(SELECT_CLOUD);
  }

  /** Inserts the row and answers it as stored. */
  async createProject(record: NewProjectRecord): Promise<ProjectRecord> {
    await this.sql.execute(INSERT, rowValuesOf(record, this.now()));
    const stored = await this.getProjectById(record.id);
    if (!stored) throw new Error('Failed to create project');
    return stored;
  }

  /** Applies the present changes and always moves `updated_at`; null when no row has the id. */
  async updateProject(id: string, changes: ProjectChanges): Promise<ProjectRecord | null> {
    const present = CHANGE_COLUMNS.filter(([key]) => changes[key] !== undefined);
    const values: SqlValue[] = present.map(([key]) => bound(changes[key]));
    const assignments = present.map(([, column], at) => `${column} = $${at + 1}`);
    values.push(this.stamp());
    assignments.push(`updated_at = $${values.length}`);
    values.push(id);
    await this.sql.execute(
      `UPDATE projects SET ${assignments.join(', ')} WHERE id = $${values.length}`,
      values,
    );
    return this.getProjectById(id);
  }

  updateLastOpened(id: string): Promise<ProjectRecord | null> {
    return this.updateProject(id, { lastOpened: this.now() });
  }

  async setProjectSeries(id: string, seriesId: string | null): Promise<void> {
    await this.sql.execute(SET_SERIES, [seriesId, this.stamp(), id]);
  }

  /** Leaves `updated_at` alone: a member count is not a change of the project. */
  async setMemberCount(id: string, count: number): Promise<void> {
    await this.sql.execute(SET_MEMBER_COUNT, [count, id]);
  }

  /** Whether a row went. */
  async deleteProject(id: string): Promise<boolean> {
    const { rowsAffected } = await this.sql.execute(DELETE, [id]);
    if (rowsAffected > 0) this.dropCached(id);
    return rowsAffected > 0;
  }

  /** Clears a status from every row that has it; answers how many rows changed. */
  async clearStatus(status: string): Promise<number> {
    return (await this.sql.execute(CLEAR_STATUS, [this.stamp(), status])).rowsAffected;
  }

  async markProjectCloud(id: string, link: CloudLink): Promise<void> {
    await this.sql.execute(MARK_CLOUD, [
      link.ownerId,
      link.version,
      link.role,
      this.stamp(),
      link.mirrorAccount ?? null,
      id,
    ]);
    this.dropCached(id);
  }

  async updateCloudVersion(id: string, version: number, syncedAt: string): Promise<void> {
    await this.sql.execute(SET_CLOUD_VERSION, [version, syncedAt, id]);
    this.dropCached(id);
  }

  async clearCloud(id: string): Promise<void> {
    await this.sql.execute(CLEAR_CLOUD, [id]);
    this.dropCached(id);
  }
}
