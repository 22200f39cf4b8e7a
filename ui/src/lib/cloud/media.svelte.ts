import type { ZezeraProject } from '$lib/document';
import type { StatusItem } from '$lib/shell/status-items';
import { segment, sharesServiceOrigin } from './base';
import { isRecord, type CloudClient } from './client';
import { CloudHttpError, mediaErrorMessage } from './errors';

/*
 * The page's side of a cloud project's media: the status of its uploaded bundle, the bundle's
 * addresses and stem renditions, where playback takes its media from, and the owner's
 * preparation and upload of the bundle (the heavy work is native).
 */

export type MediaState = 'none' | 'preparing' | 'ready' | 'failed';

export interface MediaStatus {
  status: MediaState;
  shareMediaKey?: string;
  streamBaseUrl?: string;
}

const MEDIA_KEY = /^[A-Za-z0-9_-]{1,160}$/;
export const GENERATION_TIMEOUT_MS = 180_000;
export const GENERATION_EXPIRED = 'génération média expirée (aucune progression)';

export function isMediaKey(key: unknown): key is string {
  return typeof key === 'string' && MEDIA_KEY.test(key);
}

export function parseMediaStatus(body: unknown): MediaStatus {
  const record = isRecord(body) ? body : {};
  const known = ['none', 'preparing', 'ready', 'failed'];
  const status = (known.includes(record.status as string) ? record.status : 'none') as MediaState;
  const result: MediaStatus = { status };
  if (typeof record.shareMediaKey === 'string') result.shareMediaKey = record.shareMediaKey;
  if (typeof record.streamBaseUrl === 'string' && record.streamBaseUrl) {
    result.streamBaseUrl = record.streamBaseUrl;
  }
  return result;
}

/** `<stream base>/api/v1/projects/<id>/media/proxy/<key>/<file>`, ids percent-encoded. */
export function bundleUrl(
  streamBase: string,
  projectId: string,
  key: string,
  file: string,
): string {
  const keyPart = key ? `/${segment(key)}` : '';
  return `${streamBase.replace(/\/+$/, '')}/api/v1/projects/${segment(projectId)}/media/proxy${keyPart}/${file}`;
}

/** The stem ids a master playlist lists (`output_stem_<id>.m3u8`). */
export function stemIdsOf(master: string): Set<string> {
  return new Set([...master.matchAll(/output_stem_([A-Za-z0-9_-]+)\.m3u8/g)].map((m) => m[1]));
}

export class CloudMediaApi {
  constructor(readonly client: CloudClient) {}

  async status(projectId: string): Promise<MediaStatus> {
    const answer = await this.client.answer(`/api/v1/projects/${segment(projectId)}/media`);
    if (!answer.ok) throw new CloudHttpError(answer.status, mediaErrorMessage(answer.status));
    return parseMediaStatus(answer.json);
  }

  /** Whether the service holds the thumbnail or a waveform: null when it cannot say. */
  async exists(
    projectId: string,
    what: 'thumbnail' | 'waveform' | 'voice-waveform',
  ): Promise<boolean | null> {
    const tail =
      what === 'thumbnail' ? 'thumbnail' : what === 'waveform' ? 'waveform' : 'waveform?kind=voice';
    const answer = await this.client.answer(
      `/api/v1/projects/${segment(projectId)}/media/${tail}`,
      {
        method: 'HEAD',
      },
    );
    if (answer.status === 404) return false;
    return answer.ok ? true : null;
  }

  /** The bundle's master playlist; the token goes only to the service's own origin. */
  async master(status: MediaStatus, projectId: string): Promise<string> {
    if (!isMediaKey(status.shareMediaKey)) throw new Error('clé média invalide');
    const base = await this.client.baseUrl();
    const url = bundleUrl(
      status.streamBaseUrl ?? base,
      projectId,
      status.shareMediaKey,
      'master.m3u8',
    );
    const response = await this.client.fetchServiceUrl(url);
    if (!response.ok) throw new CloudHttpError(response.status, mediaErrorMessage(response.status));
    return response.text();
  }
}

/**
 * The stems whose renditions a cloud project's ready bundle holds, read from its master playlist,
 * with that bundle; null when none is ready or it cannot be read.
 */
export async function fetchCloudStemRenditions(
  projectId: string,
  api: Pick<CloudMediaApi, 'status' | 'master'>,
  log?: Pick<Console, 'warn'>,
): Promise<{ bundle: string; stemIds: Set<string> } | null> {
  try {
    const status = await api.status(projectId);
    if (status.status !== 'ready' || !isMediaKey(status.shareMediaKey)) return null;
    return {
      bundle: status.shareMediaKey,
      stemIds: stemIdsOf(await api.master(status, projectId)),
    };
  } catch (error) {
    log?.warn('[cloud-media] pistes séparées en ligne indisponibles :', error);
    return null;
  }
}

/** The stems a share bundle carries: the ready ones with a file, the original excepted. */
export function shareStems(document: ZezeraProject): ZezeraProject['audio']['stems'] {
  return document.audio.stems.filter(
    (stem) => stem.kind !== 'original' && stem.status === 'ready' && !!stem.filePath,
  );
}

/** What a project's share bundle is made of: its video source and the stems it carries. */
export function shareMediaSignature(document: ZezeraProject): string {
  return JSON.stringify([
    document.video.source?.path ?? '',
    shareStems(document).map((stem) => [stem.id, stem.filePath]),
  ]);
}

/** Tells, per project, when what its bundle is made of changed since it was last seen. */
export class ShareMediaWatch {
  readonly #seen = new Map<string, string>();

  /** "first" when a project is first seen (its opening), then "changed" or "same". */
  observe(document: ZezeraProject): 'first' | 'changed' | 'same' {
    const id = document.metadata.id;
    const signature = shareMediaSignature(document);
    const before = this.#seen.get(id);
    this.#seen.set(id, signature);
    return before === undefined ? 'first' : before === signature ? 'same' : 'changed';
  }

  /** The project was left: its next observation is an opening again. */
  forget(projectId: string): void {
    this.#seen.delete(projectId);
  }
}

export type PlaybackMode = 'local' | 'stream' | 'preparing' | 'unavailable';

/** Where playback takes a project's media from: a local file, the stream, or neither yet. */
export function playbackMode(
  wanted: 'original' | 'other',
  localPath: string | null,
  status: MediaState,
): PlaybackMode {
  if (wanted === 'original' && localPath) return 'local';
  if (status === 'ready') return 'stream';
  if (status === 'preparing') return 'preparing';
  return localPath ? 'local' : 'unavailable';
}

export interface PlaybackPorts {
  api: Pick<CloudMediaApi, 'status'>;
  /** The project's `projects.db` row: in the cloud, and owned here (a failed read: owned). */
  row: (projectId: string) => Promise<{ isCloud: boolean; owned: boolean }>;
  exists: (path: string) => Promise<boolean>;
  /** The original the user located on this computer for the project, if any. */
  remembered?: (projectId: string) => string | null;
  appDataDir: () => Promise<string>;
  baseUrl: () => Promise<string>;
  log?: Pick<Console, 'warn'>;
}

export interface CloudPlayback {
  mode: PlaybackMode;
  /** Where the bundle is served: the status's stream base when ready, else the base address. */
  streamBase: string;
  shareMediaKey: string | null;
  localPath: string | null;
}

/**
 * This machine's copy of the project's original: the file the user located for it, an owner's
 * file, or a clip's copy.
 */
async function localOriginal(
  document: ZezeraProject,
  ports: PlaybackPorts,
): Promise<string | null> {
  const source = document.video.source;
  const id = document.metadata.id;
  if (!source?.path) return null;
  const located = ports.remembered?.(id);
  if (located && (await ports.exists(located))) return located;
  const row = await ports.row(id).catch(() => ({ isCloud: false, owned: true }));
  if (row.isCloud && !row.owned) return null;
  if (await ports.exists(source.path)) return source.path;
  const name = source.path.split(/[\\/]/).pop() ?? '';
  if (!source.clip || !name || name === '..' || /[\\/]|\.\./.test(id)) return null;
  const copy = [await ports.appDataDir(), 'media', 'clips', id, name].join('/');
  return (await ports.exists(copy)) ? copy : null;
}

/** What an analysis of a cloud project whose media is only online reads: the bundle's renditions. */
export interface AnalysisStream {
  /** The picture rendition's address. */
  videoUrl: string;
  /** The address of the rendition of the video's embedded audio track `index`. */
  audioUrl: (index: number) => string;
  /** The session's token, for a stream served on the service's own origin; null otherwise. */
  bearerToken: string | null;
}

/**
 * The ready bundle of a cloud project whose original is not on this computer, for analyses
 * (transcription); null when the original is here or no bundle is ready.
 */
export async function resolveCloudVideoStreamForAnalysis(
  document: ZezeraProject,
  ports: PlaybackPorts & { token: () => Promise<string | null> },
): Promise<AnalysisStream | null> {
  const found = await resolveCloudMediaForPlayback(document, 'original', ports);
  const key = found.shareMediaKey;
  if (found.mode !== 'stream' || !isMediaKey(key)) return null;
  const url = (file: string) => bundleUrl(found.streamBase, document.metadata.id, key, file);
  const ownOrigin = sharesServiceOrigin(found.streamBase, await ports.baseUrl());
  return {
    videoUrl: url('output_video.m3u8'),
    audioUrl: (index) => url(`output_emb_${index}.m3u8`),
    bearerToken: ownOrigin ? await ports.token() : null,
  };
}

/**
 * The picture an analysis of a cloud project reads (shot detection): this computer's original,
 * else the ready bundle's, which the native side reads with the session's token; null when
 * neither is to hand (the bundle served elsewhere than the service is not read with it).
 */
export async function analysisPicture(
  document: ZezeraProject,
  ports: PlaybackPorts & { token: () => Promise<string | null> },
): Promise<{ videoPath: string; bearerToken?: string } | null> {
  const local = await localOriginal(document, ports);
  if (local) return { videoPath: local };
  const stream = await resolveCloudVideoStreamForAnalysis(document, ports);
  return stream?.bearerToken
    ? { videoPath: stream.videoUrl, bearerToken: stream.bearerToken }
    : null;
}

/** Where a cloud project's `wanted` media plays from; never throws for the service's sake. */
export async function resolveCloudMediaForPlayback(
  document: ZezeraProject,
  wanted: 'original' | 'other',
  ports: PlaybackPorts,
): Promise<CloudPlayback> {
  const localPath = await localOriginal(document, ports);
  const base = await ports.baseUrl();
  if (wanted === 'original' && localPath) {
    return { mode: 'local', streamBase: base, shareMediaKey: null, localPath };
  }
  const status = await ports.api.status(document.metadata.id).catch((error) => {
    ports.log?.warn('[cloud-media] statut média indisponible, repli hors ligne:', error);
    return { status: 'none' } as MediaStatus;
  });
  return {
    mode: playbackMode(wanted, localPath, status.status),
    streamBase: status.status === 'ready' ? (status.streamBaseUrl ?? base) : base,
    shareMediaKey: status.shareMediaKey ?? null,
    localPath,
  };
}

/**
 * The open document with its owner's media fields from `fetched` (the service's copy, placed for
 * this machine): the video section, keeping this machine's playback state and dropping its
 * proxy; the audio sources and stems; the total duration.
 */
export function mergeOwnerMedia(open: ZezeraProject, fetched: ZezeraProject): ZezeraProject {
  const { proxy: _proxy, ...video } = fetched.video;
  const local = open.video;
  return {
    ...open,
    video: {
      ...video,
      currentTime: local.currentTime,
      isPlaying: local.isPlaying,
      isMuted: local.isMuted,
      volume: local.volume,
      playbackSpeed: local.playbackSpeed,
    },
    audio: { ...open.audio, sources: fetched.audio.sources, stems: fetched.audio.stems },
    timeline: { ...open.timeline, totalDuration: fetched.timeline.totalDuration },
  };
}

export interface MediaProgress {
  status: MediaState;
  phase: 'generating' | 'uploading' | null;
  percent: number;
  /** Where the ready bundle is served (the base address when the service names none). */
  streamBaseUrl?: string;
}

/**
 * The status bar's item while the open project's bundle is generated (its first step, before any
 * progress is heard) or uploaded, or after that failed.
 */
export function cloudMediaStatusItem(
  media: Pick<CloudMedia, 'progress'>,
  projectId: string | null,
): StatusItem | null {
  const state = projectId === null ? undefined : media.progress[projectId];
  if (state?.status === 'failed') {
    return {
      id: 'cloud-media',
      label: 'Échec des médias en ligne',
      progress: null,
      tone: 'error',
      active: false,
    };
  }
  if (state?.status !== 'preparing') return null;
  return {
    id: 'cloud-media',
    label: state.phase === 'uploading' ? 'Envoi des médias' : 'Génération des médias',
    progress: Math.round(state.percent),
    tone: 'progress',
    active: true,
  };
}

export interface KickPorts {
  api: Pick<CloudMediaApi, 'status'>;
  /** Whether this machine owns the project (only owners prepare and upload media). */
  owned: (projectId: string) => Promise<boolean>;
  /** Starts the share proxy; `onProgress` hears its percent, resolves once done (or cached). */
  generate: (
    document: ZezeraProject,
    onProgress: (percent: number) => void,
  ) => Promise<{
    shareMediaKey: string;
    masterPath: string;
    wasCached: boolean;
    done: Promise<void>;
  }>;
  /** The project's document open in the editor, null when another one (or none) is open. */
  openDocument?: (projectId: string) => ZezeraProject | null;
  /** The owner's private fields pushed before the upload. */
  pushPrivateFields: (document: ZezeraProject) => Promise<boolean>;
  upload: (
    projectId: string,
    masterPath: string,
    key: string,
    onProgress: (percent: number) => void,
  ) => Promise<void>;
  /**
   * After the bundle is online: mix waveform and thumbnail (best effort); `uploaded` when this
   * run sent the bundle (its waveform goes with it), else it was already there.
   */
  afterReady?: (document: ZezeraProject, key: string, uploaded: boolean) => void;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
  log?: Pick<Console, 'warn'>;
}

/** The owner's preparation and upload of a cloud project's media bundle. */
export class CloudMedia {
  progress: Record<string, MediaProgress> = $state({});
  readonly #p: KickPorts;
  readonly #generation = new Map<string, number>();
  readonly #uploads = new Map<string, Promise<unknown>>();

  constructor(ports: KickPorts) {
    this.#p = ports;
  }

  #set(projectId: string, changes: Partial<MediaProgress>): void {
    const current = this.progress[projectId] ?? { status: 'none', phase: null, percent: 0 };
    this.progress[projectId] = { ...current, ...changes };
  }

  /** A newer call for the same project makes an older one stop at its next step. */
  async kick(document: ZezeraProject): Promise<void> {
    const id = document.metadata.id;
    const generation = (this.#generation.get(id) ?? 0) + 1;
    this.#generation.set(id, generation);
    const current = () => this.#generation.get(id) === generation;
    if (!document.video.source?.path) return this.#set(id, { status: 'none', phase: null });
    if (!(await this.#p.owned(id)) || !current()) return;
    try {
      this.#set(id, { status: 'preparing', phase: null, percent: 0 });
      let timeout: (() => void) | null = null;
      const set = this.#p.setTimer ?? setTimeout;
      const clear = this.#p.clearTimer ?? clearTimeout;
      let timer: unknown = null;
      const stalled = new Promise<never>(
        (_, reject) => (timeout = () => reject(new Error(GENERATION_EXPIRED))),
      );
      const arm = () => {
        if (timer !== null) clear(timer as never);
        timer = set(() => timeout?.(), GENERATION_TIMEOUT_MS);
      };
      const generated = await this.#p.generate(document, (percent) => {
        if (!current()) return;
        arm();
        this.#set(id, { phase: 'generating', percent });
      });
      if (!current()) return;
      const online = await this.#p.api.status(id).catch(() => null);
      if (online?.status === 'ready' && online.shareMediaKey === generated.shareMediaKey) {
        const { streamBaseUrl } = online;
        this.#set(id, { status: 'ready', phase: null, percent: 100, streamBaseUrl });
        this.#p.afterReady?.(document, generated.shareMediaKey, false);
        return;
      }
      if (!generated.wasCached) {
        arm();
        try {
          await Promise.race([generated.done, stalled]);
        } finally {
          if (timer !== null) clear(timer as never);
        }
      }
      if (!current()) return;
      const previous = this.#uploads.get(id) ?? Promise.resolve();
      const upload = previous
        .catch(() => {})
        .then(async () => {
          if (!current()) return false;
          // What goes with the bundle is the document as it stands now, for the same video.
          const latest = this.#p.openDocument?.(id) ?? document;
          if (latest.video.source?.path !== document.video.source?.path) {
            this.#set(id, { status: 'none', phase: null });
            return false;
          }
          if (!(await this.#p.pushPrivateFields(latest)))
            throw new Error('media-document-not-synced');
          await this.#p.upload(id, generated.masterPath, generated.shareMediaKey, (percent) =>
            this.#set(id, { phase: 'uploading', percent }),
          );
          return true;
        });
      this.#uploads.set(id, upload);
      if (!(await upload) || !current()) return;
      this.#set(id, { status: 'ready', phase: null, percent: 100 });
      this.#p.afterReady?.(document, generated.shareMediaKey, true);
    } catch (error) {
      if (!current()) return;
      this.#p.log?.warn('[cloud-media] préparation du média échouée :', error);
      this.#set(id, { status: 'failed', phase: null });
    }
  }
}
