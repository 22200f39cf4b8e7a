import { formatTimecode, parseProjectTimecode, projectFps } from '$lib/document/timecode';
import type { Loop, ZezeraProject } from '$lib/document';
import { segment } from './base';
import { isRecord, type CloudClient } from './client';
import { SHARE_NO_SESSION, shareErrorMessage } from './errors';

/*
 * Public presentation links of a project: the share records and their REST calls, the scope of a
 * link and its label, and the publication job that puts a video behind a link.
 */

export type ShareScope =
  | { kind: 'whole' }
  | { kind: 'loop'; loopId: string }
  | { kind: 'range'; startSec: number; endSec: number };

export interface Share {
  id: string;
  projectId: string;
  token: string;
  url: string;
  expiresAt: string | null;
  hasPassword: boolean;
  scope: ShareScope;
  label: string | null;
  createdAt: string | null;
}

export const SHARE_TEXTS = {
  loopGone:
    'La boucle de ce lien n’existe plus dans le projet. Dépubliez-le ou publiez un nouveau lien.',
  exportRunning: 'Un export vidéo est en cours. Attendez qu’il se termine.',
  publishing: 'Une publication est déjà en cours.',
  cancelled: 'Publication annulée.',
  publishFailed: 'Échec de la publication.',
  noVideo: 'Aucune vidéo produite : cette portée ne contient aucune réplique visible.',
  unpublished: 'Lien dépublié.',
  unpublishFailed: 'Échec de la dépublication.',
} as const;

export function parseScope(raw: unknown): ShareScope {
  if (!isRecord(raw)) return { kind: 'whole' };
  if (raw.kind === 'loop' && typeof raw.loopId === 'string' && raw.loopId) {
    return { kind: 'loop', loopId: raw.loopId };
  }
  const { startSec, endSec } = raw;
  if (
    raw.kind === 'range' &&
    typeof startSec === 'number' &&
    typeof endSec === 'number' &&
    Number.isFinite(startSec) &&
    Number.isFinite(endSec) &&
    startSec >= 0 &&
    endSec > startSec
  ) {
    return { kind: 'range', startSec, endSec };
  }
  return { kind: 'whole' };
}

const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);

export function normalizeShare(raw: unknown): Share {
  const record = isRecord(raw) ? raw : {};
  return {
    id: String(record.id ?? ''),
    projectId: String(record.projectId ?? ''),
    token: String(record.token ?? ''),
    url: String(record.url ?? ''),
    expiresAt: textOrNull(record.expiresAt),
    hasPassword: record.hasPassword === true,
    scope: parseScope(record.scope),
    label: textOrNull(record.label),
    createdAt: textOrNull(record.createdAt),
  };
}

function loopName(loop: Loop): string {
  const label = loop.label.trim();
  return label ? `Boucle : ${label}` : `Boucle ${loop.autoNumber}`;
}

export function scopeLabel(
  scope: ShareScope,
  project: ZezeraProject,
  stored: string | null = null,
): string {
  if (scope.kind === 'whole') return 'Bande entière';
  if (scope.kind === 'loop') {
    const loop = project.loops.find((candidate) => candidate.id === scope.loopId);
    return loop ? loopName(loop) : (stored ?? 'Boucle supprimée');
  }
  const fps = projectFps(project);
  return `Plage ${formatTimecode(scope.startSec, fps)} - ${formatTimecode(scope.endSec, fps)}`;
}

export type ScopeKind = ShareScope['kind'];

/**
 * The scope the dialog's choice makes: a loop once one is chosen, a range once its end, as a
 * timecode, lies after its start; null while incomplete.
 */
export function chosenScope(
  project: ZezeraProject,
  choice: { kind: ScopeKind; loopId: string; start: string; end: string },
): ShareScope | null {
  if (choice.kind === 'whole') return { kind: 'whole' };
  if (choice.kind === 'loop') {
    return project.loops.some((loop) => loop.id === choice.loopId)
      ? { kind: 'loop', loopId: choice.loopId }
      : null;
  }
  const fps = projectFps(project);
  const scope = parseScope({
    kind: 'range',
    startSec: parseProjectTimecode(choice.start.trim(), 0, fps),
    endSec: parseProjectTimecode(choice.end.trim(), 0, fps),
  });
  return scope.kind === 'range' ? scope : null;
}

/** The loops whose label contains the search, ignoring case and accents, in band order. */
export function loopChoices(
  project: ZezeraProject,
  search: string,
): { id: string; label: string }[] {
  const fold = (text: string) => text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
  const wanted = fold(search.trim());
  return [...project.loops]
    .sort((a, b) => a.startTime - b.startTime)
    .map((loop) => ({ id: loop.id, label: loopName(loop) }))
    .filter((loop) => fold(loop.label).includes(wanted));
}

export function sameScope(a: ShareScope, b: ShareScope): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === 'loop' && b.kind === 'loop') return a.loopId === b.loopId;
  if (a.kind === 'range' && b.kind === 'range') {
    return Math.abs(a.startSec - b.startSec) < 0.01 && Math.abs(a.endSec - b.endSec) < 0.01;
  }
  return true;
}

/** The scope of a video just exported, from the export's loop or in and out points. */
export function exportedScope(
  project: ZezeraProject,
  exported: { loopId?: string | null; inPoint?: number | null; outPoint?: number | null },
): ShareScope {
  if (exported.loopId && project.loops.some((loop) => loop.id === exported.loopId)) {
    return { kind: 'loop', loopId: exported.loopId };
  }
  const { inPoint, outPoint } = exported;
  if (inPoint == null || outPoint == null) return { kind: 'whole' };
  const duration = project.timeline.totalDuration;
  if (inPoint <= 0.05 && outPoint >= duration - 0.05) return { kind: 'whole' };
  return parseScope({ kind: 'range', startSec: inPoint, endSec: outPoint });
}

/** What the video export renders for a scope (no pre- or post-roll around a loop). */
export interface ScopeRender {
  exportMode: 'whole' | 'loops' | 'range';
  selectedLoopIds: string[];
  inPoint: number | null;
  outPoint: number | null;
}

/**
 * The export settings of a scope: its loop must still exist; a range is clamped to the
 * project's `duration`.
 */
export function scopeRender(
  project: ZezeraProject,
  scope: ShareScope,
  duration: number,
): ScopeRender {
  if (scope.kind === 'loop') {
    if (!project.loops.some((loop) => loop.id === scope.loopId)) {
      throw new Error(SHARE_TEXTS.loopGone);
    }
    return { exportMode: 'loops', selectedLoopIds: [scope.loopId], inPoint: null, outPoint: null };
  }
  if (scope.kind === 'range') {
    const clamp = (t: number) => Math.min(Math.max(0, t), duration);
    return {
      exportMode: 'range',
      selectedLoopIds: [],
      inPoint: clamp(scope.startSec),
      outPoint: clamp(scope.endSec),
    };
  }
  return { exportMode: 'whole', selectedLoopIds: [], inPoint: null, outPoint: null };
}

export class ShareError extends Error {
  constructor(
    readonly status: number | null,
    message: string,
  ) {
    super(message);
    this.name = 'ShareError';
  }
}

export class SharesApi {
  constructor(readonly client: CloudClient) {}

  async #call(path: string, method: string, body?: unknown): Promise<unknown> {
    const outcome = await this.client.send(path, { method, body });
    if (outcome.kind === 'no-token') throw new ShareError(null, SHARE_NO_SESSION);
    // No answer says nothing of the request: the caller's own failure text tells it.
    if (outcome.kind === 'offline') throw new ShareError(null, '');
    const { ok, status, json } = outcome.answer;
    if (!ok) throw new ShareError(status, shareErrorMessage(status));
    return json;
  }

  async create(input: {
    projectId: string;
    password: string | null;
    scope: ShareScope;
    label: string;
  }): Promise<Share> {
    return normalizeShare(await this.#call('/api/v1/shares', 'POST', input));
  }

  /** The user's shares of one project; the service answers an array or `{ shares }`. */
  async list(projectId: string): Promise<Share[]> {
    const json = await this.#call('/api/v1/shares', 'GET');
    const items = Array.isArray(json)
      ? json
      : isRecord(json) && Array.isArray(json.shares)
        ? json.shares
        : [];
    return items.map(normalizeShare).filter((share) => share.projectId === projectId);
  }

  async remove(id: string): Promise<void> {
    await this.#call(`/api/v1/shares/${segment(id)}`, 'DELETE');
  }
}

export type PublicationPhase = 'idle' | 'export' | 'upload' | 'done' | 'error';

export interface PublicationPorts {
  api: SharesApi;
  /** Whether a video export is running (one export or publication at a time). */
  exportRunning: () => boolean;
  /** A poster frame of the video, null when none could be made. */
  poster: (videoPath: string, projectId: string) => Promise<string | null>;
  /**
   * Renders the scope through the video export into a new temporary folder: the video's path
   * (null when nothing was produced) and the folder, removed by `cleanup` after the publication.
   * `progress` hears the share of frames rendered; `cancelled` stops the render.
   */
  render: (
    project: ZezeraProject,
    settings: ScopeRender,
    progress: (ratio: number) => void,
    cancelled: () => boolean,
  ) => Promise<{ videoPath: string | null; folder: string }>;
  cleanup: (folder: string) => Promise<void>;
  /** The length a range is clamped to. */
  duration: (project: ZezeraProject) => number;
  /** `upload_share_video` with the session's token and the base address. */
  upload: (
    share: Share,
    videoPath: string,
    posterPath: string | null,
    title: string,
  ) => Promise<void>;
}

/** One publication at a time for the whole program; it outlives the dialog. */
export class PublicationJob {
  phase: PublicationPhase = $state('idle');
  projectId: string | null = $state(null);
  progress = $state(-1);
  url: string | null = $state(null);
  error: string | null = $state(null);
  /** Publications completed since the program started. */
  completed = $state(0);
  /** The publication dialog is open: the shell's toast stays out of its way. */
  dialogOpen = $state(false);
  #run = 0;
  #cancel = false;
  readonly #p: PublicationPorts;

  constructor(ports: PublicationPorts) {
    this.#p = ports;
  }

  get busy(): boolean {
    return this.phase === 'export' || this.phase === 'upload';
  }

  cancel(): void {
    this.#cancel = true;
  }

  /** Back to idle once its outcome has been read; a running publication goes on. */
  reset(): void {
    if (this.busy) return;
    Object.assign(this, { phase: 'idle', error: null, progress: -1 });
  }

  /**
   * Publishes a new link (scope, password) or the same link again (`existing`, same address and
   * password), with `videoPath` as it is, or else a render of the scope. Resolves with the
   * share, or throws the failure.
   */
  async publish(request: {
    project: ZezeraProject;
    scope: ShareScope;
    videoPath?: string | null;
    password?: string | null;
    existing?: Share;
  }): Promise<Share> {
    if (this.#p.exportRunning()) throw new Error(SHARE_TEXTS.exportRunning);
    if (this.busy) throw new Error(SHARE_TEXTS.publishing);
    const { project, scope } = request;
    const settings = scopeRender(project, scope, this.#p.duration(project));
    const run = ++this.#run;
    this.#cancel = false;
    Object.assign(this, {
      phase: 'export',
      projectId: project.metadata.id,
      progress: -1,
      url: null,
      error: null,
    });
    const stopIfCancelled = () => {
      if (this.#cancel) throw new Error(SHARE_TEXTS.cancelled);
    };
    let folder: string | null = null;
    try {
      let videoPath = request.videoPath ?? null;
      if (!videoPath) {
        const rendered = await this.#p.render(
          project,
          settings,
          (ratio) => {
            if (run === this.#run) this.progress = ratio;
          },
          () => this.#cancel,
        );
        folder = rendered.folder;
        stopIfCancelled();
        videoPath = rendered.videoPath;
        if (!videoPath) throw new Error(SHARE_TEXTS.noVideo);
      }
      const label = scopeLabel(scope, project);
      const share =
        request.existing ??
        (await this.#p.api.create({
          projectId: project.metadata.id,
          password: request.password || null,
          scope,
          label,
        }));
      stopIfCancelled();
      const poster = await this.#p.poster(videoPath, project.metadata.id).catch(() => null);
      const name = project.metadata.name;
      const title = scope.kind === 'whole' ? name : `${name} · ${label}`;
      if (run === this.#run) Object.assign(this, { phase: 'upload', progress: -1 });
      stopIfCancelled();
      await this.#p.upload(share, videoPath, poster, title);
      if (run === this.#run) Object.assign(this, { phase: 'done', url: share.url, progress: 1 });
      this.completed += 1;
      return share;
    } catch (error) {
      const message = this.#cancel
        ? SHARE_TEXTS.cancelled
        : (error instanceof Error && error.message) || SHARE_TEXTS.publishFailed;
      if (run === this.#run) Object.assign(this, { phase: 'error', error: message });
      throw new Error(message);
    } finally {
      if (folder) await this.#p.cleanup(folder).catch(() => {});
    }
  }
}
