/**
 * The editor's shared video: what the element plays (the source, a remux or an HLS proxy made
 * by the native side, started at once when the web view cannot play the file), the project's
 * native player that gives the sound and the clock, and the plan handed to it. The element
 * shows the picture only, muted.
 */
import { errorText } from '$lib/bridge/errors';
import { listen } from '$lib/bridge/events';
import { invoke } from '$lib/bridge/ipc';
import { showNotice } from '$lib/bridge/notices.svelte';
import type { VideoInfo, VideoProxyHint, ZezeraProject } from '$lib/document/types';
import { projectFps } from '$lib/document/timecode';
import { isForeignPath } from '$lib/files/paths';
import type { StatusItem } from '$lib/shell/status-items';
import type { AudioError, OutputSelection, PlayerEngine } from './audio-engine';
import { attachHlsSource, type HlsAttachment } from './hls-source';
import { mediaFileUrl, mediaServerBase } from './media-server';
import { unreachableLine } from './reachability';
import {
  buildProjectPlan,
  PlanError,
  planEnvelopes,
  sourcelessPlan,
  stripEnvelopes,
  type PlanOptions,
} from './mix-plan';
import { NativePlayer } from './native-player';
import { chooseProjectVideo } from './video-choice';
import { INTAKE_TEXTS } from './video-intake';
import type { ProjectPlan } from './audio-engine';

export interface PlaybackResolution {
  kind: 'native' | 'remux' | 'proxy';
  path: string | null;
  proxyState: 'pending' | 'cached' | null;
  sourceKey: string | null;
  videoInfo: VideoInfo | null;
  directPlayable: boolean;
  defaultAudioPlayable: boolean;
}

interface ProxyJobResult {
  jobId: string;
  cached: boolean;
  proxyPath: string | null;
  sourceKey: string;
}

/** The shell's proxy job view (the toast and the status bar). */
export interface ProxyJobView {
  begin(jobId: string, kind: 'transcode' | 'remux-video', sourcePath: string): void;
}

export const QUALITIES = {
  low: { maxHeight: 540, crf: 28 },
  medium: { maxHeight: 720, crf: 25 },
  high: { maxHeight: 1080, crf: 23 },
} as const;

/** Where a cloud project's video plays from; the master playlist's address when streamed. */
export interface OnlinePlayback {
  mode: 'local' | 'stream' | 'preparing' | 'unavailable';
  masterUrl: string | null;
  localPath: string | null;
  /** The user's token, for the stream's requests to the service. */
  bearerToken: string | null;
}

/** The stems whose renditions the project's online bundle holds, and that bundle. */
export interface StemRenditions {
  bundle: string;
  stemIds: ReadonlySet<string>;
}

/** Where the element's picture comes from; "deciding" while a cloud project's is looked up. */
export type MediaOrigin = 'deciding' | 'local' | 'stream' | 'preparing' | 'unavailable';

export const ONLINE_AUDIO_PREPARING = 'Préparation de l’audio en ligne';

/**
 * Milliseconds before looking again at an online bundle the service is still preparing
 * (`attempt` from 0): 2 s, growing by half up to 15 s.
 */
export function preparingRecheckMs(attempt: number): number {
  return Math.min(2_000 * 1.5 ** attempt, 15_000);
}

export const STEM_MISSING_TEXTS = {
  local:
    'Piste séparée introuvable sur ce poste : la piste embarquée de la vidéo est lue à la place.',
  cloud:
    'Piste séparée pas encore en ligne et absente de ce poste : la piste embarquée de la vidéo est lue à la place.',
} as const;

/** How long the online bundle's stems are waited for before the plan does without them. */
export const STEM_RENDITIONS_WAIT_MS = 5_000;

export const ONLINE_BUNDLE_MISSING =
  'La version du média en ligne est indisponible. Rouvrez le projet pour actualiser son accès.';

/** The bundle of an online master playlist's address, or null when it names none. */
export function bundleOfStream(url: string): string | null {
  try {
    const parsed = new URL(url);
    if (parsed.username || parsed.password || parsed.search || parsed.hash) return null;
    const parts = parsed.pathname.split('/').filter(Boolean);
    const [api, v1, projects, , media, proxy, bundle, file] = parts.slice(-8);
    const shaped =
      parts.length >= 8 &&
      api === 'api' &&
      v1 === 'v1' &&
      projects === 'projects' &&
      media === 'media' &&
      proxy === 'proxy' &&
      file === 'master.m3u8';
    return shaped && /^[A-Za-z0-9_-]{1,160}$/.test(bundle) ? bundle : null;
  } catch {
    return null;
  }
}

/** What a pass of the plan mixes, and who hears of take files found gone meanwhile. */
export type PlanPass = Omit<PlanOptions, 'mediaKeys'> & {
  onMissingFiles?: (paths: string[]) => void;
};

export interface VideoHostOptions {
  session: {
    readonly currentProject: ZezeraProject | null;
    readonly projectId: string | null;
    updateTimelineSettings(patch: Partial<ZezeraProject['timeline']>): void;
    /** An edit: the band takes the length the element found. */
    update(change: (document: ZezeraProject) => ZezeraProject): void;
    /** Keeps what the probe and the proxy told, not an edit of the user's. */
    keepFound(change: (document: ZezeraProject) => ZezeraProject): void;
  };
  selection: () => OutputSelection;
  quality: () => string;
  jobs: ProxyJobView;
  engine: PlayerEngine;
  /** Resolves once FFmpeg can run (a project may open before the splash has made sure). */
  ffmpegReady: () => Promise<unknown>;
  /** Null for a project that is not in the cloud: its own file plays. */
  onlinePlayback?: (project: ZezeraProject) => Promise<OnlinePlayback | null>;
  /** Whether a file is on this computer (a stem's); every file is when absent. */
  exists?: (path: string) => Promise<boolean>;
  /** The stems a cloud project's online bundle holds; null when it cannot tell. */
  stemRenditions?: (projectId: string) => Promise<StemRenditions | null>;
  /** Writes what was found of the video (probe, proxy) with the open project. */
  saveFound?: () => Promise<unknown>;
  /** The project's thumbnail made (or found up to date) at `path`, asked for at `askedAt` (ms). */
  thumbnailMade?: (projectId: string, path: string, askedAt: number) => void;
}

/** The status bar's item while the online sound of the open project is being prepared. */
export function onlineAudioStatusItem(host: {
  media: MediaOrigin;
  openingOnline: boolean;
}): StatusItem | null {
  if (host.media !== 'preparing' && !host.openingOnline) return null;
  return {
    id: 'native-cloud-audio',
    label: ONLINE_AUDIO_PREPARING,
    progress: null,
    tone: 'progress',
    active: true,
  };
}

const ENVELOPE_DEBOUNCE_MS = 80;
const HLS_RETRIES_MS = [400, 1500];
const TOAST_MS = 6000;

const masterBeside = (path: string) =>
  path.endsWith('.m3u8') ? path : path.replace(/[^/\\]*$/, 'master.m3u8');

export class VideoHost {
  /** The URL the element plays; "" while none is ready. */
  src = $state('');
  sourcePath = $state('');
  /** The element shows a copy made by the native side. */
  playingCopy = $state(false);
  /** Seconds a growing proxy has reached; null when the whole source can be reached. */
  transcodedSeconds: number | null = $state(null);
  /** Raised when the project's thumbnail was made: its address changes with it. */
  thumbnailVersion = $state(0);
  /** The present URL could not be reached after the retries. */
  unreachable = $state(false);
  /** The project's video file, when it is not on this computer (nothing prepares it then). */
  missingPath: string | null = $state(null);
  player: NativePlayer | null = $state.raw(null);
  /** The editor's player plays (the shell's audio alerts wait meanwhile). */
  playing = $state(false);
  #stopWatching: (() => void) | null = null;
  playerProblem: { message: string; code?: string } | null = $state(null);
  /** The failure that stopped the player (a blocked plan is only a problem). */
  playerFailure: { message: string; code?: string } | null = $state(null);
  /** Raised to rebuild the player (the user's "Réessayer"). */
  retry = $state(0);
  media: MediaOrigin = $state('local');
  /** A player of the online stream is opening (its first answer clears it). */
  openingOnline = $state(false);

  readonly #o: VideoHostOptions;
  /** The shared video element, once the panel showing it is mounted. */
  element: HTMLVideoElement | null = $state.raw(null);
  /** Raised for each element attached: a player built on an earlier one must be rebuilt. */
  elementSerial = $state(0);
  #hls: HlsAttachment | null = null;
  #token = 0;
  #jobId: string | null = null;
  #stopJob: (() => void) | null = null;
  #lastPlan: ProjectPlan | null = null;
  #envelopeTimer: ReturnType<typeof setTimeout> | null = null;
  #retryTimer: ReturnType<typeof setTimeout> | null = null;
  #triedTranscode = new Set<string>();
  /** Online streams whose access was asked again after they failed. */
  #refreshedStreams = new Set<string>();
  #streamToken: string | null = null;
  #recheckTimer: ReturnType<typeof setTimeout> | null = null;
  /** The open project is a cloud one (its online media may stand in for files missing here). */
  #cloudProject = false;
  /**
   * Per stem path of the open project: on this computer, or being asked (undefined); replaced,
   * with all else learnt of its stems, when the project is left.
   */
  #stemPresence = new Map<string, boolean | undefined>();
  /** The online stems of the open project: undefined until asked, null when there are none. */
  #stemRenditions: StemRenditions | null | undefined = undefined;
  #askingRenditions = false;
  /** The bundle the present player was given, for files read from the online bundle. */
  #playerBundle: string | null = null;
  /** The last plan asked for, made again when an answer about the stems comes. */
  #lastPass: { project: ZezeraProject; options: PlanPass } | null = null;
  /** Missing stems already reported, per project and set of stems. */
  #reportedMissing = new Set<string>();
  /** The range the editor's player repeats, given to every player built. */
  #loop: [number, number] | null = null;

  constructor(options: VideoHostOptions) {
    this.#o = options;
  }

  /** The seekable end: the duration, or how far a growing proxy has come. */
  seekableEnd(duration: number): number {
    return this.transcodedSeconds === null ? duration : Math.min(duration, this.transcodedSeconds);
  }

  attachElement(video: HTMLVideoElement | null): void {
    if (video === this.element) return;
    this.element?.removeEventListener('loadedmetadata', this.#metadataLoaded);
    this.element = video;
    if (video) {
      video.addEventListener('loadedmetadata', this.#metadataLoaded);
      this.elementSerial++;
      video.muted = true;
      for (const track of Array.from(video.textTracks ?? [])) track.mode = 'disabled';
      void this.#showPicture();
    }
  }

  /** Chooses what plays the project's video and starts the job that prepares it. */
  async load(project: ZezeraProject): Promise<void> {
    const token = ++this.#token;
    const path = project.video.source?.path ?? '';
    const projectId = project.metadata.id;
    this.#stopRecheck();
    this.#setSrc('', false);
    this.unreachable = false;
    this.missingPath = null;
    this.transcodedSeconds = null;
    this.media = path && this.#o.onlinePlayback ? 'deciding' : 'local';
    if (!path) {
      this.#cancelJob();
      this.sourcePath = '';
      return;
    }
    try {
      const online = (await this.#o.onlinePlayback?.(project)) ?? null;
      if (!this.#current(token, projectId)) return;
      const source = online?.localPath ?? path;
      if (source !== this.sourcePath || (online && online.mode !== 'local')) this.#cancelJob();
      this.sourcePath = source;
      this.#cloudProject = online !== null;
      if (online && online.mode !== 'local') return this.#playOnline(online, token, projectId);
      this.media = 'local';
      if (isForeignPath(source)) return this.#reportMissing(source);
      if (this.#o.exists && !(await this.#o.exists(source).catch(() => true))) {
        if (this.#current(token, projectId)) this.#reportMissing(source);
        return;
      }
      await this.#o.ffmpegReady();
      if (!this.#current(token, projectId)) return;
      this.#makeThumbnail(source, projectId, token);
      const [resolution, base] = await Promise.all([
        invoke<PlaybackResolution>('proxy_resolve_video_for_playback', {
          sourcePath: source,
          hint: project.video.proxy ?? null,
          videoOnly: true,
        }),
        mediaServerBase(),
      ]);
      if (!this.#current(token, projectId)) return;
      this.#keepProbe(resolution, source);
      const url = (path: string) => mediaFileUrl(base, path);
      if (
        resolution.kind === 'native' ||
        (resolution.kind === 'remux' && resolution.directPlayable)
      ) {
        this.#setSrc(url(source), false);
      } else if (resolution.proxyState === 'cached' && resolution.path) {
        const path = resolution.kind === 'proxy' ? masterBeside(resolution.path) : resolution.path;
        this.#setSrc(url(path), true);
        if (resolution.kind === 'proxy' && resolution.sourceKey) {
          this.#keepHint(
            {
              sourceKey: resolution.sourceKey,
              proxyFilename: `${resolution.sourceKey}/master.m3u8`,
            },
            source,
          );
        }
      } else if (resolution.kind === 'remux') {
        await this.#startRemux(token, projectId, source, base);
      } else {
        await this.#startTranscode(token, projectId, source, base);
      }
    } catch (err) {
      const text = errorText(err);
      if (!text.includes('cancelled')) showNotice(text, 'error', TOAST_MS);
    }
  }

  /** The video is not where the project says: the user may point to it ("Localiser…"). */
  #reportMissing(path: string): void {
    this.#cancelJob();
    this.missingPath = path;
    showNotice(`${INTAKE_TEXTS.missing}\n${path}`, 'error', TOAST_MS, {
      label: 'Localiser…',
      onClick: () => void chooseProjectVideo(),
    });
  }

  /** The project's thumbnail, made if missing (best effort): the panel's poster while loading. */
  #makeThumbnail(videoPath: string, projectId: string, token: number): void {
    const askedAt = Date.now();
    invoke<string>('get_or_generate_thumbnail', { videoPath, projectId })
      .then((path) => {
        if (this.#current(token, projectId)) this.thumbnailVersion++;
        this.#o.thumbnailMade?.(projectId, path, askedAt);
      })
      .catch((err: unknown) => console.warn('[video-loader] génération de vignette ignorée:', err));
  }

  /** Makes a proxy of the local video on request, even of a file that plays as it is. */
  async generateProxy(projectId: string): Promise<void> {
    if (!this.sourcePath || this.media !== 'local' || this.#jobId) return;
    try {
      const base = await mediaServerBase();
      await this.#startTranscode(this.#token, projectId, this.sourcePath, base);
    } catch (err) {
      showNotice(errorText(err), 'error', TOAST_MS);
    }
  }

  /** The project's online stream, or why there is none yet. */
  #playOnline(online: OnlinePlayback, token: number, projectId: string): void {
    if (online.mode === 'preparing') {
      this.media = 'preparing';
      this.#recheckOnline(token, projectId, 0);
      return;
    }
    if (online.mode !== 'stream' || !online.masterUrl) {
      this.media = 'unavailable';
      return;
    }
    this.#streamToken = online.bearerToken;
    this.media = 'stream';
    this.#setSrc(online.masterUrl, false);
  }

  /**
   * The service is preparing the bundle: asked again with a growing wait while it does, then
   * loaded as usual once it is ready, failed or gone.
   */
  #recheckOnline(token: number, projectId: string, attempt: number): void {
    this.#recheckTimer = setTimeout(async () => {
      this.#recheckTimer = null;
      const project = this.#o.session.currentProject;
      if (!project || !this.#current(token, projectId)) return;
      const online = await this.#o.onlinePlayback?.(project).catch(() => null);
      if (!this.#current(token, projectId)) return;
      if (online?.mode === 'preparing') this.#recheckOnline(token, projectId, attempt + 1);
      else void this.load(project);
    }, preparingRecheckMs(attempt));
  }

  #stopRecheck(): void {
    if (this.#recheckTimer) clearTimeout(this.#recheckTimer);
    this.#recheckTimer = null;
  }

  #current(token: number, projectId: string): boolean {
    return token === this.#token && this.#o.session.projectId === projectId;
  }

  #keepProbe(resolution: PlaybackResolution, source: string): void {
    const info = resolution.videoInfo;
    const project = this.#o.session.currentProject;
    if (!info || !project || project.video.source?.path !== source || project.video.videoInfo) {
      return;
    }
    this.#o.session.keepFound((document) => {
      const video = document.video;
      const probed = info.durationSec > 0;
      return {
        ...document,
        video: {
          ...video,
          videoInfo: info,
          source: video.source && {
            ...video.source,
            duration: probed ? info.durationSec : video.source.duration,
            fps: info.fps > 0 ? info.fps : video.source.fps,
            dimensions: { width: info.width, height: info.height },
          },
        },
        timeline: probed
          ? { ...document.timeline, totalDuration: info.durationSec }
          : document.timeline,
      };
    });
    this.#saveFound();
  }

  /** What was found of the video is written with the project, so the next opening has it. */
  #saveFound(): void {
    void this.#o
      .saveFound?.()
      .catch((err: unknown) => console.warn('[video-loader] autosave après probe échoué:', err));
  }

  /**
   * A project whose probe told no duration takes the element's (and its picture size) when it
   * differs from the band's by more than half a second; a growing copy's length is not the
   * video's.
   */
  readonly #metadataLoaded = (): void => {
    const video = this.element;
    const project = this.#o.session.currentProject;
    if (!video || !project?.video.source || this.transcodedSeconds !== null) return;
    // Before the probe is kept, the source's duration is the one the intake's probe told.
    const { videoInfo, source } = project.video;
    if ((videoInfo ? videoInfo.durationSec : source.duration) > 0) return;
    const duration = video.duration;
    if (!Number.isFinite(duration) || duration <= 0) return;
    if (Math.abs(duration - project.timeline.totalDuration) <= 0.5) return;
    const sized = video.videoWidth > 0 && video.videoHeight > 0;
    this.#o.session.update((document) => {
      const source = document.video.source;
      if (!source) return document;
      return {
        ...document,
        video: {
          ...document.video,
          source: {
            ...source,
            duration,
            fps: source.fps > 0 ? source.fps : 25,
            dimensions: sized
              ? { width: video.videoWidth, height: video.videoHeight }
              : source.dimensions,
          },
        },
        timeline: { ...document.timeline, totalDuration: duration },
      };
    });
  };

  #keepHint(hint: VideoProxyHint, source: string): void {
    const project = this.#o.session.currentProject;
    if (!project || project.video.source?.path !== source) return;
    const old = project.video.proxy;
    if (old?.sourceKey === hint.sourceKey && old.proxyFilename === hint.proxyFilename) return;
    this.#o.session.keepFound((document) => ({
      ...document,
      video: { ...document.video, proxy: hint },
    }));
    this.#saveFound();
  }

  async #followJob(
    jobId: string,
    handlers: {
      playable: (path: string) => void;
      complete: (path: string, sourceKey: string) => void;
      failed: (kind: string, message: string) => void;
    },
  ): Promise<void> {
    const mine =
      <T extends { jobId: string }>(handler: (payload: T) => void) =>
      ({ payload }: { payload: T }) => {
        if (payload.jobId === jobId) handler(payload);
      };
    const stops = await Promise.all([
      listen<{ jobId: string; currentTimeSec?: number }>(
        'proxy:progress',
        mine((p) => {
          if (typeof p.currentTimeSec === 'number') this.transcodedSeconds = p.currentTimeSec;
        }),
      ),
      listen<{ jobId: string; proxyPath: string }>(
        'proxy:livePlayable',
        mine((p) => handlers.playable(p.proxyPath)),
      ),
      listen<{ jobId: string; proxyPath: string; sourceKey: string }>(
        'proxy:complete',
        mine((p) => {
          this.transcodedSeconds = null;
          this.#jobId = null;
          handlers.complete(p.proxyPath, p.sourceKey);
        }),
      ),
      listen<{ jobId: string; kind: string; message: string }>(
        'proxy:error',
        mine((p) => {
          this.#jobId = null;
          handlers.failed(p.kind, p.message);
        }),
      ),
      listen<{ jobId: string }>(
        'proxy:cancelledPartial',
        mine(() => (this.#jobId = null)),
      ),
    ]);
    this.#stopJob = () => stops.forEach((stop) => stop());
  }

  async #startRemux(token: number, projectId: string, source: string, base: string): Promise<void> {
    const result = await invoke<ProxyJobResult>('proxy_start_remux', {
      args: { sourcePath: source, projectId, stemPaths: [], videoOnly: true },
    });
    if (!this.#current(token, projectId)) return;
    if (result.cached && result.proxyPath) {
      this.#setSrc(mediaFileUrl(base, result.proxyPath), true);
      return;
    }
    this.#stopJob?.();
    this.#jobId = result.jobId;
    this.#o.jobs.begin(result.jobId, 'remux-video', source);
    await this.#followJob(result.jobId, {
      playable: (path) =>
        this.#current(token, projectId) && this.#setSrc(mediaFileUrl(base, path), true),
      complete: (path) => {
        if (this.#current(token, projectId) && !this.src)
          this.#setSrc(mediaFileUrl(base, path), true);
      },
      failed: (_kind, message) => {
        if (message.includes('cancelled') || !this.#current(token, projectId)) return;
        console.warn(`[video-loader] remux failed, falling back to transcode: ${message}`);
        void this.#startTranscode(token, projectId, source, base);
      },
    });
  }

  async #startTranscode(
    token: number,
    projectId: string,
    source: string,
    base: string,
  ): Promise<void> {
    this.#triedTranscode.add(source);
    const quality = QUALITIES[this.#o.quality() as keyof typeof QUALITIES] ?? QUALITIES.high;
    this.#cancelJob();
    const jobId = await invoke<string>('proxy_start_generation', {
      args: { sourcePath: source, projectId, ...quality, videoOnly: true },
    });
    if (!this.#current(token, projectId)) {
      void invoke('proxy_cancel_generation', { jobId }).catch(() => undefined);
      return;
    }
    this.#jobId = jobId;
    this.#o.jobs.begin(jobId, 'transcode', source);
    await this.#followJob(jobId, {
      playable: (path) =>
        this.#current(token, projectId) && this.#setSrc(mediaFileUrl(base, path), true),
      complete: (path, sourceKey) => {
        if (!this.#current(token, projectId)) return;
        if (!this.src) this.#setSrc(mediaFileUrl(base, path), true);
        this.#keepHint({ sourceKey, proxyFilename: `${sourceKey}/master.m3u8` }, source);
      },
      failed: () => undefined,
    });
  }

  #cancelJob(): void {
    this.#stopJob?.();
    this.#stopJob = null;
    const jobId = this.#jobId;
    this.#jobId = null;
    this.transcodedSeconds = null;
    if (jobId && !jobId.startsWith('remux-')) {
      void invoke('proxy_cancel_generation', { jobId }).catch(() =>
        console.warn('[proxy] annulation du job du projet quitté échouée'),
      );
    }
  }

  #setSrc(url: string, copy: boolean): boolean {
    if (url === this.src && copy === this.playingCopy) return true;
    this.src = url;
    this.playingCopy = copy;
    this.unreachable = false;
    void this.#showPicture();
    return true;
  }

  /** Puts the present URL on the element: HLS through hls.js or the engine, else directly. */
  async #showPicture(attempt = 0): Promise<void> {
    const video = this.element;
    if (!video) return;
    this.#hls?.detach();
    this.#hls = null;
    if (this.#retryTimer) clearTimeout(this.#retryTimer);
    const url = this.src;
    if (!url) {
      video.removeAttribute('src');
      video.load();
      return;
    }
    if (!url.includes('.m3u8')) {
      video.onerror = () => this.#pictureFailed(url);
      video.src = url;
      return;
    }
    video.onerror = null;
    try {
      this.#hls = await attachHlsSource(video, url, {
        bearerToken: (this.media === 'stream' && this.#streamToken) || undefined,
        onFatalError: (message, kind) => {
          if (url !== this.src) return;
          if (kind === 'codec') return this.#codecRefused(message);
          if (this.media === 'stream') return this.#streamFailed(url, message);
          const next = HLS_RETRIES_MS[attempt];
          if (next === undefined) {
            this.unreachable = true;
            void unreachableLine(url, message).then((line) => console.warn(line));
            return;
          }
          this.#retryTimer = setTimeout(() => {
            if (url === this.src) void this.#showPicture(attempt + 1);
          }, next);
        },
      });
    } catch (err) {
      this.unreachable = true;
      console.warn(`[SharedVideoHost] ${errorText(err)}`);
    }
  }

  /**
   * The engine cannot play the codecs of the stream: it goes, and a local source gets a
   * transcode it can play (once per source).
   */
  #codecRefused(message: string): void {
    this.#setSrc('', false);
    const project = this.#o.session.currentProject;
    if (this.media !== 'local' || !project || this.#triedTranscode.has(this.sourcePath)) {
      this.unreachable = true;
      return;
    }
    console.warn(`[SharedVideoHost] hls codec error: ${message}`);
    const token = this.#token;
    void mediaServerBase().then((base) =>
      this.#startTranscode(token, project.metadata.id, this.sourcePath, base),
    );
  }

  /**
   * The online stream failed: its access is asked again (a new token and address), once for
   * this address; failing again, it is unreachable.
   */
  #streamFailed(url: string, message: string): void {
    const project = this.#o.session.currentProject;
    if (!project || this.#refreshedStreams.has(url)) {
      this.unreachable = true;
      console.warn(`[SharedVideoHost] flux en ligne injoignable (${message})`);
      return;
    }
    this.#refreshedStreams.add(url);
    console.warn(`[SharedVideoHost] flux en ligne interrompu, accès actualisé (${message})`);
    void this.load(project);
  }

  #pictureFailed(url: string): void {
    if (url !== this.src) return;
    const project = this.#o.session.currentProject;
    if (this.playingCopy || !project) {
      console.warn('[SharedVideoHost] proxy playback errored:', this.element?.error?.code);
      this.unreachable = true;
      return;
    }
    if (this.#triedTranscode.has(this.sourcePath)) return;
    console.warn('[SharedVideoHost] transcode fallback:', this.element?.error?.code);
    const token = this.#token;
    void mediaServerBase().then((base) =>
      this.#startTranscode(token, project.metadata.id, this.sourcePath, base),
    );
  }

  /** A track was chosen: a player that had failed is built again, to play it. */
  rebuildFailedPlayer(): void {
    if (this.playerFailure) this.retry++;
  }

  /** Tries the present URL again (the user's "Réessayer"). */
  retryPicture(): void {
    this.unreachable = false;
    void this.#showPicture();
  }

  // --- the project's native player -------------------------------------------------------

  /** Builds the editor's player for the open project; the previous one is disposed first. */
  buildPlayer(project: ZezeraProject, suspended = false): NativePlayer | null {
    const keepAt = this.player?.currentTime;
    this.disposePlayer();
    const video = this.element;
    const duration = project.timeline.totalDuration;
    const streamed = this.media === 'stream';
    if (!video || !project.video.source || !(duration > 0)) return null;
    if (this.media !== 'local' && !streamed) return null;
    const cloudBundle = streamed
      ? bundleOfStream(this.src)
      : (this.#stemRenditions?.bundle ?? null);
    if (streamed && !cloudBundle) {
      this.playerProblem = this.playerFailure = {
        message: ONLINE_BUNDLE_MISSING,
        code: 'mediaUnauthorized',
      };
      return null;
    }
    const player = new NativePlayer({
      projectId: project.metadata.id,
      duration,
      fps: projectFps(project),
      selection: this.#o.selection(),
      video,
      engine: this.#o.engine,
      gate: this.#o.ffmpegReady(),
      suspended,
      cloudBundle,
      dropMissing: (plan) => this.#dropMissingTakes(plan),
      onChange: (problem) => {
        if (this.player === player) this.openingOnline = false;
        this.playerProblem = problem;
        this.playerFailure = problem?.code ? problem : null;
      },
    });
    this.playerProblem = null;
    this.playerFailure = null;
    this.player = player;
    this.#watchPlaying(player);
    this.#playerBundle = cloudBundle;
    this.openingOnline = streamed && !suspended;
    this.#lastPlan = null;
    player.currentTime = keepAt ?? project.timeline.playheadPosition;
    if (this.#loop) player.setLoop(this.#loop);
    this.updatePlan(project);
    return player;
  }

  /** The range the editor's player repeats, or null; kept for the players built later. */
  setLoop(range: [number, number] | null): void {
    const same = range?.[0] === this.#loop?.[0] && range?.[1] === this.#loop?.[1];
    if (same) return;
    this.#loop = range;
    this.player?.setLoop(range);
  }

  #watchPlaying(player: NativePlayer): void {
    const update = () => (this.playing = !player.paused);
    const names = ['play', 'pause', 'ended', 'error'];
    names.forEach((name) => player.addEventListener(name, update));
    this.#stopWatching = () => {
      names.forEach((name) => player.removeEventListener(name, update));
      this.playing = false;
    };
  }

  /** A project player without picture, for a take heard where the editor's player is closed. */
  openAudioPlayer(project: ZezeraProject): NativePlayer {
    const player = new NativePlayer({
      projectId: project.metadata.id,
      duration: project.timeline.totalDuration,
      fps: projectFps(project),
      selection: this.#o.selection(),
      video: document.createElement('video'),
      audioOnly: true,
      engine: this.#o.engine,
      gate: this.#o.ffmpegReady(),
    });
    void player.setPlan(sourcelessPlan(project));
    return player;
  }

  /**
   * What of the open project plays from its online bundle here: all of it when the project
   * streams, else the stems the bundle holds (as far as asked); null for media all here.
   */
  onlineMedia(): { bundle: string; streamed: boolean; stemIds: ReadonlySet<string> } | null {
    const streamed = this.media === 'stream';
    const bundle = streamed ? bundleOfStream(this.src) : (this.#stemRenditions?.bundle ?? null);
    if (!bundle) return null;
    return { bundle, streamed, stemIds: this.#stemRenditions?.stemIds ?? new Set() };
  }

  /** Closes the editor's player; resolves once the engine has let it go. */
  disposePlayer(): Promise<void> {
    const player = this.player;
    if (!player) return Promise.resolve();
    if (this.#envelopeTimer) clearTimeout(this.#envelopeTimer);
    this.#o.session.updateTimelineSettings({ playheadPosition: player.currentTime });
    player.pause();
    const closed = player.dispose();
    this.#stopWatching?.();
    this.#stopWatching = null;
    this.player = null;
    this.openingOnline = false;
    this.#lastPlan = null;
    return closed;
  }

  /**
   * Gives the player the project's plan, or only its changed envelopes; `options` choose what
   * it mixes (the dubbing workspace mixes its base and the takes).
   */
  updatePlan(project: ZezeraProject, options: PlanPass = {}): void {
    const player = this.player;
    if (!player) return;
    this.#lastPass = { project, options };
    const streamed = this.media === 'stream';
    const missing = streamed ? new Set<string>() : this.#missingStems(project);
    if (!missing) return;
    const online = missing.size > 0 && this.#cloudProject ? this.#onlineStems(project) : null;
    if (online === undefined) return;
    let plan: ProjectPlan;
    try {
      plan = buildProjectPlan(project, {
        ...options,
        missingFiles: new Set([...(options.missingFiles ?? []), ...missing]),
        cloud: streamed,
        cloudStemIds: online?.stemIds,
        mediaKeys: (path) => path,
      });
    } catch (err) {
      if (!(err instanceof PlanError)) throw err;
      this.#lastPlan = null;
      player.blockPlan(err.message);
      return;
    }
    if (options.reference !== 'dubbing') this.#reportMissingStems(project, missing, online);
    const previous = this.#lastPlan;
    this.#lastPlan = plan;
    if (
      previous &&
      JSON.stringify(stripEnvelopes(previous)) === JSON.stringify(stripEnvelopes(plan))
    ) {
      if (this.#envelopeTimer) clearTimeout(this.#envelopeTimer);
      this.#envelopeTimer = setTimeout(() => {
        const before = planEnvelopes(previous);
        for (const [id, envelope] of planEnvelopes(plan)) {
          if (JSON.stringify(before.get(id)) !== JSON.stringify(envelope)) {
            void player.setEnvelope(id, envelope);
          }
        }
      }, ENVELOPE_DEBOUNCE_MS);
      return;
    }
    void player.setPlan(plan);
  }

  /**
   * The engine refused `plan`: the takes whose file is gone from this computer are told to the
   * pass's owner, and the plan is made again without them. False when none is gone.
   */
  async #dropMissingTakes(plan: ProjectPlan): Promise<boolean> {
    const pass = this.#lastPass;
    const exists = this.#o.exists;
    const report = pass?.options.onMissingFiles;
    if (!pass || !exists || !report) return false;
    const paths = [
      ...new Set(plan.sources.filter((s) => s.id.startsWith('take:')).map((s) => s.mediaKey)),
    ];
    const found = await Promise.all(paths.map((path) => exists(path).catch(() => false)));
    const gone = paths.filter((_, i) => !found[i]);
    if (gone.length === 0) return false;
    report(gone);
    if (this.#lastPass === pass) {
      const missingFiles = new Set([...(pass.options.missingFiles ?? []), ...gone]);
      this.updatePlan(pass.project, { ...pass.options, missingFiles });
    }
    return true;
  }

  /** The plan once more, with what was learnt of the stems since. */
  #passAgain(projectId: string): void {
    const pass = this.#lastPass;
    if (pass && pass.project.metadata.id === projectId && this.#o.session.projectId === projectId) {
      this.updatePlan(pass.project, pass.options);
    }
  }

  /**
   * The paths of the project's ready stems missing on this computer; null until every one was
   * looked for (each file once per opening; each answer makes the plan again).
   */
  #missingStems(project: ZezeraProject): Set<string> | null {
    const exists = this.#o.exists;
    if (!exists) return new Set();
    const projectId = project.metadata.id;
    const paths = project.audio.stems
      .filter((stem) => stem.status === 'ready' && stem.filePath)
      .map((stem) => stem.filePath);
    for (const path of paths) {
      if (this.#stemPresence.has(path)) continue;
      this.#stemPresence.set(path, undefined);
      const presence = this.#stemPresence;
      void exists(path)
        .catch(() => false)
        .then((found) => {
          if (presence !== this.#stemPresence) return;
          presence.set(path, found);
          this.#passAgain(projectId);
        });
    }
    if (paths.some((path) => this.#stemPresence.get(path) === undefined)) return null;
    return new Set(paths.filter((path) => !this.#stemPresence.get(path)));
  }

  /**
   * The stems the online bundle holds, asked once per opening of a cloud project with stems
   * missing here (waited for at most `STEM_RENDITIONS_WAIT_MS`); undefined while asking. The
   * player takes the bundle: the one it has, or a new player for another one.
   */
  #onlineStems(project: ZezeraProject): StemRenditions | null | undefined {
    if (this.#stemRenditions !== undefined || this.#askingRenditions) return this.#stemRenditions;
    const ask = this.#o.stemRenditions;
    if (!ask) return (this.#stemRenditions = null);
    this.#askingRenditions = true;
    const projectId = project.metadata.id;
    const presence = this.#stemPresence;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<null>((resolve) => {
      timer = setTimeout(() => resolve(null), STEM_RENDITIONS_WAIT_MS);
    });
    void Promise.race([ask(projectId).catch(() => null), late]).then((answer) => {
      clearTimeout(timer);
      // The project was left meanwhile: what it learnt went with it.
      if (presence !== this.#stemPresence) return;
      this.#askingRenditions = false;
      this.#stemRenditions = answer;
      const bundle = answer?.bundle ?? null;
      if (bundle && this.player && bundle !== this.#playerBundle) {
        if (this.#playerBundle) return void this.retry++;
        this.#playerBundle = bundle;
        this.player.useCloudBundle(bundle);
      }
      this.#passAgain(projectId);
    });
    return undefined;
  }

  /** Tells once per project and set of stems that the mix's missing stems are not heard. */
  #reportMissingStems(
    project: ZezeraProject,
    missing: ReadonlySet<string>,
    online: StemRenditions | null,
  ): void {
    const stems = new Map(project.audio.stems.map((stem) => [stem.id, stem]));
    const unheard = project.audio.activeMix.entries
      .map((entry) => (entry.source.kind === 'stem' ? stems.get(entry.source.stemId) : undefined))
      .filter((stem) => !!stem && missing.has(stem.filePath) && !online?.stemIds.has(stem.id))
      .map((stem) => stem!.id)
      .sort();
    if (unheard.length === 0) return;
    const key = [project.metadata.id, ...unheard].join('\n');
    if (this.#reportedMissing.has(key)) return;
    this.#reportedMissing.add(key);
    const text = this.#cloudProject ? STEM_MISSING_TEXTS.cloud : STEM_MISSING_TEXTS.local;
    showNotice(text, 'warn', TOAST_MS);
  }

  /** Leaves the project: the player closes and a job of its source is cancelled. */
  close(): void {
    this.#token++;
    this.#stopRecheck();
    this.disposePlayer();
    this.#cloudProject = false;
    this.#stemPresence = new Map();
    this.#stemRenditions = undefined;
    this.#askingRenditions = false;
    this.#lastPass = null;
    this.#cancelJob();
    this.#hls?.detach();
    this.#hls = null;
    this.src = '';
    this.sourcePath = '';
    this.media = 'local';
  }
}

export type { AudioError };
