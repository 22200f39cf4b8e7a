/*
 * Importing part of a video: the user chooses a file, keeps a time range of it, and the native
 * side encodes that range into the project's clips folder ("extrait-{uuid}.mp4"), reporting its
 * progress and stopping on request; the clip then becomes the project's video.
 */
import { errorText } from '$lib/bridge/errors';
import type { VideoInfo } from '$lib/document/types';

export const CLIP_TEXTS = {
  title: 'Importer un extrait de vidéo',
  emptyRange: 'La fin de l’extrait doit suivre son début.',
  failed: 'L’extrait n’a pas pu être créé.',
} as const;

/** Width of the frames shown at the range's edges. */
export const CLIP_FRAME_WIDTH = 640;

export interface ClipPorts {
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  newId(): string;
}

/** The chosen file, waiting for its range. */
export interface ClipSource {
  path: string;
  fileName: string;
  probe: VideoInfo;
}

/** The file name of a new clip. */
export const clipFileName = (id: string) => `extrait-${id}.mp4`;

/** The range kept: within the source, its end after its start; or the reason it is not. */
export function clipRange(
  startSec: number,
  endSec: number,
  durationSec: number,
): { startSec: number; endSec: number } | { error: string } {
  const start = Math.min(Math.max(0, startSec), durationSec);
  const end = Math.min(Math.max(0, endSec), durationSec);
  return end > start ? { startSec: start, endSec: end } : { error: CLIP_TEXTS.emptyRange };
}

export class VideoClipImport {
  source: ClipSource | null = $state.raw(null);
  running = $state(false);
  /** Seconds encoded of the range, while it runs. */
  processedSec = $state(0);
  totalSec = $state(0);
  error: string | null = $state(null);
  readonly #ports: ClipPorts;

  constructor(ports: ClipPorts) {
    this.#ports = ports;
  }

  /** Offers the range of `path`, already probed. */
  open(path: string, probe: VideoInfo): void {
    this.source = { path, fileName: path.split(/[\\/]/).pop() ?? path, probe };
    this.error = null;
    this.processedSec = 0;
  }

  close(): void {
    if (this.running) return;
    this.source = null;
  }

  /** A frame of the source at `timeSec`, as a JPEG data address; null when none can be taken. */
  async frameAt(timeSec: number): Promise<string | null> {
    const source = this.source;
    if (!source) return null;
    return this.#ports
      .invoke<string>('video_preview_frame', {
        args: { srcPath: source.path, timeSec, width: CLIP_FRAME_WIDTH },
        sourceIsHdr: source.probe.hdr ?? false,
      })
      .catch((err) => {
        console.warn('[video-clip] image de l’aperçu indisponible :', errorText(err));
        return null;
      });
  }

  /**
   * Encodes the range into the project's clips folder: the clip's path, or null when cancelled
   * (or refused, `error` then says why). The dialog stays open on a failure.
   */
  async extract(projectId: string, startSec: number, endSec: number): Promise<string | null> {
    const source = this.source;
    if (!source || this.running) return null;
    const range = clipRange(startSec, endSec, source.probe.durationSec);
    if ('error' in range) {
      this.error = range.error;
      return null;
    }
    this.running = true;
    this.error = null;
    this.processedSec = 0;
    this.totalSec = range.endSec - range.startSec;
    const stop = await this.#ports.listen('video-clip-progress', (payload) => {
      const progress = payload as { processedSec?: unknown; totalSec?: unknown };
      if (typeof progress.processedSec === 'number') this.processedSec = progress.processedSec;
      if (typeof progress.totalSec === 'number') this.totalSec = progress.totalSec;
    });
    try {
      const path = await this.#ports.invoke<string | null>('run_video_clip_extract', {
        args: {
          projectId,
          srcPath: source.path,
          destFilename: clipFileName(this.#ports.newId()),
          startSec: range.startSec,
          endSec: range.endSec,
          sourceIsHdr: source.probe.hdr ?? false,
        },
      });
      return path;
    } catch (err) {
      console.warn('[video-clip] extraction échouée :', errorText(err));
      this.error = errorText(err) || CLIP_TEXTS.failed;
      return null;
    } finally {
      stop();
      this.running = false;
    }
  }

  /** Stops the running extraction; it then answers null. */
  cancel(): void {
    if (this.running) void this.#ports.invoke('cancel_video_clip_extract', {}).catch(() => {});
  }
}
