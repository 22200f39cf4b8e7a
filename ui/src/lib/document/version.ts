import { ProjectLoadError, ProjectVersionTooNewError, UNSUPPORTED_FORMAT_MESSAGE } from './errors';
import { isRecord } from './records';

/** Version of documents without adaptations, and of every new document. */
export const PROJECT_FILE_VERSION = '2.7.0';
/** Version of documents with an adaptation section. */
export const ADAPTATION_FILE_VERSION = '3.0.0';
/** The newest major version this build reads and writes. */
export const SUPPORTED_MAJOR_VERSION = 3;

/** The three numbers of a version text; a missing or non-numeric part is NaN. */
function versionParts(version: string): [number, number, number] {
  const parts = version.split('.');
  const part = (at: number) => (/^\d+$/.test(parts[at] ?? '') ? Number(parts[at]) : NaN);
  return [part(0), part(1), part(2)];
}

function storedVersion(document: unknown): unknown {
  return isRecord(document) && isRecord(document.metadata) ? document.metadata.version : undefined;
}

/** True when the document carries an adaptation section. */
export function hasAdaptation(document: unknown): boolean {
  return isRecord(document) && document.adaptation != null;
}

/**
 * Refuses a document whose `metadata.version` is a text with a major number above the
 * supported one; anything else passes (a missing or non-numeric major counts as 0 here).
 */
export function checkProjectVersion(document: unknown): void {
  const version = storedVersion(document);
  if (typeof version !== 'string') return;
  const major = versionParts(version)[0];
  if (major > SUPPORTED_MAJOR_VERSION) throw new ProjectVersionTooNewError(version);
}

/**
 * The version a document is migrated to and written with: its own when the major is 3, or
 * 2.x with x > 7 or 2.7.y with y > 0 and no adaptation; else "3.0.0" with an adaptation and
 * "2.7.0" without.
 */
export function effectiveVersion(document: unknown): string {
  const version = String(storedVersion(document) ?? '');
  const [major, minor, patch] = versionParts(version);
  if (Number.isNaN(major) || major > SUPPORTED_MAJOR_VERSION) {
    throw new ProjectLoadError('unsupported-version', UNSUPPORTED_FORMAT_MESSAGE);
  }
  const adapted = hasAdaptation(document);
  if (major === SUPPORTED_MAJOR_VERSION) return version;
  if (major === 2 && !adapted && (minor > 7 || (minor === 7 && patch > 0))) return version;
  return adapted ? ADAPTATION_FILE_VERSION : PROJECT_FILE_VERSION;
}
