/**
 * The intake of a video chosen for a project or dropped on it: the file is described by the
 * native probe before anything is created, and what the probe says (duration, frame rate,
 * size, tracks) goes into the document. A file that is not a readable video is refused with
 * the reason and nothing is created.
 */
import { errorText } from '$lib/bridge/errors';
import { stat } from '$lib/bridge/fs';
import { invoke } from '$lib/bridge/ipc';
import type { VideoInfo, ZezeraProject } from '$lib/document/types';
import { ffmpegReady } from './ffmpeg-ready';

export const INTAKE_TEXTS = {
  missing: 'Vidéo introuvable : le fichier n’existe pas ou n’est plus à cet emplacement.',
  folder: 'Ce chemin est un dossier. Choisissez un fichier vidéo.',
  empty: 'Ce fichier est vide : ce n’est pas une vidéo.',
  unreadable: 'Ce fichier n’est pas une vidéo lisible (MP4, MOV, MKV, AVI, WebM…).',
} as const;

export class IntakeError extends Error {}

/** The extensions the video choosers offer. */
export const VIDEO_EXTENSIONS: readonly string[] = [
  'mp4',
  'mov',
  'mkv',
  'avi',
  'webm',
  'mxf',
  'm4v',
];

/** What the intake needs of the native side; tests hand in fakes. */
export interface IntakePorts {
  /** Null when nothing is at the path. */
  stat(path: string): Promise<{ isFile: boolean; isDirectory: boolean; size: number } | null>;
  ensureFfmpeg(): Promise<unknown>;
  probe(path: string): Promise<VideoInfo>;
}

/** The probe of a video file, or an `IntakeError` with the reason in French. */
export async function probeVideoForIntake(ports: IntakePorts, path: string): Promise<VideoInfo> {
  const info = await ports.stat(path).catch(() => null);
  if (!info) throw new IntakeError(INTAKE_TEXTS.missing);
  if (info.isDirectory) throw new IntakeError(INTAKE_TEXTS.folder);
  if (!info.isFile || info.size === 0) throw new IntakeError(INTAKE_TEXTS.empty);
  await ports.ensureFfmpeg();
  let probe: VideoInfo;
  try {
    probe = await ports.probe(path);
  } catch (err) {
    console.warn(`[video-intake] sonde refusée pour ${path} : ${errorText(err)}`);
    throw new IntakeError(INTAKE_TEXTS.unreadable);
  }
  if (!(probe.durationSec > 0) || !(probe.width > 0) || !(probe.height > 0)) {
    throw new IntakeError(INTAKE_TEXTS.unreadable);
  }
  return probe;
}

const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

/**
 * The document with `path` as its video, described by its probe: the source's duration, frame
 * rate and size, the video information, and the band's length.
 */
export function withProbedVideo(
  project: ZezeraProject,
  path: string,
  probe: VideoInfo,
): ZezeraProject {
  const previousFps = project.video.source?.fps;
  const fps = probe.fps > 0 ? probe.fps : previousFps && previousFps > 0 ? previousFps : 25;
  const { proxy, ...video } = project.video;
  const sameSource = project.video.source?.path === path;
  return {
    ...project,
    video: {
      ...video,
      ...(sameSource && proxy ? { proxy } : {}),
      source: {
        path,
        filename: fileName(path),
        duration: probe.durationSec,
        fps,
        dimensions: { width: probe.width, height: probe.height },
      },
      videoInfo: probe,
    },
    timeline: { ...project.timeline, totalDuration: probe.durationSec },
  };
}

/** The intake through the native side. */
export const nativeIntake: IntakePorts = {
  stat: (path) => stat(path).catch(() => null),
  ensureFfmpeg: ffmpegReady,
  probe: (path) => invoke<VideoInfo>('proxy_probe_video', { sourcePath: path }),
};
