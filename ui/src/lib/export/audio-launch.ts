/* Starting an audio export from the export screen, which follows it to its result. */
import { errorText, invoke, listen, showNotice } from '$lib/bridge';
import { track } from '$lib/library/services';
import { exists } from '$lib/bridge/fs';
import type { ZezeraProject } from '$lib/document/types';
import { exportSettings } from '$lib/settings';
import { cleanupOnlineMedia } from '$lib/cloud/services.svelte';
import {
  audioSource,
  AUDIO_EXPORT_FAILED,
  customVoiceOver,
  NOTHING_FOR_SCOPE,
  planAudioJobs,
  runAudioExport,
  type AudioExportPorts,
  type AudioFormat,
  type AudioScope,
} from './audio-export';
import { exportStarted } from './export-analytics';
import {
  BUSY_TEXT,
  exportLock,
  exportToast,
  foregroundExport,
  recentExports,
} from './export-state.svelte';
import { currentSetup } from './export-history';
import type { ExportMedia } from './media-source';
import { exportMedia } from './media-source.svelte';
import { withLocalStems } from './video-plan';
import { defaultExportFolder } from './video-launch';

const ports: AudioExportPorts = {
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen(event, handler),
  exists,
  every: (ms, run) => {
    const timer = setInterval(run, ms);
    return () => clearInterval(timer);
  },
};

/** The scope of the audio export from the export settings; every loop when none is chosen. */
function audioScope(project: ZezeraProject): AudioScope {
  const options = exportSettings.settings.lastUsed.options;
  if (options.exportMode === 'loops' && options.selectedLoopIds.length === 0) {
    exportSettings.updateLastUsedOptions({ selectedLoopIds: project.loops.map((l) => l.id) });
  }
  const chosen = exportSettings.settings.lastUsed.options;
  const range = exportSettings.settings.rangesByProject[project.metadata.id];
  return {
    format: (chosen.audioFormat === 'mp3' ? 'mp3' : 'wav') as AudioFormat,
    exportMode: chosen.exportMode,
    selectedLoopIds: chosen.selectedLoopIds,
    loopPreRollSec: chosen.loopPreRollSec,
    loopPostRollSec: chosen.loopPostRollSec,
    inPoint: range?.startSec ?? null,
    outPoint: range?.endSec ?? null,
  };
}

/**
 * The project's media for the audio export: resolved (the dialog may ask) when the sound comes
 * from the video's embedded track, else its stems where they are here.
 */
async function mediaOfAudioExport(project: ZezeraProject): Promise<ExportMedia | null> {
  const local = await withLocalStems(project, exists);
  if (customVoiceOver(local.project) || audioSource(local.project, null)?.kind !== 'embedded') {
    return { project: local.project, downloaded: false };
  }
  return exportMedia(project, foregroundExport.cancelled);
}

/** Runs the audio export in the foreground; false when it could not start. */
export async function startAudioExport(
  project: ZezeraProject,
  projectFilePath: string | null,
): Promise<boolean> {
  const scope = audioScope(project);
  const folder = await defaultExportFolder(projectFilePath);
  if (planAudioJobs(project, scope, folder).length === 0) {
    exportToast.showError(NOTHING_FOR_SCOPE);
    return false;
  }
  const release = exportLock.claim('audio');
  if (!release) {
    showNotice(BUSY_TEXT, 'info', 5000);
    return false;
  }
  const setup = currentSetup('audio', project.metadata.id);
  foregroundExport.begin('audio', scope.format);
  const analytics = exportStarted(track, 'audio', scope.format);
  void (async () => {
    let downloaded = false;
    try {
      const media = await mediaOfAudioExport(project);
      if (!media) {
        foregroundExport.finish(null);
        return;
      }
      downloaded = media.downloaded;
      const result = await runAudioExport(ports, media.project, scope, folder, {
        onJobStart: (job) =>
          foregroundExport.update({
            currentLoopLabel: job.loopLabel,
            currentFile: job.currentFile,
            totalFiles: job.totalFiles,
            currentFrame: 0,
            totalFrames: Math.round((job.outPoint - job.inPoint) * 1000),
          }),
        onProgress: (processed, total) =>
          foregroundExport.update({
            currentFrame: Math.round(processed * 1000),
            totalFrames: Math.round(total * 1000),
          }),
        cancelled: foregroundExport.cancelled,
      });
      if (result.files.length > 0) {
        exportSettings.setLastOutputFolder(folder);
        recentExports.add(project.metadata.id, 'audio', result.files, setup);
      }
      if (result.cancelled) analytics.cancelled(result.files.length);
      else if (result.files.length > 0) analytics.completed(result.files.length);
      else exportToast.showError(NOTHING_FOR_SCOPE);
      foregroundExport.finish(result);
    } catch (err) {
      console.warn('[Export audio] Échec:', errorText(err));
      const message = errorText(err) || AUDIO_EXPORT_FAILED;
      analytics.failed(message);
      foregroundExport.fail(message);
    } finally {
      if (downloaded) cleanupOnlineMedia(project.metadata.id);
      release();
    }
  })();
  return true;
}
