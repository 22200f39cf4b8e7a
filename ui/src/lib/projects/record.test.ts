import { describe, expect, it } from 'vitest';
import type { SqlRow } from '$lib/bridge/sql';
import {
  dateOfColumn,
  fromHandoffRecord,
  recordFromRow,
  rowValuesOf,
  toHandoffRecord,
  type NewProjectRecord,
  type ProjectRecord,
} from './record';

/** A local row as migration 8 leaves it, written by the page. */
const LOCAL_ROW: SqlRow = {
  id: 'p1',
  name: 'Épisode 1',
  path: '/home/ines/Film.zezera',
  app_data_path: '$APPDATA/projects/Film_p1.zezera',
  last_opened: '2024-05-01T12:34:56.789Z',
  duration: '00:42:10',
  tracks_count: 3,
  video_path: '/home/ines/film.mp4',
  status: 'doublage',
  parent_id: null,
  type: 'br',
  is_cloud: 0,
  owner_id: null,
  cloud_version: null,
  last_synced_at: null,
  sync_role: null,
  mirror_account: null,
  workspace: null,
  member_count: null,
  created_at: '2024-04-01T08:00:00.000Z',
  updated_at: '2024-05-01T12:35:00.000Z',
};

const CLOUD_ROW: SqlRow = {
  ...LOCAL_ROW,
  is_cloud: 1,
  owner_id: 'u9',
  cloud_version: 12,
  last_synced_at: '2024-05-02T10:00:00.000Z',
  sync_role: 'editor',
};

describe('row to record', () => {
  it('maps a local row field by field, leaving absent what is null', () => {
    expect(recordFromRow(LOCAL_ROW)).toEqual({
      id: 'p1',
      name: 'Épisode 1',
      path: '/home/ines/Film.zezera',
      appDataPath: '$APPDATA/projects/Film_p1.zezera',
      lastOpened: new Date(Date.UTC(2024, 4, 1, 12, 34, 56, 789)),
      duration: '00:42:10',
      tracksCount: 3,
      videoPath: '/home/ines/film.mp4',
      status: 'doublage',
      kind: 'full',
      isCloud: false,
      createdAt: new Date(Date.UTC(2024, 3, 1, 8)),
      updatedAt: new Date(Date.UTC(2024, 4, 1, 12, 35)),
    });
  });

  it.each<[string, SqlRow, Partial<ProjectRecord>]>([
    [
      'cloud row with its fields',
      CLOUD_ROW,
      {
        isCloud: true,
        ownerId: 'u9',
        cloudVersion: 12,
        lastSyncedAt: '2024-05-02T10:00:00.000Z',
        syncRole: 'editor',
      },
    ],
    [
      'is_cloud true counts as cloud',
      { ...CLOUD_ROW, is_cloud: true, sync_role: 'viewer' },
      { isCloud: true, syncRole: 'viewer' },
    ],
    [
      'role "admin" of a cloud row is "owner"',
      { ...CLOUD_ROW, sync_role: 'admin' },
      { syncRole: 'owner' },
    ],
    ['no role without a value', { ...CLOUD_ROW, sync_role: null }, { syncRole: undefined }],
    [
      'same row not cloud: no role',
      { ...CLOUD_ROW, sync_role: 'admin', is_cloud: 0 },
      {
        isCloud: false,
        syncRole: undefined,
        ownerId: undefined,
        cloudVersion: undefined,
        lastSyncedAt: undefined,
      },
    ],
    [
      'cloud fields of the wrong type are dropped',
      { ...CLOUD_ROW, owner_id: 7, cloud_version: '12', last_synced_at: 3 },
      { ownerId: undefined, cloudVersion: undefined, lastSyncedAt: undefined },
    ],
    ['workspace "mix" is kept', { ...LOCAL_ROW, workspace: 'mix' }, { workspace: 'mix' }],
    ['workspace "foo" is dropped', { ...LOCAL_ROW, workspace: 'foo' }, { workspace: undefined }],
    ['member count kept when a number', { ...LOCAL_ROW, member_count: 4 }, { memberCount: 4 }],
    [
      'member count dropped otherwise',
      { ...LOCAL_ROW, member_count: '4' },
      { memberCount: undefined },
    ],
    ['kit type', { ...LOCAL_ROW, type: 'dubbing-kit' }, { kind: 'dubbing-kit' }],
    ['unknown type is a full project', { ...LOCAL_ROW, type: 'series' }, { kind: 'full' }],
    ['series from parent_id', { ...LOCAL_ROW, parent_id: 's1' }, { seriesId: 's1' }],
    ['mirror account kept', { ...LOCAL_ROW, mirror_account: 'acct' }, { mirrorAccount: 'acct' }],
    [
      'legacy row without working copy',
      {
        ...LOCAL_ROW,
        app_data_path: null,
        duration: null,
        video_path: null,
        tracks_count: null,
        status: null,
      },
      { appDataPath: null, duration: '', videoPath: '', tracksCount: 0, status: null },
    ],
  ])('%s', (_why, row, expected) => {
    const record = recordFromRow(row);
    for (const [key, value] of Object.entries(expected)) {
      if (value === undefined) expect(record).not.toHaveProperty(key);
      else expect(record).toHaveProperty(key, value);
    }
  });
});

describe('date columns', () => {
  it.each<[unknown, number]>([
    ['2024-05-01T12:34:56.789Z', Date.UTC(2024, 4, 1, 12, 34, 56, 789)],
    // CURRENT_TIMESTAMP of rows inserted without times: UTC, not local time.
    ['2024-05-01 12:34:56', Date.UTC(2024, 4, 1, 12, 34, 56)],
    ['2024-05-01T14:34:56+02:00', Date.UTC(2024, 4, 1, 12, 34, 56)],
    [1714566896000, 1714566896000],
  ])('%s', (value, time) => {
    expect(dateOfColumn(value).getTime()).toBe(time);
  });
});

describe('record to row', () => {
  const base: NewProjectRecord = {
    id: 'p2',
    name: 'Kit',
    path: '/k.zezera',
    lastOpened: new Date(Date.UTC(2024, 0, 2)),
    duration: '',
    tracksCount: 2,
    videoPath: '',
  };
  const now = new Date(Date.UTC(2024, 0, 3));

  it.each<[string, Partial<NewProjectRecord>, (string | number | null)[]]>([
    [
      'defaults: working copy = path, no status or series, type "br"',
      {},
      [
        'p2',
        'Kit',
        '/k.zezera',
        '/k.zezera',
        '2024-01-02T00:00:00.000Z',
        '',
        2,
        '',
        null,
        null,
        'br',
        '2024-01-03T00:00:00.000Z',
        '2024-01-03T00:00:00.000Z',
      ],
    ],
    [
      'a kit with everything',
      {
        appDataPath: '$APPDATA/projects/Kit_p2.zezera',
        status: 'termine',
        seriesId: 's1',
        kind: 'dubbing-kit',
      },
      [
        'p2',
        'Kit',
        '/k.zezera',
        '$APPDATA/projects/Kit_p2.zezera',
        '2024-01-02T00:00:00.000Z',
        '',
        2,
        '',
        'termine',
        's1',
        'dubbing-kit',
        '2024-01-03T00:00:00.000Z',
        '2024-01-03T00:00:00.000Z',
      ],
    ],
    ['a full project is stored as "br"', { kind: 'full' }, expect.arrayContaining(['br'])],
  ])('%s', (_why, changes, values) => {
    expect(rowValuesOf({ ...base, ...changes }, now)).toEqual(values);
  });
});

describe('start-up hand-off', () => {
  it('sends dates as ISO texts and gets the same record back', () => {
    const record = recordFromRow(CLOUD_ROW);
    const sent = JSON.parse(JSON.stringify(toHandoffRecord(record)));
    expect(sent.lastOpened).toBe('2024-05-01T12:34:56.789Z');
    expect(fromHandoffRecord(sent)).toEqual(record);
  });
});
