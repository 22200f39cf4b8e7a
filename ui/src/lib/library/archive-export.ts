import type { ZezeraProject } from '$lib/document';
import { joinPath } from '$lib/files';
import { proposedArchiveName } from './archive-names';

/** What an archive is made from: the project's id, name, file and video (empty when none). */
export interface ArchivedProject {
  id: string;
  name: string;
  path: string;
  videoPath: string;
}

/** The open project as an archive's source; null without its file on disk. */
export function archivedOpenProject(
  document: ZezeraProject | null,
  filePath: string | null,
): ArchivedProject | null {
  if (!document || !filePath) return null;
  return {
    id: document.metadata.id,
    name: document.metadata.name,
    path: filePath,
    videoPath: document.video.source?.path ?? '',
  };
}

export const NOT_ON_DISK = "Le projet n'a pas encore été sauvegardé sur disque.";
const NOT_ON_DISK_MS = 6000;

export interface ArchiveExportPorts {
  /** True while an archive operation runs. */
  busy: () => boolean;
  /** The preferred projects folder, else the Documents folder. */
  folder: () => Promise<string>;
  /** The save dialog; null when cancelled. */
  chooseArchivePath: (defaultPath: string) => Promise<string | null>;
  /** Writes the archive with its progress; rejects with the native message. */
  write: (project: ArchivedProject, archivePath: string) => Promise<void>;
  track: (event: string, properties: Record<string, unknown>) => void;
}

/**
 * One project into an archive the user names. Ignored while an archive operation runs; a failure
 * is left to the progress overlay.
 */
export async function exportProjectArchive(
  project: ArchivedProject,
  ports: ArchiveExportPorts,
): Promise<void> {
  if (ports.busy()) return;
  const defaultPath = joinPath(await ports.folder(), proposedArchiveName(project.name));
  const archivePath = await ports.chooseArchivePath(defaultPath);
  if (!archivePath) return;
  try {
    await ports.write(project, archivePath);
    ports.track('project.exported_archive', { withVideo: !!project.videoPath });
  } catch {
    // The overlay shows the failure.
  }
}

export interface OpenProjectArchivePorts extends ArchiveExportPorts {
  save: () => Promise<unknown>;
  /** The open project with its file on disk; null when it has none. */
  onDisk: () => ArchivedProject | null;
  notify: (message: string, kind: 'error', durationMs: number) => void;
}

/**
 * The open project into an archive: saved first (a failed save is only logged, the last version
 * on disk goes into the archive); a project without a file on disk cannot be archived.
 */
export async function exportOpenProjectArchive(ports: OpenProjectArchivePorts): Promise<void> {
  if (ports.busy()) return;
  await ports
    .save()
    .catch((err) => console.error('[project-archive] save before export failed:', err));
  const project = ports.onDisk();
  if (!project) return ports.notify(NOT_ON_DISK, 'error', NOT_ON_DISK_MS);
  await exportProjectArchive(project, ports);
}
