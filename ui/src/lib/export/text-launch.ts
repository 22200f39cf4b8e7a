/* Starting a subtitle or DETX export from the export screen; the export toast tells the result. */
import { errorText } from '$lib/bridge';
import { track } from '$lib/library/services';
import { exists, writeTextFile } from '$lib/bridge/fs';
import type { ZezeraProject } from '$lib/document/types';
import { exportSettings } from '$lib/settings';
import { exportToast, recentExports } from './export-state.svelte';
import { exportStarted } from './export-analytics';
import { currentSetup } from './export-history';
import {
  exportDetx,
  exportSubtitles,
  NO_DATA_TO_EXPORT,
  NO_PHRASE_TO_EXPORT,
  textExportMessage,
  type SubtitleFormat,
  type TextExportPort,
} from './text-exports';
import { defaultExportFolder } from './video-launch';
import { completedScope, exportBaseName } from './video-plan';

const port: TextExportPort = { exists, writeText: (path, text) => writeTextFile(path, text) };

export type TextFormat = SubtitleFormat | 'detx';

/** Writes the files of a text export and says how it went; resolves with the written paths. */
export async function startTextExport(
  format: TextFormat,
  project: ZezeraProject,
  projectFilePath: string | null,
): Promise<string[]> {
  const setup = currentSetup(format === 'detx' ? 'detx' : 'srt', project.metadata.id);
  const analytics = exportStarted(track, 'zezera', format);
  try {
    const folder = await defaultExportFolder(projectFilePath);
    const base = exportBaseName(project);
    let result;
    if (format === 'detx') {
      result = await exportDetx(port, project, folder, base);
    } else {
      const filled = completedScope(project, exportSettings.settings.lastUsed.options);
      if (filled) exportSettings.updateLastUsedOptions(filled);
      const options = exportSettings.settings.lastUsed.options;
      const range = exportSettings.settings.rangesByProject[project.metadata.id];
      result = await exportSubtitles(
        port,
        project,
        {
          format,
          rolePrefix: options.srtRolePrefix,
          exportMode: options.exportMode,
          selectedLoopIds: options.selectedLoopIds,
          selectedTrackIds: options.selectedTrackIds,
          inPoint: range?.startSec ?? null,
          outPoint: range?.endSec ?? null,
        },
        folder,
        base,
      );
    }
    if (result.files.length === 0) {
      exportToast.showError(format === 'detx' ? NO_DATA_TO_EXPORT : NO_PHRASE_TO_EXPORT);
      return [];
    }
    recentExports.add(project.metadata.id, format === 'detx' ? 'detx' : 'srt', result.files, setup);
    analytics.completed(result.files.length);
    const paths = result.files.map((file) => file.path);
    exportToast.show({
      kind: 'success',
      message: textExportMessage(format, result.files.length),
      files: paths,
      directory: result.directory,
    });
    return paths;
  } catch (err) {
    const message = errorText(err) || `Export ${format.toUpperCase()} échoué.`;
    console.warn(`[export] ${format}:`, message);
    analytics.failed(message);
    exportToast.showError(message);
    return [];
  }
}
