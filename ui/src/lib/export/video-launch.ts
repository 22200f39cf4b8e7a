/*
 * Starting a video export from the editor: the checks, the folder, the locked appearance, and
 * the background run that feeds the export record until it ends.
 */
import { errorText, invoke, listen, showNotice } from '$lib/bridge';
import { exists } from '$lib/bridge/fs';
import { documentDir, homeDir } from '$lib/bridge/path';
import type { VideoInfo, ZezeraProject } from '$lib/document/types';
import { cleanupOnlineMedia, publication } from '$lib/cloud/services.svelte';
import { proxyJobs, track } from '$lib/library/services';
import { exportSettings } from '$lib/settings';
import { BandCapture, pageCanvas } from './capture';
import { notifyDesktop, playCompletionSound } from './completion';
import { completionNotification } from './screen';
import { BUSY_TEXT, exportLock, recentExports } from './export-state.svelte';
import { exportStarted } from './export-analytics';
import { currentSetup } from './export-history';
import { encoderLabel } from './encoders';
import {
  failureText,
  runVideoExport,
  type NativeExport,
  type VideoExportOptions,
} from './video-export';
import { completedScope, withLocalStems } from './video-plan';
import { exportMedia } from './media-source.svelte';
import { joinPath, parentOf } from './posix-paths';
import { reduceTile, VideoExportRecord } from './video-record.svelte';

export const videoExport = new VideoExportRecord(
  typeof localStorage === 'undefined' ? null : localStorage,
);

const nativeExport: NativeExport = {
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen(event, ({ payload }) => handler(payload as never)),
  exists,
  join: joinPath,
  dirname: parentOf,
};

/**
 * The folder exports go to when none is chosen: last one, project folder, Documents, home. A
 * cloud project's working copy ("$APPDATA/projects/…") is no folder of the user's.
 */
export async function defaultExportFolder(projectFilePath: string | null): Promise<string> {
  const last = exportSettings.settings.lastOutputFolder;
  if (last) return last;
  if (projectFilePath && !projectFilePath.startsWith('$')) return parentOf(projectFilePath);
  try {
    const documents = await documentDir();
    if (await exists(documents)) return documents;
  } catch {
    // no Documents folder: the home folder
  }
  return homeDir();
}

/** The source's size: the probe's when positive, else the document's, else 1080p. */
async function sourceSize(project: ZezeraProject, path: string) {
  try {
    const probe = await invoke<VideoInfo>('proxy_probe_video', { sourcePath: path });
    if (probe.width > 0 && probe.height > 0) return { width: probe.width, height: probe.height };
  } catch {
    // the document's figures
  }
  const dims = project.video.source?.dimensions;
  return dims && dims.width > 0 && dims.height > 0
    ? { width: dims.width, height: dims.height }
    : { width: 1920, height: 1080 };
}

export interface VideoLaunch {
  project: ZezeraProject;
  projectFilePath: string | null;
  sidebarWidth: number;
  /** The file the editor plays the video from: a proxy of it being made holds the export. */
  videoSource: string;
  outputFolder?: string;
}

export const WAITS_FOR_PROXY = 'Disponible une fois le proxy généré';

/** True, the user told, while a proxy of `videoSource` is being made: the export waits. */
export function waitsForProxy(videoSource: string): boolean {
  if (!proxyJobs.runsFor(videoSource)) return false;
  showNotice(WAITS_FOR_PROXY, 'info', 3000);
  return true;
}

const PUBLICATION_UPLOADING =
  'Une publication de lien de présentation est en cours. Attendez qu’elle se termine avant de lancer un export vidéo.';

/**
 * Starts the export in the background; false when a check refused it (the user was told why).
 */
export function startBackgroundVideoExport(launch: VideoLaunch): boolean {
  const { project } = launch;
  if (waitsForProxy(launch.videoSource)) return false;
  if (!project.video.source?.path) {
    showNotice("Chargez une vidéo source avant d'exporter.", 'error', 5000);
    return false;
  }
  const filled = completedScope(project, exportSettings.settings.lastUsed.options);
  if (filled) exportSettings.updateLastUsedOptions(filled);
  // A link's upload runs once its render has let go of the export claim.
  if (publication.phase === 'upload') {
    showNotice(PUBLICATION_UPLOADING, 'info', 5000);
    return false;
  }
  const release = exportLock.claim('video');
  if (!release) {
    showNotice(BUSY_TEXT, 'info', 5000);
    return false;
  }
  if (!videoExport.maximized) {
    showNotice('Export lancé en arrière-plan. Vous pouvez continuer à travailler.', 'info', 5000);
  }
  exportSettings.lockExportAppearance(launch.sidebarWidth);
  videoExport.start(project.metadata.id, project.metadata.name || 'Projet');
  void run(launch).finally(() => {
    exportSettings.unlockExportAppearance();
    release();
  });
  return true;
}

async function run(launch: VideoLaunch): Promise<void> {
  const options = exportSettings.settings.lastUsed.options;
  const range = exportSettings.getProjectRange(launch.project.metadata.id);
  const setup = currentSetup('video', launch.project.metadata.id);
  let downloaded = false;
  const analytics = exportStarted(
    track,
    'video',
    exportSettings.exportAppearance().previewVideoFormat,
  );
  try {
    const readable = await exportMedia(
      launch.project,
      () => videoExport.active?.cancelling === true,
    );
    if (!readable) {
      analytics.cancelled();
      videoExport.finish(null);
      return;
    }
    downloaded = readable.downloaded;
    if (downloaded) videoExport.note('Média en ligne téléchargé');
    const project = readable.project;
    const source = project.video.source?.path ?? '';
    const outputFolder = launch.outputFolder ?? (await defaultExportFolder(launch.projectFilePath));
    const size = await sourceSize(project, source);
    const runOptions: VideoExportOptions = {
      project,
      appearance: exportSettings.exportAppearance(),
      sidebarWidth: exportSettings.exportSidebarWidth(launch.sidebarWidth),
      quality: options.videoQuality,
      fps: options.videoFps,
      encoder: options.videoEncoder,
      videoBitrateKbps:
        typeof options.videoBitrateKbps === 'number' ? options.videoBitrateKbps : null,
      includeAudio: exportSettings.includeAudio,
      exportMode: options.exportMode,
      selectedLoopIds: options.selectedLoopIds,
      loopPreRollSec: options.loopPreRollSec,
      loopPostRollSec: options.loopPostRollSec,
      selectedTrackIds: options.selectedTrackIds,
      inPoint: range?.startSec ?? null,
      outPoint: range?.endSec ?? null,
      outputFolder,
      capture: new BandCapture(pageCanvas),
      cancelled: () => videoExport.active?.cancelling === true,
      onPlan: (plan) => videoExport.setPlan(plan),
      onJobStart: (job) => videoExport.update({ currentLoopLabel: job.loopLabel }),
      onChunkStart: (chunk, chunks) => videoExport.nextUnit({ chunk, chunks }),
      onVoiceMap: (voiceMap) => videoExport.update({ voiceMap }),
      onAudioPrepareProgress: (ratio) => {
        videoExport.enterPhase('audio');
        videoExport.update({ audioRatio: ratio });
      },
      onPrerenderProgress: (tile, tiles) => {
        if (videoExport.active?.phase === 'audio') videoExport.enterPhase('prerender');
        videoExport.update({ prerenderTile: tile, prerenderTiles: tiles });
      },
      onProgress: (p) => {
        if (p.file !== videoExport.active?.currentFile) videoExport.nextUnit({ file: p.file });
        if (p.fps !== null || p.speed !== null || p.frame > 0) videoExport.enterPhase('encoding');
        videoExport.update({
          currentFrame: p.frame,
          totalFrames: p.totalFrames,
          totalFiles: p.files,
          stats: { fps: p.fps, speed: p.speed, totalSize: p.totalSize },
        });
      },
      onEncoder: (encoder) => {
        videoExport.enterPhase('encoding');
        videoExport.setEncoder(encoder, encoderLabel(encoder));
      },
      onDownscaleProgress: (ratio) => {
        videoExport.enterPhase('downscaling');
        videoExport.update({ downscaleRatio: ratio });
      },
      onBandTile: (tile) =>
        videoExport.addTilePreview(reduceTile(tile.pixels, tile.pixelWidth, tile.pixelHeight)),
      onBandSent: (tiles, ms) =>
        console.info(`[export] bande envoyée : ${tiles} tuiles en ${Math.round(ms)} ms`),
      onFinalizing: (active) => {
        if (active) videoExport.enterPhase('finalizing');
      },
    };
    const started = performance.now();
    const result = await runVideoExport(nativeExport, runOptions, { path: source, size });
    console.info(`[export] terminé en ${Math.round(performance.now() - started)} ms`);
    if (result.files.length === 0) {
      analytics.cancelled();
      videoExport.finish(null);
      return;
    }
    analytics.completed(result.files.length);
    exportSettings.setLastOutputFolder(outputFolder);
    recentExports.add(project.metadata.id, 'video', result.files, setup);
    videoExport.finish(result);
    void playCompletionSound();
    const note = completionNotification('video', project.metadata.name || 'Projet', result);
    void notifyDesktop(note.title, note.body);
  } catch (err) {
    const message = failureText(err);
    console.warn(`[export] ${errorText(err)}`);
    analytics.failed(message);
    videoExport.fail(message);
  } finally {
    if (downloaded) cleanupOnlineMedia(launch.project.metadata.id);
  }
}

/** Removes a presentation link's render folder; a failure is ignored. */
export function removeShareFolder(folder: string): Promise<void> {
  return nativeExport
    .invoke('cleanup_chunk_dir', { dir: folder })
    .then(() => {})
    .catch(() => {});
}

/**
 * A fresh render folder of the native side's own, in the user's private temporary folder (never
 * a name another user of the machine could have made first in the shared one).
 */
async function newShareFolder(): Promise<string> {
  const { dir } = await nativeExport.invoke<{ dir: string }>('prepare_chunk_dir', {
    chunkCount: 1,
  });
  return dir;
}

/** The part of a scope the video export renders for a presentation link. */
export interface ShareRenderScope {
  exportMode: 'whole' | 'loops' | 'range';
  selectedLoopIds: string[];
  inPoint: number | null;
  outPoint: number | null;
}

/**
 * Renders a presentation link's scope with the last used export options (picture format 16:9,
 * quality "high", 60 frames per second and encoder "auto" when unset; no pre- or post-roll, every
 * track) into a new temporary folder. Holds the export claim meanwhile.
 */
export async function renderShareVideo(request: {
  project: ZezeraProject;
  scope: ShareRenderScope;
  sidebarWidth: number;
  progress: (ratio: number) => void;
  cancelled: () => boolean;
}): Promise<{ videoPath: string | null; folder: string }> {
  const release = exportLock.claim('share');
  if (!release) throw new Error(BUSY_TEXT);
  try {
    const local = await withLocalStems(request.project, exists);
    const project = local.project;
    const source = project.video.source?.path;
    if (!source) throw new Error("Chargez une vidéo source avant d'exporter.");
    const folder = await newShareFolder();
    const options = exportSettings.settings.lastUsed.options;
    const appearance = exportSettings.exportAppearance();
    const result = await runVideoExport(
      nativeExport,
      {
        project,
        appearance: { ...appearance, previewVideoFormat: appearance.previewVideoFormat || '16:9' },
        sidebarWidth: request.sidebarWidth,
        quality: options.videoQuality || 'high',
        fps: options.videoFps || 60,
        encoder: options.videoEncoder || 'auto',
        videoBitrateKbps:
          typeof options.videoBitrateKbps === 'number' ? options.videoBitrateKbps : null,
        includeAudio: exportSettings.includeAudio,
        ...request.scope,
        loopPreRollSec: 0,
        loopPostRollSec: 0,
        selectedTrackIds: [],
        outputFolder: folder,
        capture: new BandCapture(pageCanvas),
        cancelled: request.cancelled,
        onProgress: (p) => {
          if (p.totalFrames > 0) request.progress(Math.min(1, p.frame / p.totalFrames));
        },
      },
      { path: source, size: await sourceSize(project, source) },
    ).catch(async (err) => {
      if (request.cancelled()) return { files: [] };
      await removeShareFolder(folder);
      throw new Error(failureText(err));
    });
    return { videoPath: result.files[0]?.path ?? null, folder };
  } finally {
    release();
  }
}
