import type { ZezeraProject } from '$lib/document';
import { isRecord } from '$lib/document/records';
import type { RecoveryMeta } from '$lib/files';

/** How much later, in milliseconds, the working copy must be written to count as newer work. */
export const RECOVERY_MARGIN_MS = 2000;

/** The two files of a project when the working copy holds newer work than the user's file. */
export interface RecoveryCandidate {
  userPath: string;
  /** The working copy. */
  backupPath: string;
  userMtime: number;
  backupMtime: number;
}

/** Both times known and the working copy written more than 2 s after the user's file. */
export function workingCopyIsNewer(meta: RecoveryMeta): meta is {
  userMtime: number;
  backupMtime: number;
} {
  return (
    meta.userMtime !== null &&
    meta.backupMtime !== null &&
    meta.backupMtime - meta.userMtime > RECOVERY_MARGIN_MS
  );
}

/** JSON text of a value with object keys in sorted order, so key order does not count. */
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, inner: unknown) =>
    isRecord(inner)
      ? Object.fromEntries(
          Object.keys(inner)
            .sort()
            .map((key) => [key, inner[key]]),
        )
      : inner,
  );
}

/**
 * The document without what saving and registering stamp in it: the save time and the paths of
 * its files (the working copy made for a file from elsewhere records its own path, which that
 * file does not).
 */
function withoutSaveStamps(document: ZezeraProject): unknown {
  const {
    updatedAt: _updatedAt,
    lastSavePath: _lastSavePath,
    appDataPath: _appDataPath,
    ...metadata
  } = document.metadata;
  return { ...document, metadata };
}

/** The same work: equal once the save time and the paths recorded inside are left out. */
export function sameWork(a: ZezeraProject, b: ZezeraProject): boolean {
  return canonical(withoutSaveStamps(a)) === canonical(withoutSaveStamps(b));
}

const MINUTE_MS = 60_000;

/** "à l'instant", "il y a 12 min" or "il y a 3h 5min". */
export function relativeAge(thenMs: number, nowMs: number): string {
  const minutes = Math.floor(Math.max(0, nowMs - thenMs) / MINUTE_MS);
  if (minutes < 1) return "à l'instant";
  if (minutes < 60) return `il y a ${minutes} min`;
  return `il y a ${Math.floor(minutes / 60)}h ${minutes % 60}min`;
}

const DATE_FORMAT = new Intl.DateTimeFormat('fr-FR', {
  day: '2-digit',
  month: 'short',
  hour: '2-digit',
  minute: '2-digit',
});

/** Day, short month, hour and minute, the French way: "05 mars, 14:07". */
export function recoveryDate(ms: number): string {
  return DATE_FORMAT.format(new Date(ms));
}
