import type { BackupSummary, ProjectFiles } from '$lib/files';
import type { ProjectRecord } from '$lib/projects';

/** A version of a project the user can go back to. */
export interface RecoverableVersion extends BackupSummary {
  path: string;
  /** "Copie de travail" for the studio's working copy; null for a backup. */
  label: string | null;
}

export const WORKING_COPY_LABEL = 'Copie de travail';

/**
 * The versions of a project that can stand in for its file: the working copy the studio keeps
 * (when it is another file than the user's) first, then the backups, newest first. A version
 * that does not parse is listed as such.
 */
export async function recoverableVersions(
  files: Pick<ProjectFiles, 'listSnapshots' | 'readSnapshotSummary'> & {
    fs: Pick<ProjectFiles['fs'], 'exists'>;
  },
  project: Pick<ProjectRecord, 'id' | 'path' | 'appDataPath'>,
): Promise<RecoverableVersion[]> {
  const summary = async (path: string, label: string | null) => ({
    ...(await files.readSnapshotSummary(path)),
    path,
    label,
  });
  const copy = project.appDataPath;
  const withCopy =
    copy && copy !== project.path && (await files.fs.exists(copy).catch(() => false))
      ? [await summary(copy, WORKING_COPY_LABEL)]
      : [];
  const backups = [...(await files.listSnapshots(project.id))].sort(
    (a, b) => b.timestamp.getTime() - a.timestamp.getTime(),
  );
  return [...withCopy, ...(await Promise.all(backups.map((entry) => summary(entry.path, null))))];
}
