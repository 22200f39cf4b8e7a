import { joinPath } from '$lib/files';
import { frenchNumber } from '$lib/format/numbers';

export const ARCHIVE_EXTENSION = 'zezerapkg';

export const ARCHIVE_FILTER = {
  name: 'Archive de projet Velmiran',
  extensions: [ARCHIVE_EXTENSION],
};

/**
 * The archive file name proposed for one project: its trimmed name keeping letters, digits,
 * "_", spaces and hyphens, spaces as "_"; "projet" when nothing is left.
 */
export function proposedArchiveName(name: string): string {
  const kept = name
    .trim()
    .replace(/[^\p{L}\p{N}_\s-]/gu, '')
    .replace(/\s/g, '_');
  return `${kept || 'projet'}.${ARCHIVE_EXTENSION}`;
}

/** Characters a file name cannot hold on every system. */
const UNSAFE = /[\\/:*?"<>|]/g;

export interface ArchiveTarget {
  projectId: string;
  archivePath: string;
}

/**
 * Archive files of a bulk export into `folder`: the project's name made safe (its id when that
 * leaves nothing), with "-" and the id's first 6 characters when the name was already used in
 * this run or names a file already in the folder, so no archive is written over another.
 */
export function archiveTargets(
  folder: string,
  projects: readonly { id: string; name: string }[],
  existing: ReadonlySet<string> = new Set(),
): ArchiveTarget[] {
  const taken = new Set([...existing].map((name) => name.toLowerCase()));
  return projects.map((project) => {
    const safe = project.name.replace(UNSAFE, '_').trim() || project.id;
    let base = safe;
    if (taken.has(`${base}.${ARCHIVE_EXTENSION}`.toLowerCase())) {
      base = `${safe}-${project.id.slice(0, 6)}`;
    }
    for (let counter = 2; taken.has(`${base}.${ARCHIVE_EXTENSION}`.toLowerCase()); counter++) {
      base = `${safe}-${project.id.slice(0, 6)}-${counter}`;
    }
    const file = `${base}.${ARCHIVE_EXTENSION}`;
    taken.add(file.toLowerCase());
    return { projectId: project.id, archivePath: joinPath(folder, file) };
  });
}

/** The notice at the end of a bulk export, with its kind. */
export function archiveOutcome(
  succeeded: number,
  failed: number,
): { message: string; kind: 'info' | 'warn' | 'error' } {
  if (failed === 0) {
    const s = succeeded > 1 ? 's' : '';
    return { message: `${succeeded} archive${s} exportée${s}.`, kind: 'info' };
  }
  return {
    message: `${succeeded} archive(s) exportée(s), ${failed} en échec.`,
    kind: succeeded === 0 ? 'error' : 'warn',
  };
}

/** Bytes in French units: "{n} o" below 1,024, then Ko, Mo, Go, To. */
export function byteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} o`;
  const units = ['Ko', 'Mo', 'Go', 'To'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const decimals = value < 10 ? 2 : value < 100 ? 1 : 0;
  return `${frenchNumber(value, decimals)} ${units[unit]}`;
}

const PHASE_LABELS: Record<string, string> = {
  project: 'Projet',
  video: 'Vidéo',
  extract: 'Extraction',
  stems: 'Pistes audio',
  recordings: 'Enregistrements',
};

export function archivePhaseLabel(phase: string): string {
  return PHASE_LABELS[phase] ?? 'Finalisation';
}
