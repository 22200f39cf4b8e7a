/*
 * A cloud project's media fetched for an export when it exists only online: the picture
 * rendition and one audio rendition of the uploaded bundle, remuxed by the native side into one
 * local MP4 that the export then reads like any source.
 */
import type { ZezeraProject } from '$lib/document/types';
import { bundleUrl, isMediaKey, type CloudMediaApi } from './media.svelte';

export const ONLINE_MEDIA_UNAVAILABLE = "La version en ligne n'est pas disponible pour le moment.";

/** The arguments of the native download. */
export interface CloudMediaDownloadArgs {
  projectId: string;
  videoUrl: string;
  audioUrl: string;
  bearerToken: string;
  totalDurationSec: number;
}

export interface MediaExportPorts {
  api: Pick<CloudMediaApi, 'status' | 'master'>;
  baseUrl: () => Promise<string>;
  /** The bearer token; throws the sign-in message when there is none. */
  token: () => Promise<string>;
  /** The downloaded file's path, or null when the download was cancelled. */
  download: (
    args: CloudMediaDownloadArgs,
    onProgress: (processedSec: number, totalSec: number) => void,
  ) => Promise<string | null>;
  probe: (path: string) => Promise<{ width: number; height: number }>;
  log?: Pick<Console, 'warn' | 'info'>;
}

export interface DownloadedMedia {
  path: string;
  width: number;
  height: number;
}

const VIDEO_RENDITION = 'output_video.m3u8';

function embeddedRendition(project: ZezeraProject): string {
  const tracks = project.video.videoInfo?.audioTracks ?? [];
  const track = tracks.find((t) => t.default) ?? tracks[0];
  return `output_emb_${track?.audioIndex ?? 0}.m3u8`;
}

/**
 * The audio rendition of a document: the default embedded track when the active mix is empty
 * or a two-stem mix with a role mask (the bundle holds no such mix), else the mix's first source.
 */
export function audioRendition(project: ZezeraProject): string {
  const entries = project.audio.activeMix.entries;
  const maskedPair = entries.length === 2 && entries.some((entry) => entry.roleMask);
  if (entries.length === 0 || maskedPair) return embeddedRendition(project);
  const first = entries[0].source;
  return first.kind === 'stem'
    ? `output_stem_${first.stemId}.m3u8`
    : `output_emb_${first.audioIndex}.m3u8`;
}

/** The chosen rendition checked against the bundle's master playlist. */
async function checkedAudioRendition(
  project: ZezeraProject,
  readMaster: () => Promise<string>,
  log: Pick<Console, 'warn' | 'info'>,
): Promise<string> {
  const chosen = audioRendition(project);
  let master: string;
  try {
    master = await readMaster();
  } catch (error) {
    log.warn(`[cloud-media] master illisible, piste audio gardée (${chosen}) :`, error);
    return chosen;
  }
  if (master.includes(chosen)) return chosen;
  const fallback = embeddedRendition(project);
  if (master.includes(fallback)) {
    log.info(`[cloud-media] ${chosen} absent du master, piste par défaut ${fallback}`);
    return fallback;
  }
  log.warn(`[cloud-media] ${chosen} absent du master, gardé faute de mieux`);
  return chosen;
}

/**
 * Downloads the project's online media into one local file for an export; null when the user
 * cancelled it. Fails with `ONLINE_MEDIA_UNAVAILABLE` unless the bundle is ready.
 */
export async function downloadCloudMediaForExport(
  project: ZezeraProject,
  onProgress: (processedSec: number, totalSec: number) => void,
  ports: MediaExportPorts,
): Promise<DownloadedMedia | null> {
  const log = ports.log ?? console;
  const projectId = project.metadata.id;
  const status = await ports.api.status(projectId);
  if (status.status !== 'ready' || !isMediaKey(status.shareMediaKey)) {
    throw new Error(ONLINE_MEDIA_UNAVAILABLE);
  }
  const key = status.shareMediaKey;
  const audio = await checkedAudioRendition(
    project,
    () => ports.api.master(status, projectId),
    log,
  );
  const base = status.streamBaseUrl ?? (await ports.baseUrl());
  const duration = project.video.source?.duration || project.video.videoInfo?.durationSec || 0;
  const path = await ports.download(
    {
      projectId,
      videoUrl: bundleUrl(base, projectId, key, VIDEO_RENDITION),
      audioUrl: bundleUrl(base, projectId, key, audio),
      bearerToken: await ports.token(),
      totalDurationSec: Number.isFinite(duration) && duration > 0 ? duration : 0,
    },
    onProgress,
  );
  if (!path) return null;
  const size = await ports.probe(path);
  return { path, width: size.width, height: size.height };
}
