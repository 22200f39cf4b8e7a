/* Starting the printed documents from the export screen or the settings; toasts tell the result. */
import { errorText, invoke } from '$lib/bridge';
import { exists, readFile, writeFile } from '$lib/bridge/fs';
import type { ZezeraProject } from '$lib/document/types';
import { exportToast, recentExports, type ExportResult } from '$lib/export/export-state.svelte';
import { exportStarted } from '$lib/export/export-analytics';
import { currentSetup } from '$lib/export/export-history';
import { track } from '$lib/library/services';
import { NO_DATA_TO_EXPORT } from '$lib/export/text-exports';
import { completedScope } from '$lib/export/video-plan';
import { defaultExportFolder } from '$lib/export/video-launch';
import { exportSettings } from '$lib/settings';
import {
  exportCachets,
  exportCroisille,
  exportRepliques,
  type DocumentPort,
  type RepliquesSplit,
} from './document-exports';

const port: DocumentPort = {
  exists,
  writeBytes: (path, bytes) => writeFile(path, bytes),
  thumbnail: async (project) => {
    const videoPath = project.video.source?.path;
    if (!videoPath) return null;
    const path = await invoke<string>('get_or_generate_thumbnail', {
      videoPath,
      projectId: project.metadata.id,
    });
    return readFile(path);
  },
  now: () => new Date(),
};

export type DocumentKind = 'croisille' | 'cachets' | 'repliques';

/** The written document's format, in capitals, as the toasts name it. */
function formatOf(kind: DocumentKind): string {
  if (kind !== 'croisille') return 'PDF';
  return exportSettings.settings.lastUsed.options.croisilleFormat === 'pdf' ? 'PDF' : 'RTF';
}

function successText(kind: DocumentKind, count: number): string {
  if (kind === 'cachets') return 'Résumé des cachets exporté';
  if (kind === 'repliques') {
    return count > 1 ? `${count} feuilles de timecodes exportées` : 'Feuille de timecodes exportée';
  }
  return `${formatOf(kind)} exporté`;
}

function run(kind: DocumentKind, project: ZezeraProject, folder: string): Promise<ExportResult> {
  const options = exportSettings.settings.lastUsed.options;
  if (kind === 'cachets') return exportCachets(port, project, folder);
  if (kind === 'repliques') {
    const split = (options.repliquesSplit as RepliquesSplit | undefined) ?? 'single';
    return exportRepliques(port, project, { split }, folder);
  }
  const filled = completedScope(project, options);
  if (filled) exportSettings.updateLastUsedOptions(filled);
  const scope = exportSettings.settings.lastUsed.options;
  const range = exportSettings.settings.rangesByProject[project.metadata.id];
  const format = scope.croisilleFormat === 'pdf' ? 'pdf' : 'rtf';
  return exportCroisille(
    port,
    project,
    {
      exportMode: scope.exportMode,
      selectedLoopIds: scope.selectedLoopIds,
      selectedTrackIds: scope.selectedTrackIds,
      inPoint: range?.startSec ?? null,
      outPoint: range?.endSec ?? null,
    },
    format,
    folder,
  );
}

/** Writes a document and says how it went; resolves with the written paths. */
export async function startDocumentExport(
  kind: DocumentKind,
  project: ZezeraProject,
  projectFilePath: string | null,
): Promise<string[]> {
  const setup = currentSetup(kind === 'croisille' ? 'rtf' : 'roles', project.metadata.id);
  const format = kind === 'croisille' ? formatOf(kind).toLowerCase() : kind;
  const analytics = exportStarted(track, 'zezera', format);
  try {
    const folder = await defaultExportFolder(projectFilePath);
    const result = await run(kind, project, folder);
    if (result.files.length === 0) {
      exportToast.showError(NO_DATA_TO_EXPORT);
      return [];
    }
    recentExports.add(project.metadata.id, 'rtf', result.files, setup);
    analytics.completed(result.files.length);
    const paths = result.files.map((file) => file.path);
    exportToast.show({
      kind: 'success',
      message: successText(kind, result.files.length),
      files: paths,
      directory: result.directory,
    });
    return paths;
  } catch (err) {
    const message = errorText(err) || `Export ${formatOf(kind)} échoué.`;
    console.warn(kind === 'cachets' ? '[Export cachets] Échec:' : `[export] ${kind}:`, message);
    analytics.failed(message);
    exportToast.showError(message);
    return [];
  }
}
