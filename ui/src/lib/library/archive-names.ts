import { joinPath } from '$lib/files';

export const ARCHIVE_EXTENSION = 'zezerapkg';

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
