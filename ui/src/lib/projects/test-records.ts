import type { ProjectRecord } from './record';

/** A listed project for tests: a local full project named after its id, opened at `at`. */
export function testRecord(
  id: string,
  at: Date,
  extra: Partial<ProjectRecord> = {},
): ProjectRecord {
  return {
    id,
    name: id,
    path: `/${id}.zezera`,
    appDataPath: null,
    lastOpened: at,
    duration: '',
    tracksCount: 1,
    videoPath: '',
    status: null,
    kind: 'full',
    isCloud: false,
    createdAt: at,
    updatedAt: at,
    ...extra,
  };
}
