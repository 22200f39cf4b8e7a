import type { SqlRow } from '$lib/bridge/sql';
import type { ZezeraProject } from '$lib/document';

/** A full project or a received dubbing kit (which opens in the dubbing workspace only). */
export type ProjectKind = 'full' | 'dubbing-kit';

/** The workspace a project was last used in, as stored in the index. */
export type WorkspaceKey = 'br' | 'dubbing' | 'mix';

export type SyncRole = 'owner' | 'editor' | 'viewer';

/** One row of the projects index as the page works with it. */
export interface ProjectRecord {
  id: string;
  name: string;
  /** The user's file; for cloud projects, the working copy. */
  path: string;
  /** The working copy under the app-data folder; null on rows that never recorded one. */
  appDataPath: string | null;
  lastOpened: Date;
  /** Display text, may be empty. */
  duration: string;
  tracksCount: number;
  /** May be empty. */
  videoPath: string;
  status: string | null;
  seriesId?: string;
  kind: ProjectKind;
  workspace?: WorkspaceKey;
  memberCount?: number;
  isCloud: boolean;
  ownerId?: string;
  cloudVersion?: number;
  lastSyncedAt?: string;
  syncRole?: SyncRole;
  mirrorAccount?: string;
  createdAt: Date;
  updatedAt: Date;
}

/** What a new row is made of; the index sets its creation and change times. */
export interface NewProjectRecord {
  id: string;
  name: string;
  path: string;
  /** The path itself when absent. */
  appDataPath?: string | null;
  lastOpened: Date;
  duration: string;
  tracksCount: number;
  videoPath: string;
  status?: string | null;
  seriesId?: string | null;
  kind?: ProjectKind;
}

const WORKSPACE_KEYS: readonly string[] = ['br', 'dubbing', 'mix'] satisfies WorkspaceKey[];

export function isWorkspaceKey(value: unknown): value is WorkspaceKey {
  return typeof value === 'string' && WORKSPACE_KEYS.includes(value);
}

/** The `type` column of a kind: only kits are marked, everything else is a full project. */
export function typeOfKind(kind: ProjectKind | undefined): string {
  return kind === 'dubbing-kit' ? 'dubbing-kit' : 'br';
}

// Rows created without times get SQLite's CURRENT_TIMESTAMP text, which is UTC without a zone;
// read as is, JavaScript would take it for local time.
const SQLITE_TIMESTAMP = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}(?:\.\d+)?)$/;

/** A date column: ISO 8601 text as the page writes it, or SQLite's own UTC form. */
export function dateOfColumn(value: unknown): Date {
  if (typeof value === 'number') return new Date(value);
  const text = String(value ?? '');
  const sqlite = SQLITE_TIMESTAMP.exec(text);
  return new Date(sqlite ? `${sqlite[1]}T${sqlite[2]}Z` : text);
}

function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

function presentText(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function presentNumber(value: unknown): number | undefined {
  return typeof value === 'number' ? value : undefined;
}

function roleOf(value: unknown): SyncRole | undefined {
  if (value === null || value === undefined) return undefined;
  return value === 'editor' || value === 'viewer' ? value : 'owner';
}

/** Keeps only the keys whose value is defined, so absent fields stay absent. */
function withoutAbsent<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined)) as T;
}

function cloudFields(row: SqlRow): Partial<ProjectRecord> {
  return {
    ownerId: presentText(row.owner_id),
    cloudVersion: presentNumber(row.cloud_version),
    lastSyncedAt: presentText(row.last_synced_at),
    syncRole: roleOf(row.sync_role),
  };
}

/** A row of `projects` as a record. */
export function recordFromRow(row: SqlRow): ProjectRecord {
  const isCloud = row.is_cloud === 1 || row.is_cloud === true;
  return withoutAbsent<ProjectRecord>({
    id: String(row.id),
    name: textOr(row.name, ''),
    path: textOr(row.path, ''),
    appDataPath: presentText(row.app_data_path) ?? null,
    lastOpened: dateOfColumn(row.last_opened),
    duration: textOr(row.duration, ''),
    tracksCount: presentNumber(row.tracks_count) ?? 0,
    videoPath: textOr(row.video_path, ''),
    status: presentText(row.status) ?? null,
    seriesId: presentText(row.parent_id),
    kind: row.type === 'dubbing-kit' ? 'dubbing-kit' : 'full',
    workspace: isWorkspaceKey(row.workspace) ? row.workspace : undefined,
    memberCount: presentNumber(row.member_count),
    isCloud,
    ...(isCloud ? cloudFields(row) : {}),
    mirrorAccount: presentText(row.mirror_account),
    createdAt: dateOfColumn(row.created_at),
    updatedAt: dateOfColumn(row.updated_at),
  });
}

/** The columns of `INSERT`, in the order of its values. */
export const INSERT_COLUMNS = [
  'id',
  'name',
  'path',
  'app_data_path',
  'last_opened',
  'duration',
  'tracks_count',
  'video_path',
  'status',
  'parent_id',
  'type',
  'created_at',
  'updated_at',
] as const;

/** The values of a new row, in the order of `INSERT_COLUMNS`; `now` is the creation time. */
export function rowValuesOf(record: NewProjectRecord, now: Date): (string | number | null)[] {
  const stamp = now.toISOString();
  return [
    record.id,
    record.name,
    record.path,
    record.appDataPath ?? record.path,
    record.lastOpened.toISOString(),
    record.duration,
    record.tracksCount,
    record.videoPath,
    record.status ?? null,
    record.seriesId ?? null,
    typeOfKind(record.kind),
    stamp,
    stamp,
  ];
}

/** A record as the start-up window hands it over: its three dates as ISO texts. */
export type HandoffProjectRecord = Omit<ProjectRecord, 'lastOpened' | 'createdAt' | 'updatedAt'> & {
  lastOpened: string;
  createdAt: string;
  updatedAt: string;
};

export function toHandoffRecord(record: ProjectRecord): HandoffProjectRecord {
  return {
    ...record,
    lastOpened: record.lastOpened.toISOString(),
    createdAt: record.createdAt.toISOString(),
    updatedAt: record.updatedAt.toISOString(),
  };
}

export function fromHandoffRecord(record: HandoffProjectRecord): ProjectRecord {
  return {
    ...record,
    lastOpened: new Date(record.lastOpened),
    createdAt: new Date(record.createdAt),
    updatedAt: new Date(record.updatedAt),
  };
}

/** The row of a project file registered from its document: opened now, no duration yet. */
export function newRecordOf(
  document: ZezeraProject,
  place: { userPath: string; workingCopy: string; now: Date },
): NewProjectRecord {
  return {
    id: document.metadata.id,
    name: document.metadata.name,
    path: place.userPath,
    appDataPath: place.workingCopy,
    lastOpened: place.now,
    duration: '',
    tracksCount: document.timeline.tracks.length,
    videoPath: document.video.source?.path ?? '',
    status: document.metadata.status,
    seriesId: document.metadata.seriesId ?? null,
    kind: document.metadata.kind === 'dubbing-kit' ? 'dubbing-kit' : 'full',
  };
}
