/**
 * Attaches an HLS playlist (a proxy's "master.m3u8" on the media server) to a video element:
 * through hls.js over Media Source Extensions, or natively where the engine has HLS but no Media
 * Source. Knows nothing of projects or proxies, so any player can reuse it.
 *
 * A proxy still being made is an event playlist without its end mark: engines that play HLS
 * themselves take it for a live stream and put the element near its last segment, or move its
 * time origin as it grows, so the picture's time is no longer the film's. hls.js, told to start
 * at 0, keeps the film's time.
 */

export type HlsEngine = 'native' | 'hls.js';

/** What this module needs of an hls.js instance (the real class fits). */
export interface HlsInstance {
  loadSource(url: string): void;
  attachMedia(media: HTMLMediaElement): void;
  on(event: string, listener: (event: string, data: HlsErrorData) => void): void;
  recoverMediaError(): void;
  destroy(): void;
}

export interface HlsErrorData {
  fatal: boolean;
  type: string;
  details: string;
}

/** What this module needs of the hls.js class (the real class fits). */
export interface HlsClass {
  new (config?: Record<string, unknown>): HlsInstance;
  isSupported(): boolean;
  readonly Events: { readonly ERROR: string };
}

/**
 * What ended an HLS playback: codecs the engine cannot play (a transcode may), or anything else
 * (the stream could not be reached or read). Media errors are recovered by the player itself.
 */
export type HlsFailure = 'codec' | 'other';

const CODEC_DETAILS = new Set([
  'manifestIncompatibleCodecsError',
  'bufferIncompatibleCodecsError',
  'bufferAddCodecError',
]);

/** A fatal error's kind: codecs, a media error the player recovers from, or another failure. */
export function hlsErrorKind(data: Pick<HlsErrorData, 'type' | 'details'>): HlsFailure | 'media' {
  if (CODEC_DETAILS.has(data.details)) return 'codec';
  return data.type === 'mediaError' ? 'media' : 'other';
}

/** A second media error this soon after a recovery ends the playback instead (ms). */
const RECOVERY_QUIET_MS = 2000;

export interface AttachOptions {
  /** A failure that ends playback, its kind, with hls.js's error type and details. */
  onFatalError?: (message: string, kind: HlsFailure) => void;
  /** Loads hls.js; tests hand in a stand-in. Defaults to the bundled library, loaded on demand. */
  loadHls?: () => Promise<HlsClass>;
  /**
   * A bearer token for the playlist's own origin (an online stream). Requests elsewhere
   * (presigned storage) go without it; the engine's own HLS cannot add it, so hls.js plays.
   */
  bearerToken?: string;
}

/** hls.js's request hook adding the token to requests of `master`'s origin only. */
function authorizeOwnOrigin(master: string, token: string) {
  const origin = new URL(master).origin;
  return (xhr: XMLHttpRequest, url: string) => {
    if (new URL(url, master).origin === origin) {
      xhr.setRequestHeader('Authorization', `Bearer ${token}`);
    }
  };
}

export interface HlsAttachment {
  readonly engine: HlsEngine;
  /** Stops loading and releases the element (its source is removed). */
  detach(): void;
}

const HLS_MIME = 'application/vnd.apple.mpegurl';

async function bundledHls(): Promise<HlsClass> {
  const module = await import('hls.js');
  return module.default as unknown as HlsClass;
}

function releaseElement(video: HTMLVideoElement): void {
  video.removeAttribute('src');
  video.load();
}

function attachNatively(
  video: HTMLVideoElement,
  url: string,
  options: AttachOptions,
): HlsAttachment {
  const onError = () => {
    const code = video.error?.code ?? 0;
    // MEDIA_ERR_SRC_NOT_SUPPORTED: the engine cannot play what the playlist holds.
    const kind = code === 4 ? 'codec' : 'other';
    options.onFatalError?.(`lecture HLS native impossible (code ${code})`, kind);
  };
  video.addEventListener('error', onError);
  video.src = url;
  return {
    engine: 'native',
    detach() {
      video.removeEventListener('error', onError);
      releaseElement(video);
    },
  };
}

export async function attachHlsSource(
  video: HTMLVideoElement,
  url: string,
  options: AttachOptions = {},
): Promise<HlsAttachment> {
  const token = options.bearerToken;
  const Hls = await (options.loadHls ?? bundledHls)();
  if (!Hls.isSupported()) {
    if (!token && video.canPlayType(HLS_MIME) !== '') return attachNatively(video, url, options);
    throw new Error('Ce navigateur ne sait pas lire les flux HLS.');
  }
  const hls = new Hls({
    enableWorker: true,
    lowLatencyMode: false,
    // The film's start, not the live edge of a playlist still growing.
    startPosition: 0,
    // At most a minute ahead: a two-hour proxy is not read whole into memory.
    maxBufferLength: 60,
    ...(token ? { xhrSetup: authorizeOwnOrigin(url, token) } : {}),
  });
  let detached = false;
  let recoveredAt = -Infinity;
  hls.on(Hls.Events.ERROR, (_event, data) => {
    if (!data.fatal || detached) return;
    const kind = hlsErrorKind(data);
    const now = performance.now();
    if (kind === 'media' && now - recoveredAt > RECOVERY_QUIET_MS) {
      recoveredAt = now;
      console.warn(`[hls] erreur média, reprise : ${data.details}`);
      hls.recoverMediaError();
      return;
    }
    detached = true;
    hls.destroy();
    options.onFatalError?.(`${data.type}: ${data.details}`, kind === 'codec' ? 'codec' : 'other');
  });
  hls.loadSource(url);
  hls.attachMedia(video);
  return {
    engine: 'hls.js',
    detach() {
      if (!detached) hls.destroy();
      detached = true;
      releaseElement(video);
    },
  };
}
