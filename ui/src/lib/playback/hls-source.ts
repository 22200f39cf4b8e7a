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

export interface AttachOptions {
  /** A failure that ends playback, with hls.js's error type and details. */
  onFatalError?: (message: string) => void;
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
    options.onFatalError?.(`lecture HLS native impossible (code ${code})`);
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
    ...(token ? { xhrSetup: authorizeOwnOrigin(url, token), maxBufferLength: 60 } : {}),
  });
  let detached = false;
  hls.on(Hls.Events.ERROR, (_event, data) => {
    if (!data.fatal || detached) return;
    detached = true;
    hls.destroy();
    options.onFatalError?.(`${data.type}: ${data.details}`);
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
