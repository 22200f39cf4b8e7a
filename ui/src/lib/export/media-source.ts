/*
 * The media an export reads: the project's stems where they are on this computer, and for a
 * cloud project whose video is not here, the original the user locates (remembered for the
 * project) or the online version downloaded for the export.
 */
import { errorText } from '$lib/bridge/errors';
import type { VideoInfo, ZezeraProject } from '$lib/document/types';
import { withProbedVideo } from '$lib/playback/video-intake';
import { customVoiceOver } from './audio-export';
import { MISSING_STEM_TEXT, withLocalStems } from './video-plan';

export const MEDIA_SOURCE_TEXTS = {
  busy: 'Préparation du média déjà en cours',
  preparing: 'Version en ligne en préparation : réessayez dans quelques instants.',
  missing: 'Version en ligne indisponible pour le moment.',
  remembered: 'Fichier original mémorisé pour ce projet',
  downloadFailed: 'Téléchargement de la version en ligne impossible.',
  customVoiceOver:
    "La VO personnalisée s'exporte depuis les pistes voix et M&E de ce poste. Séparez les voix sur ce poste ou choisissez une autre piste audio.",
} as const;

/** What the online version of a cloud project's media is at the service. */
export type OnlineState = 'ready' | 'preparing' | 'missing';

/** The user's answer to "Source du média"; null when the dialog was closed. */
export type SourceAnswer = { kind: 'online' } | { kind: 'located'; path: string } | null;

export interface MediaSourcePorts {
  exists(path: string): Promise<boolean>;
  isCloud(projectId: string): Promise<boolean>;
  /** The original this computer remembers for the project, if any. */
  remembered(projectId: string): string | null;
  remember(projectId: string, path: string): void;
  onlineState(projectId: string): Promise<OnlineState>;
  ask(online: OnlineState): Promise<SourceAnswer>;
  /** The intake's probe of a video file; throws for a file that is no readable video. */
  probe(path: string): Promise<VideoInfo>;
  /** The online version as one local file, or null when the user cancelled the download. */
  download(project: ZezeraProject): Promise<{ path: string; width: number; height: number } | null>;
  notice(text: string, tone: 'info' | 'warn'): void;
}

export interface ExportMedia {
  project: ZezeraProject;
  /** The source is a download of the online version, to remove after the export. */
  downloaded: boolean;
}

let resolving = false;

/** The project with `path` as its video, described by its probe when the probe succeeds. */
async function withOriginal(
  project: ZezeraProject,
  path: string,
  probe: MediaSourcePorts['probe'],
): Promise<ZezeraProject> {
  const info = await probe(path).catch(() => null);
  if (info) return withProbedVideo(project, path, info);
  const source = project.video.source!;
  return { ...project, video: { ...project.video, source: { ...source, path } } };
}

async function downloadedOnline(
  project: ZezeraProject,
  ports: MediaSourcePorts,
): Promise<ExportMedia | null> {
  let media;
  try {
    media = await ports.download(project);
  } catch (err) {
    throw new Error(errorText(err) || MEDIA_SOURCE_TEXTS.downloadFailed);
  }
  if (!media) return null;
  const dimensions = { width: media.width, height: media.height };
  const source = { ...project.video.source!, path: media.path, dimensions };
  return { project: { ...project, video: { ...project.video, source } }, downloaded: true };
}

async function resolve(project: ZezeraProject, ports: MediaSourcePorts) {
  const local = await withLocalStems(project, ports.exists);
  if (local.fellBack) ports.notice(MISSING_STEM_TEXT, 'warn');
  const id = project.metadata.id;
  const path = local.project.video.source?.path;
  const here = (file: string) => ports.exists(file).catch(() => false);
  if (!path || (await here(path)) || !(await ports.isCloud(id))) {
    return { project: local.project, downloaded: false };
  }
  const remembered = ports.remembered(id);
  if (remembered && (await here(remembered))) {
    return {
      project: await withOriginal(local.project, remembered, ports.probe),
      downloaded: false,
    };
  }
  const answer = await ports.ask(await ports.onlineState(id));
  if (!answer) return null;
  if (answer.kind === 'located') {
    ports.remember(id, answer.path);
    ports.notice(MEDIA_SOURCE_TEXTS.remembered, 'info');
    return {
      project: await withOriginal(local.project, answer.path, ports.probe),
      downloaded: false,
    };
  }
  // The online bundle holds no custom voice-over: it is rendered from this computer's stems.
  if (local.fellBack && customVoiceOver(project))
    throw new Error(MEDIA_SOURCE_TEXTS.customVoiceOver);
  return downloadedOnline(local.project, ports);
}

/**
 * The media of `project` for an export; null when the user closed the dialog or cancelled the
 * download. One resolution at a time: another one meanwhile fails with the busy text.
 */
export async function resolveExportMedia(
  project: ZezeraProject,
  ports: MediaSourcePorts,
): Promise<ExportMedia | null> {
  if (resolving) throw new Error(MEDIA_SOURCE_TEXTS.busy);
  resolving = true;
  try {
    return await resolve(project, ports);
  } finally {
    resolving = false;
  }
}
