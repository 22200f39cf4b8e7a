/*
 * Cloud transcription from the editor: the launch (native extraction and upload), the job
 * followed through its live channel with polling behind it, its resumption when its project
 * reopens, its cancellation, and the transcript's review and import. One job at a time; page
 * thread only.
 */
import type { ZezeraProject } from '$lib/document';
import type { CloudOutcome } from '$lib/cloud/client';
import type { SocketOpening } from '$lib/cloud/sockets';
import {
  ALREADY_RUNNING,
  clearPending,
  failureMessage,
  HEARTBEAT_MS,
  isTerminalStatus,
  launchFailure,
  LAUNCH_FAILED,
  NO_TOKEN,
  POLL_MS,
  POLL_TIMEOUT_MS,
  readJobMessage,
  readPending,
  readTranscript,
  RESULT_MISSING,
  stageOf,
  TRACKING_SESSION,
  TRACKING_UNAVAILABLE,
  transcriptionPayload,
  writePending,
  type JobUpdate,
  type LaunchFailure,
  type Stage,
} from './transcription-job';
import { applyImport, initRecap, type TranscriptRecap } from './transcript-import';
import type { AnalysisStream } from '$lib/cloud/media.svelte';
import { VIDEO_UNAVAILABLE } from '$lib/separation/cloud-job';

const STEM_MISSING = 'Le fichier de cette piste est introuvable.';

/** What is transcribed: a track of the video, or a stem's file. */
export interface TranscriptionSource {
  kind: 'embedded' | 'stem';
  /** A file of this computer, or the address of an online rendition (`online`). */
  inputPath: string;
  audioIndex: number;
  /** Read from the project's online bundle, with the session's token when it is the service's. */
  online?: { bearerToken: string | null };
}

export interface LaunchRequest {
  source: TranscriptionSource;
  inSeconds: number | null;
  outSeconds: number | null;
  /** Null for automatic detection. */
  forcedSourceLang: string | null;
  projectId: string;
}

export interface CurrentJob {
  id: string;
  status: string;
  progress: number;
  detectedLang: string | null;
  startedAt: number;
  lastCheckedAt: number | null;
  result: unknown;
  partialReason: string | null;
  offsetSeconds: number;
  projectId: string;
  dismissed: boolean;
  resuming: boolean;
  error: { code: string; message: string; detail: string } | null;
  trackingError: string | null;
}

interface UploadProgress {
  bytesSent: number;
  totalBytes: number;
  percent: number;
}

export interface TranscriptionPorts {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  baseUrl: () => Promise<string>;
  bearerToken: () => Promise<string | null>;
  /** A call to the cloud service with the session's token. */
  request: (
    path: string,
    init: { method: 'GET' | 'DELETE'; signal?: AbortSignal },
  ) => Promise<CloudOutcome>;
  /** The job's live channel. */
  openStream: (path: string) => Promise<SocketOpening>;
  /** The open project. */
  project: () => ZezeraProject | null;
  /** Replaces the open project as one history step "Transcription importée"; false when refused. */
  importInto: (perform: (doc: ZezeraProject) => ZezeraProject) => boolean;
  /** Whether a file is on this computer (a cloud project's video may not be). */
  exists: (path: string) => Promise<boolean>;
  /** The online bundle of a cloud project whose video is not on this computer, else null. */
  onlineStream?: (project: ZezeraProject) => Promise<AnalysisStream | null>;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  newId: () => string;
  now: () => number;
}

function jobPath(jobId: string): string {
  return `/api/v1/transcriptions/${encodeURIComponent(jobId)}`;
}

function numberField(source: Record<string, unknown>, camel: string, snake: string): number {
  const value = source[camel] ?? source[snake];
  return typeof value === 'number' ? value : 0;
}

type PollOutcome =
  | { kind: 'job'; body: Record<string, unknown> }
  | { kind: 'not-found' }
  | { kind: 'failed'; status: number | null };

export class TranscriptionService {
  currentJob: CurrentJob | null = $state(null);
  uploadProgress: UploadProgress | null = $state(null);
  isLaunching = $state(false);
  launchError: LaunchFailure | null = $state(null);
  recap: TranscriptRecap | null = $state(null);

  #listening = false;
  /** Bumped by each new follower; an older one's callbacks are dropped. */
  #generation = 0;
  #socket: WebSocket | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #polling = false;
  /** The time of the last channel message, to drop a poll sent before it. */
  #lastMessageAt = 0;

  constructor(private readonly ports: TranscriptionPorts) {}

  /** What the progress panel shows. */
  get stage(): Stage | null {
    const job = this.currentJob;
    return stageOf(
      this.isLaunching,
      this.uploadProgress?.percent ?? null,
      job?.status ?? null,
      job?.progress ?? 0,
    );
  }

  get running(): boolean {
    return this.isLaunching || (!!this.currentJob && !isTerminalStatus(this.currentJob.status));
  }

  /** The job shown in `projectId`, if it is that project's. */
  jobOf(projectId: string | null): CurrentJob | null {
    return this.currentJob && this.currentJob.projectId === projectId ? this.currentJob : null;
  }

  /**
   * What a transcription of `project` reads online, when its video is only there: the relay
   * reads it with the session, so a stream served elsewhere than the service is not read.
   */
  async onlineStream(project: ZezeraProject): Promise<AnalysisStream | null> {
    const stream = await this.ports.onlineStream?.(project).catch(() => null);
    return stream?.bearerToken ? stream : null;
  }

  // ——— launch ———

  async launchTranscription(request: LaunchRequest): Promise<void> {
    if (this.running) throw new Error(ALREADY_RUNNING);
    this.isLaunching = true;
    this.uploadProgress = null;
    this.launchError = null;
    let audioPath: string | null = null;
    try {
      await this.#listenToUpload();
      const { inputPath, audioIndex, online } = request.source;
      if (!online && !(await this.ports.exists(inputPath)))
        throw new Error(request.source.kind === 'stem' ? STEM_MISSING : VIDEO_UNAVAILABLE);
      const audio = await this.ports.invoke<{ path: string; duration_seconds: number }>(
        'extract_audio_for_transcription',
        {
          inputPath,
          audioIndex,
          inSeconds: request.inSeconds,
          outSeconds: request.outSeconds,
          ...(online?.bearerToken ? { bearerToken: online.bearerToken } : {}),
        },
      );
      audioPath = audio.path;
      const token = await this.ports.bearerToken();
      if (!token) throw new Error(NO_TOKEN);
      const created = await this.ports.invoke<{ jobId: string }>('upload_audio_for_transcription', {
        audioPath,
        bearerToken: token,
        payloadJson: transcriptionPayload(
          audio.duration_seconds,
          this.ports.newId(),
          request.forcedSourceLang,
        ),
        baseUrl: await this.ports.baseUrl(),
      });
      const startedAt = this.ports.now();
      const offsetSeconds = request.inSeconds ?? 0;
      writePending(this.ports.storage, {
        jobId: created.jobId,
        projectId: request.projectId,
        offsetSeconds,
        dismissed: false,
        startedAt,
      });
      this.#deleteAudio(audioPath);
      audioPath = null;
      if (this.ports.project()?.metadata.id !== request.projectId) return;
      this.currentJob = {
        ...this.#blankJob(created.jobId, request.projectId, offsetSeconds, startedAt),
        progress: 5,
      };
      this.followTranscription(created.jobId);
    } catch (error) {
      if (audioPath) this.#deleteAudio(audioPath);
      const failure = launchFailure(error);
      this.launchError = { ...failure, message: failure.message || LAUNCH_FAILED };
    } finally {
      this.isLaunching = false;
      this.uploadProgress = null;
    }
  }

  async #listenToUpload(): Promise<void> {
    if (this.#listening) return;
    this.#listening = true;
    await this.ports.listen('transcription://upload-progress', (payload) => {
      const p = (payload ?? {}) as Record<string, unknown>;
      if (!this.isLaunching) return;
      this.uploadProgress = {
        bytesSent: numberField(p, 'bytesSent', 'bytes_sent'),
        totalBytes: numberField(p, 'totalBytes', 'total_bytes'),
        percent: numberField(p, 'percent', 'percent'),
      };
    });
  }

  #deleteAudio(path: string): void {
    this.ports
      .invoke('delete_temp_audio', { path })
      .catch((error) => console.warn('[transcription] temp audio not deleted:', error));
  }

  #blankJob(id: string, projectId: string, offsetSeconds: number, startedAt: number): CurrentJob {
    return {
      id,
      status: 'pending',
      progress: 0,
      detectedLang: null,
      startedAt,
      lastCheckedAt: null,
      result: null,
      partialReason: null,
      offsetSeconds,
      projectId,
      dismissed: false,
      resuming: false,
      error: null,
      trackingError: null,
    };
  }

  // ——— following ———

  /** Follows `jobId` (the current job): its channel and one poll at once. Replaces any other. */
  followTranscription(jobId: string): void {
    this.#stopFollowing();
    const generation = ++this.#generation;
    this.#polling = false;
    void this.#openChannel(jobId, generation);
    void this.#pollAndSchedule(jobId, generation);
  }

  #live(jobId: string, generation: number): boolean {
    return generation === this.#generation && this.currentJob?.id === jobId;
  }

  async #openChannel(jobId: string, generation: number): Promise<void> {
    let opening: SocketOpening;
    try {
      opening = await this.ports.openStream(`${jobPath(jobId)}/stream`);
    } catch (error) {
      console.warn('[transcription] live channel refused, polling:', error);
      this.#toPolling(jobId, generation);
      return;
    }
    if (opening.kind !== 'open') {
      this.#toPolling(jobId, generation);
      return;
    }
    const socket = opening.socket;
    if (!this.#live(jobId, generation)) {
      socket.close();
      return;
    }
    this.#socket = socket;
    const fallBack = () => {
      if (this.#socket !== socket) return;
      this.#socket = null;
      socket.close();
      this.#toPolling(jobId, generation);
    };
    socket.onmessage = (event) => {
      let update: JobUpdate | null = null;
      try {
        update = readJobMessage(JSON.parse(String(event.data)));
      } catch {
        update = null;
      }
      if (!update) return fallBack();
      if (update.jobId !== jobId || !this.#live(jobId, generation)) return;
      this.#lastMessageAt = this.ports.now();
      this.#onMessage(update, generation);
    };
    socket.onerror = fallBack;
    socket.onclose = fallBack;
  }

  #toPolling(jobId: string, generation: number): void {
    if (!this.#live(jobId, generation) || this.#polling) return;
    this.#polling = true;
    if (this.#timer) clearTimeout(this.#timer);
    void this.#pollAndSchedule(jobId, generation);
  }

  #onMessage(update: JobUpdate, generation: number): void {
    const job = this.currentJob!;
    switch (update.kind) {
      case 'state':
        if (isTerminalStatus(update.status)) {
          void this.#pollOnce(job.id, generation);
          return;
        }
        this.currentJob = {
          ...job,
          status: update.status || job.status,
          progress: update.progress ?? job.progress,
          detectedLang: update.detectedLang ?? job.detectedLang,
          resuming: false,
        };
        return;
      case 'transcribed':
        this.currentJob = { ...job, status: 'transcribed', result: update.result ?? job.result };
        return;
      case 'done':
      case 'done_partial':
        if (update.result === null) void this.#pollOnce(job.id, generation);
        else this.#endDone(update.kind, update.result, update.partialReason);
        return;
      case 'error':
        this.#endFailed(update.code, update.message);
        return;
      case 'canceled':
        this.#endCanceled();
    }
  }

  async #poll(jobId: string): Promise<PollOutcome> {
    const controller = new AbortController();
    const timeout = setTimeout(() => controller.abort(), POLL_TIMEOUT_MS);
    try {
      const outcome = await this.ports.request(jobPath(jobId), {
        method: 'GET',
        signal: controller.signal,
      });
      if (outcome.kind !== 'answer') return { kind: 'failed', status: null };
      const { status, ok, json } = outcome.answer;
      if (status === 404) return { kind: 'not-found' };
      if (!ok || !json || typeof json !== 'object') return { kind: 'failed', status };
      return { kind: 'job', body: json as Record<string, unknown> };
    } catch {
      return { kind: 'failed', status: null };
    } finally {
      clearTimeout(timeout);
    }
  }

  /** One poll applied to the job; false once the follow ended. */
  async #pollOnce(jobId: string, generation: number): Promise<boolean> {
    const sentAt = this.ports.now();
    const outcome = await this.#poll(jobId);
    if (!this.#live(jobId, generation)) return false;
    const job = this.currentJob!;
    if (outcome.kind === 'not-found') {
      this.#endFailed('job_not_found', '');
      return false;
    }
    if (outcome.kind === 'failed') {
      this.currentJob = {
        ...job,
        trackingError: outcome.status === 401 ? TRACKING_SESSION : TRACKING_UNAVAILABLE,
      };
      return true;
    }
    const body = outcome.body;
    const status = String(body.status ?? '');
    const checked = { ...job, lastCheckedAt: this.ports.now(), trackingError: null };
    if (status === 'failed') {
      this.#endFailed(
        typeof body.errorCode === 'string' && body.errorCode
          ? body.errorCode
          : 'transcription_failed',
        typeof body.errorMessage === 'string' ? body.errorMessage : '',
      );
      return false;
    }
    if (status === 'canceled') {
      this.#endCanceled();
      return false;
    }
    if (status === 'done' || status === 'done_partial') {
      if (body.result == null) {
        this.currentJob = { ...checked, trackingError: RESULT_MISSING };
        return true;
      }
      this.#endDone(
        status,
        body.result,
        typeof body.partialReason === 'string' ? body.partialReason : null,
      );
      return false;
    }
    if (this.#lastMessageAt > sentAt) {
      this.currentJob = checked;
      return true;
    }
    this.currentJob = {
      ...checked,
      status: status || job.status,
      progress: typeof body.progress === 'number' ? body.progress : job.progress,
      detectedLang: typeof body.detectedLang === 'string' ? body.detectedLang : job.detectedLang,
      result: body.result ?? job.result,
      resuming: false,
    };
    return true;
  }

  async #pollAndSchedule(jobId: string, generation: number): Promise<void> {
    if (!(await this.#pollOnce(jobId, generation))) return;
    if (!this.#live(jobId, generation)) return;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(
      () => void this.#pollAndSchedule(jobId, generation),
      this.#polling ? POLL_MS : HEARTBEAT_MS,
    );
  }

  #stopFollowing(): void {
    this.#generation++;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    const socket = this.#socket;
    this.#socket = null;
    socket?.close();
  }

  #endDone(status: string, result: unknown, partialReason: string | null): void {
    this.#stopFollowing();
    const job = this.currentJob!;
    this.currentJob = {
      ...job,
      status,
      result,
      progress: 100,
      partialReason: status === 'done_partial' ? partialReason : null,
      resuming: false,
      trackingError: null,
    };
  }

  #endFailed(code: string, message: string): void {
    this.#stopFollowing();
    const job = this.currentJob!;
    this.currentJob = {
      ...job,
      status: 'failed',
      resuming: false,
      trackingError: null,
      error: { code, message: failureMessage(code, message), detail: message },
    };
    clearPending(this.ports.storage);
  }

  #endCanceled(): void {
    this.#stopFollowing();
    this.currentJob = null;
    clearPending(this.ports.storage);
  }

  // ——— resuming, cancelling, closing ———

  /** When `projectId` opens: its pending job is shown and checked, then followed if it runs. */
  async resumeTranscription(projectId: string): Promise<void> {
    const pending = readPending(this.ports.storage);
    if (!pending || pending.projectId !== projectId || this.isLaunching) return;
    if (this.currentJob?.id === pending.jobId) return;
    this.#stopFollowing();
    const generation = this.#generation;
    this.currentJob = {
      ...this.#blankJob(
        pending.jobId,
        projectId,
        pending.offsetSeconds,
        pending.startedAt ?? this.ports.now(),
      ),
      dismissed: pending.dismissed,
      resuming: true,
    };
    const outcome = await this.#poll(pending.jobId);
    if (!this.#live(pending.jobId, generation)) return;
    if (outcome.kind === 'not-found') {
      clearPending(this.ports.storage);
      this.currentJob = null;
      return;
    }
    if (outcome.kind === 'job' && isTerminalStatus(String(outcome.body.status ?? ''))) {
      await this.#pollOnce(pending.jobId, generation);
      return;
    }
    this.followTranscription(pending.jobId);
  }

  /** Cancels the job on the service; the error text when it refuses. */
  async cancelTranscription(jobId: string): Promise<string | null> {
    let outcome: CloudOutcome;
    try {
      outcome = await this.ports.request(jobPath(jobId), { method: 'DELETE' });
    } catch {
      return "Échec de l'annulation";
    }
    if (outcome.kind !== 'answer') return "Échec de l'annulation";
    const { status, ok } = outcome.answer;
    if (!ok && status !== 404) return `Annulation refusée (${status})`;
    if (this.currentJob?.id === jobId) this.#endCanceled();
    else if (readPending(this.ports.storage)?.jobId === jobId) clearPending(this.ports.storage);
    return null;
  }

  /** Forgets a finished job ("Fermer"). */
  close(): void {
    if (this.running) return;
    this.#stopFollowing();
    this.currentJob = null;
    this.recap = null;
    clearPending(this.ports.storage);
  }

  // ——— review and import ———

  /** Opens the review of the finished job's transcript. */
  review(): void {
    const job = this.currentJob;
    const project = this.ports.project();
    if (!job || !project || !['done', 'done_partial', 'transcribed'].includes(job.status)) return;
    this.recap = initRecap(readTranscript(job.result), project, job.offsetSeconds);
  }

  updateRecap(change: (recap: TranscriptRecap) => TranscriptRecap): void {
    if (this.recap) this.recap = change(this.recap);
  }

  /** Imports the reviewed transcript as one history step; the job is then done with. */
  applyImport(): boolean {
    const recap = this.recap;
    if (!recap) return false;
    const imported = this.ports.importInto((doc) => applyImport(doc, recap, this.ports.newId));
    if (!imported) return false;
    this.recap = null;
    this.close();
    return true;
  }
}
