/*
 * Voice removal from the editor: the cloud separation job (extraction, upload, its live channel
 * with a fallback to polling, the stems' download and their joining to the project), the centre
 * cut, and the audio files imported as tracks. One job at a time; page thread only.
 */
import type { AudioTrackInfo, SeparationJob, Stem, ZezeraProject } from '$lib/document';
import {
  ALREADY_RUNNING,
  BUSY_EXPORTING,
  DOWNLOAD_FAILED,
  LAUNCH_FAILED,
  VIDEO_UNAVAILABLE,
  isTerminal,
  jobAddress,
  messageFromPoll,
  NO_TOKEN,
  nextReconnectDelay,
  OPEN_THE_PROJECT,
  readJobMessage,
  separationErrorMessage,
  separationPayload,
  SOCKET_ERRORS_BEFORE_POLLING,
  SOCKET_OPEN_LIMIT_MS,
  stemDownload,
  streamAddress,
  type JobMessage,
  type StemLink,
} from './cloud-job';
import {
  centerCutsOf,
  embeddedSourceId,
  separatedStemsOf,
  withCenterCut,
  withImportedTrack,
  withoutSourceJob,
  withoutStems,
  withSeparatedStems,
  withSourceJob,
  withStemPath,
} from './project-stems';
import { activeCustomVo } from '$lib/editor/audio-panel';
import type { RoleMask } from '$lib/playback/mix-plan';
import { choiceOfSpeed, type LocalSpeed } from './local-job';
import { LocalSeparation, type LocalJob } from './local-separation.svelte';
import { storedTimes } from './local-estimate';

/** Where a model separates, and how carefully on this computer. */
export interface ModelChoice {
  where?: 'cloud' | 'local';
  speed?: LocalSpeed;
}

/** What the launcher dialog asks for; a centre cut with `refine` is then separated by a model. */
export type SeparationChoice =
  | ({ method: 'ai'; audioIndex: number } & ModelChoice)
  | {
      method: 'center-cut';
      audioIndex: number;
      assumeLayout: '5.1' | '7.1' | null;
      refine?: ModelChoice;
    };

export const PENDING_JOB_KEY = 'velmiran.pendingSeparationJobId';
export const PENDING_META_KEY = 'velmiran.pendingSeparationJobMeta';
const AUDIO_EXTENSIONS = ['wav', 'aif', 'aiff', 'flac', 'mp3', 'm4a'];

/** The part of a WebSocket the follower uses. */
interface SocketLike {
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  close(): void;
}

export interface SeparationPorts {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  /** The service's origin and the signed-in user's token (null when signed out). */
  baseUrl: () => Promise<string>;
  bearerToken: () => Promise<string | null>;
  openSocket: (url: string, protocols: string[]) => SocketLike;
  /** GET of a job with the token; the answer's JSON body. */
  getJob: (url: string, token: string) => Promise<Record<string, unknown>>;
  project: () => ZezeraProject | null;
  /** Replaces the open project's audio; false when refused (read-only, none open). */
  changeProject: (perform: (doc: ZezeraProject) => ZezeraProject | null) => boolean;
  save: () => Promise<void>;
  chooseFile: (options: {
    title: string;
    filters: { name: string; extensions: string[] }[];
  }) => Promise<string | null>;
  chooseDestination: (options: { title: string; defaultPath: string }) => Promise<string | null>;
  notify: (message: string, kind?: 'info' | 'error') => void;
  exists: (path: string) => Promise<boolean>;
  /** `<app data>/media/stems/<projectId>/<name>`. */
  stemsFolderFile: (projectId: string, name: string) => Promise<string>;
  /** An export or a publication runs. */
  busyExporting: () => boolean;
  /**
   * Resolves once the editor's player has taken the open project as it now stands: files that
   * a change took out of the project are no longer read and may be deleted.
   */
  playbackSettled: () => Promise<void>;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  newId: () => string;
}

export interface CloudJob {
  id: string;
  mode: 'cloud';
  projectId: string;
  sourceId: string;
  status: string;
  progress: number;
  etaSeconds: number | null;
  error: { code: string; message: string } | null;
}

interface Progress {
  bytesSent?: number;
  totalBytes: number;
  percent: number;
}

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

function textOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Follows one job: its live channel, then polling when the channel does not hold. */
class JobFollower {
  #stopped = false;
  #socket: SocketLike | null = null;
  #errors = 0;
  #delay: number | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #polling = false;

  constructor(
    private readonly ports: SeparationPorts,
    private readonly jobId: string,
    private readonly base: string,
    private readonly token: string,
    private readonly onMessage: (message: JobMessage) => void,
  ) {
    this.#connect();
  }

  stop(): void {
    this.#stopped = true;
    if (this.#timer) clearTimeout(this.#timer);
    const socket = this.#socket;
    this.#socket = null;
    socket?.close();
  }

  #deliver(message: JobMessage): void {
    if (this.#stopped || message.jobId !== this.jobId) return;
    if (isTerminal(message)) this.stop();
    this.onMessage(message);
  }

  #connect(): void {
    let opened = false;
    let socket: SocketLike;
    try {
      socket = this.ports.openSocket(streamAddress(this.base, this.jobId), [
        `bearer.${this.token}`,
      ]);
    } catch (error) {
      console.warn('[separation] live channel refused, polling:', error);
      this.#toPolling();
      return;
    }
    this.#socket = socket;
    const openLimit = setTimeout(() => {
      if (!opened) this.#toPolling();
    }, SOCKET_OPEN_LIMIT_MS);
    socket.onopen = () => {
      opened = true;
      this.#delay = null;
      clearTimeout(openLimit);
    };
    socket.onmessage = (event) => {
      try {
        const message = readJobMessage(JSON.parse(String(event.data)));
        if (message) this.#deliver(message);
      } catch {
        // not a job message
      }
    };
    socket.onerror = () => {
      if (++this.#errors >= SOCKET_ERRORS_BEFORE_POLLING) this.#toPolling();
    };
    socket.onclose = (event) => {
      clearTimeout(openLimit);
      if (this.#stopped || this.#polling || this.#socket !== socket) return;
      if (event.reason === 'terminal') return;
      this.#delay = nextReconnectDelay(this.#delay);
      this.#timer = setTimeout(() => this.#connect(), this.#delay);
    };
  }

  #toPolling(): void {
    if (this.#stopped || this.#polling) return;
    this.#polling = true;
    this.#delay = null;
    const socket = this.#socket;
    this.#socket = null;
    socket?.close();
    this.#poll();
  }

  #poll(): void {
    this.#delay = nextReconnectDelay(this.#delay);
    this.#timer = setTimeout(async () => {
      if (this.#stopped) return;
      try {
        const body = await this.ports.getJob(jobAddress(this.base, this.jobId), this.token);
        this.#deliver(messageFromPoll(this.jobId, body));
      } catch (error) {
        console.warn('[separation] poll failed:', error);
      }
      if (!this.#stopped) this.#poll();
    }, this.#delay);
  }
}

export class SeparationService {
  job: CloudJob | null = $state(null);
  /** "extracting" then "uploading" while a cloud job starts. */
  launching: 'extracting' | 'uploading' | null = $state(null);
  extractPercent = $state(0);
  upload: Progress | null = $state(null);
  downloads: Record<string, number> = $state({});
  /** The last centre cut: its track, its percent and how it stands. */
  centerCut: { audioIndex: number; percent: number; status: 'running' | 'done' | 'failed' } | null =
    $state(null);
  importing = $state(false);

  #follower: JobFollower | null = null;
  #cancelRequested = false;

  /** The separation run on this computer. */
  readonly local: LocalSeparation;

  constructor(private readonly ports: SeparationPorts) {
    this.local = new LocalSeparation({
      ...ports,
      now: () => performance.now(),
      times: storedTimes(ports.storage),
      recordJob: (job) => this.#recordLocalJob(job),
    });
  }

  get busy(): boolean {
    return (
      this.job !== null || this.launching !== null || (!!this.local.job && !this.local.finished)
    );
  }

  /** A voice removal runs on the cloud service: it goes on there when the project is left. */
  get cloudRunning(): boolean {
    return this.job !== null && !['done', 'failed', 'canceled'].includes(this.job.status);
  }

  get centerCutRunning(): boolean {
    return this.centerCut?.status === 'running';
  }

  /** What the job is doing, in a few words, and its percentage when it has one. */
  get summary(): { label: string; percent: number | null } | null {
    if (this.launching === 'extracting')
      return { label: "Extraction de l'audio", percent: this.extractPercent };
    if (this.launching === 'uploading')
      return { label: 'Envoi vers le cloud', percent: this.upload?.percent ?? 0 };
    const job = this.job;
    if (!job) return null;
    switch (job.status) {
      case 'done':
        return { label: 'Terminé', percent: 100 };
      case 'canceled':
        return { label: 'Annulé', percent: null };
      case 'failed':
        return { label: 'Échec', percent: null };
      case 'downloading':
        return { label: 'Téléchargement des pistes', percent: job.progress };
      default:
        return { label: 'Séparation dans le cloud', percent: job.progress };
    }
  }

  // ——— cloud separation ———

  /**
   * The launcher's choice: the centre cut runs at once; a separation by a model is refused here
   * (already running, export under way, no local video) or started on the video's track (or, to
   * refine a centre cut, on the cut just made), the source's earlier separated stems removed
   * first; its later failures are shown.
   */
  async launchSeparation(choice: SeparationChoice): Promise<void> {
    const project = this.ports.project();
    if (!project) return;
    const tracks = project.video.videoInfo?.audioTracks ?? [];
    const track = tracks.find((t) => t.audioIndex === choice.audioIndex);
    if (choice.method === 'center-cut' && !choice.refine) {
      if (track) await this.runCenterCut(track, choice.assumeLayout);
      return;
    }
    if (this.busy) throw new Error(ALREADY_RUNNING);
    if (this.ports.busyExporting()) throw new Error(BUSY_EXPORTING);
    const video = project.video.source;
    const sourceId = embeddedSourceId(project);
    if (!video?.path || !sourceId || !(await this.ports.exists(video.path)))
      throw new Error(VIDEO_UNAVAILABLE);
    const projectId = project.metadata.id;
    let input = { path: video.path, audioIndex: choice.audioIndex };
    let model: ModelChoice;
    if (choice.method === 'center-cut') {
      if (!track) return;
      const cut = await this.runCenterCut(track, choice.assumeLayout, { quiet: true });
      if (!cut || this.ports.project()?.metadata.id !== projectId) return;
      input = { path: cut.filePath, audioIndex: 0 };
      model = choice.refine ?? {};
    } else model = choice;
    await this.removeSeparatedStemsForSource(sourceId);
    const start =
      model.where === 'local'
        ? this.startLocalSeparation(
            projectId,
            input.path,
            input.audioIndex,
            sourceId,
            video.duration,
            model.speed ?? 'fast',
          )
        : this.startCloudSeparation(
            projectId,
            input.path,
            input.audioIndex,
            sourceId,
            video.duration,
          );
    start.catch((error) => {
      console.warn('[separation] launch failed', error);
      this.ports.notify(textOf(error) || LAUNCH_FAILED, 'error');
    });
  }

  /**
   * Before a new separation of the source: its instrumental and voice stems leave the project
   * (centre cuts stay) and their files are deleted. The mix playing then is what the new stems
   * will be measured against, and a custom VO playing on the old pair is rebuilt on the new one.
   */
  async removeSeparatedStemsForSource(sourceId: string): Promise<void> {
    const project = this.ports.project();
    if (!project) return;
    this.#customVoAtLaunch = activeCustomVo(project);
    const stems = separatedStemsOf(project, sourceId);
    if (
      stems.length > 0 &&
      this.ports.changeProject((doc) =>
        withoutStems(
          doc,
          stems.map((s) => s.id),
        ),
      )
    ) {
      await this.#deleteFiles(project.metadata.id, stems);
      await this.#saveQuietly('[separation]');
    }
    this.noteMix(this.ports.project() ?? project);
  }

  #customVoAtLaunch: RoleMask | null = null;

  /**
   * Separates the video's track `audioIndex` on this computer with the model or pipeline of
   * `speed`, then joins the two stems to the project as the cloud's are.
   */
  async startLocalSeparation(
    projectId: string,
    videoPath: string,
    audioIndex: number,
    sourceId: string,
    durationSeconds: number,
    speed: LocalSpeed,
  ): Promise<void> {
    const { modelId, pipelineId, variant } = await choiceOfSpeed(this.ports, speed);
    await this.local.run(
      { projectId, videoPath, audioIndex, modelId, pipelineId, durationSeconds, variant },
      sourceId,
      (stems) =>
        this.integrateStems(projectId, sourceId, {
          instrumental: { stemId: stems.stemId, filePath: stems.instrumental },
          voice: { stemId: `${stems.stemId}-vocals`, filePath: stems.vocals },
        }),
    );
  }

  /** Starts the cloud separation of the video's track `audioIndex` for the source `sourceId`. */
  async startCloudSeparation(
    projectId: string,
    videoPath: string,
    audioIndex: number,
    sourceId: string,
    durationSeconds: number,
  ): Promise<void> {
    if (this.busy) throw new Error(ALREADY_RUNNING);
    this.launching = 'extracting';
    this.extractPercent = 0;
    this.upload = null;
    this.downloads = {};
    this.#cancelRequested = false;
    const unlisten = await Promise.all([
      this.ports.listen('separation://extract-progress', (p) => {
        this.extractPercent = (p as { percent: number }).percent;
      }),
      this.ports.listen('separation://upload-progress', (p) => {
        this.upload = p as Progress;
      }),
      this.ports.listen('separation://download-progress', (p) => {
        const progress = p as { stemKind: string; percent: number };
        this.downloads = { ...this.downloads, [progress.stemKind]: progress.percent };
      }),
    ]);
    this.#unlisten = () => unlisten.forEach((stop) => stop());
    let audioPath: string | null = null;
    try {
      const audio = await this.ports.invoke<{ path: string; duration_seconds: number }>(
        'extract_audio_for_separation',
        {
          videoPath,
          audioIndex,
          progressEvent: 'separation://extract-progress',
          totalDurationSeconds: durationSeconds,
        },
      );
      audioPath = audio.path;
      if (this.#cancelRequested) throw new Error('canceled');
      this.launching = 'uploading';
      const token = await this.ports.bearerToken();
      if (!token) throw new Error(NO_TOKEN);
      const base = await this.ports.baseUrl();
      const created = await this.ports.invoke<{ jobId: string }>('upload_audio_for_separation', {
        audioPath,
        bearerToken: token,
        payloadJson: separationPayload(audio.duration_seconds, this.ports.newId()),
        baseUrl: base,
      });
      this.#setJob({
        id: created.jobId,
        mode: 'cloud',
        projectId,
        sourceId,
        status: 'pending',
        progress: 5,
        etaSeconds: null,
        error: null,
      });
      this.ports.storage.setItem(PENDING_JOB_KEY, created.jobId);
      this.ports.storage.setItem(PENDING_META_KEY, JSON.stringify({ projectId, sourceId }));
      this.launching = null;
      if (this.#cancelRequested) {
        await this.cancel();
        return;
      }
      this.#follow(created.jobId, base, token);
    } catch (error) {
      this.upload = null;
      this.launching = null;
      this.#stopListening();
      if (this.#cancelRequested) return;
      throw new Error(separationErrorMessage(error));
    } finally {
      if (audioPath) {
        await this.ports
          .invoke('delete_temp_separation_audio', { path: audioPath })
          .catch((error) => console.warn('[separation] temp audio not deleted:', error));
      }
    }
  }

  #unlisten: (() => void) | null = null;

  /** The cloud job as it now stands, recorded on its source in the project. */
  #setJob(job: CloudJob): void {
    this.job = job;
    const { id, sourceId, status, progress } = job;
    this.#recordJob({ id, sourceId, status, progress }, job.projectId);
  }

  #recordLocalJob(job: LocalJob): void {
    const { id, sourceId, status, progress, projectId } = job;
    this.#recordJob({ id, sourceId, status, progress, mode: 'local', projectId }, projectId);
  }

  /** The project's record of a job, which its source's row shows; a cancelled one leaves none. */
  #recordJob(record: Omit<SeparationJob, 'kind'>, projectId: string): void {
    if (this.ports.project()?.metadata.id !== projectId) return;
    this.ports.changeProject((doc) =>
      record.status === 'canceled'
        ? withoutSourceJob(doc, record.id)
        : withSourceJob(doc, { ...record, kind: 'voice-separation' }),
    );
  }

  #stopListening(): void {
    this.#unlisten?.();
    this.#unlisten = null;
  }

  #follow(jobId: string, base: string, token: string): void {
    this.#follower?.stop();
    this.#follower = new JobFollower(
      this.ports,
      jobId,
      base,
      token,
      (message) => void this.#handle(message, base, token),
    );
  }

  async #handle(message: JobMessage, base: string, token: string): Promise<void> {
    const job = this.job;
    if (!job || job.id !== message.jobId) return;
    switch (message.type) {
      case 'state':
        if (['done', 'failed', 'canceled', 'downloading'].includes(job.status)) return;
        this.#setJob({
          ...job,
          status: message.status,
          progress: message.progress,
          etaSeconds: message.etaSeconds,
        });
        return;
      case 'done':
        await this.#downloadAndIntegrate(job, message.stems, base, token);
        return;
      case 'error':
        this.#setJob({
          ...job,
          status: 'failed',
          error: { code: message.code, message: message.message },
        });
        this.#clearPending();
        this.#stopListening();
        return;
      case 'canceled':
        this.#setJob({ ...job, status: 'canceled' });
        this.#forget();
        return;
    }
  }

  async #downloadAndIntegrate(
    job: CloudJob,
    stems: StemLink[],
    base: string,
    token: string,
  ): Promise<void> {
    if (this.ports.project()?.metadata.id !== job.projectId) {
      // Fetched only into the open project: the pending record brings them when it opens.
      this.#setJob({
        ...job,
        status: 'failed',
        error: { code: 'integration_failed', message: OPEN_THE_PROJECT },
      });
      this.#stopListening();
      return;
    }
    this.#setJob({ ...job, status: 'downloading', progress: 95 });
    const files: Record<string, { stemId: string; filePath: string }> = {};
    for (const stem of stems.filter((s) => s.kind === 'instrumental' || s.kind === 'voice')) {
      const stemId = this.ports.newId();
      const target = stemDownload(stem.downloadUrl, base);
      try {
        const filePath = await this.ports.invoke<string>('download_separation_stem', {
          projectId: job.projectId,
          stemId,
          stemKind: stem.kind,
          downloadUrl: target.url,
          bearerToken: target.withToken ? token : '',
        });
        files[stem.kind] = { stemId, filePath };
        this.downloads = { ...this.downloads, [stem.kind]: 100 };
      } catch (error) {
        console.warn(`[separation] stem ${stem.kind} download failed:`, error);
      }
    }
    this.#stopListening();
    if (!files.instrumental) {
      this.#setJob({
        ...job,
        status: 'failed',
        error: { code: 'download_failed', message: DOWNLOAD_FAILED },
      });
      this.#clearPending();
      return;
    }
    try {
      await this.integrateStems(job.projectId, job.sourceId, {
        instrumental: files.instrumental,
        voice: files.voice ?? null,
      });
      this.#setJob({ ...job, status: 'done', progress: 100, error: null });
      this.#clearPending();
    } catch (error) {
      // Nothing joined: the stems are fetched again once the project opens.
      const unused = Object.values(files).map((f) => ({ id: f.stemId, filePath: f.filePath }));
      await this.#deleteFiles(job.projectId, unused);
      this.#setJob({
        ...job,
        status: 'failed',
        error: { code: 'integration_failed', message: textOf(error) },
      });
    }
  }

  /** Joins separated stems to the open project, which must be `projectId`. */
  async integrateStems(
    projectId: string,
    sourceId: string,
    files: {
      instrumental: { stemId: string; filePath: string };
      voice: { stemId: string; filePath: string } | null;
    },
  ): Promise<void> {
    const project = this.ports.project();
    if (!project || project.metadata.id !== projectId) throw new Error(OPEN_THE_PROJECT);
    const replaced = separatedStemsOf(project, sourceId);
    const keepMix = this.#mixChangedSince !== null && this.#mixChangedSince !== mixKey(project);
    const changed = this.ports.changeProject((doc) =>
      withSeparatedStems(doc, sourceId, files, keepMix, this.#customVoAtLaunch),
    );
    if (!changed) throw new Error(OPEN_THE_PROJECT);
    await this.#deleteFiles(projectId, replaced);
    await this.#saveQuietly('[separation]');
  }

  /** The mix when the job started, to keep a mix the user chose meanwhile. */
  #mixChangedSince: string | null = null;

  /** Notes the project's mix at the start of a job. */
  noteMix(project: ZezeraProject): void {
    this.#mixChangedSince = mixKey(project);
  }

  /** Cancels the job or its launch. */
  async cancel(): Promise<void> {
    if (this.launching) {
      this.#cancelRequested = true;
      return;
    }
    const job = this.job;
    if (!job) return;
    this.#follower?.stop();
    const token = await this.ports.bearerToken();
    if (!token) console.warn('[separation] cancelSeparation skipped: no bearer token');
    else {
      const baseUrl = await this.ports.baseUrl();
      await this.ports
        .invoke('cancel_separation', { jobId: job.id, bearerToken: token, baseUrl })
        .catch((error) => console.warn('[separation] cancel failed:', error));
    }
    this.#setJob({ ...job, status: 'canceled' });
    this.#clearPending();
    this.#stopListening();
  }

  /** Forgets a finished, failed or cancelled job ("Fermer"). */
  close(): void {
    if (this.job && !['done', 'failed', 'canceled'].includes(this.job.status)) return;
    this.#forget({ keepPending: this.#awaitsItsProject() });
  }

  /** A finished job whose stems could not join its project yet. */
  #awaitsItsProject(): boolean {
    return this.job?.error?.code === 'integration_failed';
  }

  #forget({ keepPending = false } = {}): void {
    this.#follower?.stop();
    this.#follower = null;
    this.job = null;
    this.upload = null;
    this.downloads = {};
    if (!keepPending) this.#clearPending();
    this.#stopListening();
  }

  #clearPending(): void {
    this.ports.storage.removeItem(PENDING_JOB_KEY);
    this.ports.storage.removeItem(PENDING_META_KEY);
  }

  /**
   * At start-up and when a project opens: a job left running by an earlier session is asked once,
   * then followed; one that ended while its project was closed brings its stems into it.
   */
  async resumePendingCloudJob(): Promise<void> {
    const jobId = this.ports.storage.getItem(PENDING_JOB_KEY);
    const retry = this.job?.id === jobId && this.#awaitsItsProject();
    if (!jobId || (this.busy && !retry)) return;
    try {
      const meta = JSON.parse(this.ports.storage.getItem(PENDING_META_KEY) ?? '{}');
      const token = await this.ports.bearerToken();
      if (!token) return;
      const base = await this.ports.baseUrl();
      const message = messageFromPoll(
        jobId,
        await this.ports.getJob(jobAddress(base, jobId), token),
      );
      this.job = {
        id: jobId,
        mode: 'cloud',
        projectId: String(meta.projectId ?? ''),
        sourceId: String(meta.sourceId ?? ''),
        status: 'pending',
        progress: 5,
        etaSeconds: null,
        error: null,
      };
      if (isTerminal(message)) await this.#handle(message, base, token);
      else this.#follow(jobId, base, token);
    } catch (error) {
      console.warn('[separation] pending job dropped:', error);
      this.#clearPending();
      this.job = null;
    }
  }

  // ——— centre cut ———

  /**
   * Cuts the centre channel of the track into a stem of the project (in place of an earlier cut of
   * that track); its file once joined, else null (the reason shown). `quiet` leaves out the notice
   * of success, for a cut that a model separation then refines.
   */
  async runCenterCut(
    track: AudioTrackInfo,
    assumeLayout: '5.1' | '7.1' | null,
    { quiet = false } = {},
  ): Promise<{ filePath: string } | null> {
    const project = this.ports.project();
    if (!project) return null;
    if (this.ports.busyExporting()) {
      this.ports.notify(
        'Un export ou une publication est en cours : attendez la fin avant de couper le canal central.',
        'error',
      );
      return null;
    }
    if (this.centerCutRunning) {
      this.ports.notify('Une coupe du canal central est déjà en cours.', 'error');
      return null;
    }
    const video = project.video.source;
    const sourceId = embeddedSourceId(project);
    if (!video?.path || !sourceId) {
      this.ports.notify(VIDEO_UNAVAILABLE, 'error');
      return null;
    }
    const projectId = project.metadata.id;
    const stemId = this.ports.newId();
    this.centerCut = { audioIndex: track.audioIndex, percent: 0, status: 'running' };
    const unlisten = await this.ports.listen('center-cut://progress', (p) => {
      if (this.centerCut)
        this.centerCut = { ...this.centerCut, percent: (p as { percent: number }).percent };
    });
    let status: 'done' | 'failed' = 'failed';
    try {
      const result = await this.ports.invoke<{ filePath: string }>('extract_center_cut_track', {
        projectId,
        videoPath: video.path,
        audioIndex: track.audioIndex,
        stemId,
        assumeLayout,
        totalDurationSeconds: video.duration > 0 ? video.duration : null,
      });
      if (this.ports.project()?.metadata.id !== projectId) {
        await this.ports.invoke('delete_stem_file', { projectId, stemId }).catch(() => {});
        this.ports.notify(
          'Coupe du canal central annulée : un autre projet a été ouvert pendant le calcul.',
        );
        status = 'done';
        return null;
      }
      const replaced = centerCutsOf(this.ports.project()!, track.audioIndex);
      this.ports.changeProject((doc) =>
        withCenterCut(doc, {
          stemId,
          filePath: result.filePath,
          audioIndex: track.audioIndex,
          sourceId,
        }),
      );
      await this.#deleteFiles(projectId, replaced);
      await this.#saveQuietly('[center-cut]');
      status = 'done';
      if (!quiet) this.ports.notify('Piste sans voix (canal central) ajoutée.');
      return { filePath: result.filePath };
    } catch (error) {
      this.ports.notify(`Coupe du canal central impossible : ${textOf(error)}`, 'error');
      return null;
    } finally {
      unlisten();
      this.centerCut = { audioIndex: track.audioIndex, percent: 100, status };
    }
  }

  // ——— imported tracks ———

  async importAudio(startIn?: string): Promise<void> {
    const project = this.ports.project();
    if (!project || this.importing) return;
    const srcPath = await this.ports.chooseFile({
      title: 'Importer une piste audio',
      filters: [{ name: 'Audio', extensions: AUDIO_EXTENSIONS }],
      ...(startIn ? { defaultPath: startIn } : {}),
    });
    if (!srcPath) return;
    const projectId = project.metadata.id;
    const stemId = this.ports.newId();
    const name = fileName(srcPath);
    this.importing = true;
    try {
      const track = await this.ports.invoke<{
        filePath: string;
        channels: number;
        sampleRate: number;
        duration: number;
      }>('import_audio_track', { projectId, srcPath, stemId });
      if (this.ports.project()?.metadata.id !== projectId) {
        await this.ports.invoke('delete_stem_file', { projectId, stemId }).catch(() => {});
        this.ports.notify(
          `Import de « ${name} » annulé : un autre projet a été ouvert pendant sa conversion.`,
        );
        return;
      }
      this.ports.changeProject((doc) =>
        withImportedTrack(doc, { ...track, stemId, sourceId: this.ports.newId(), name }),
      );
      await this.#saveQuietly('[audio-import]');
      this.ports.notify(`Piste audio importée : ${name}`);
    } catch (error) {
      this.ports.notify(`Import audio impossible : ${textOf(error)}`, 'error');
    } finally {
      this.importing = false;
    }
  }

  /** Removes an imported track (all stems of its source) or a centre cut, files included. */
  async removeStem(stem: Stem): Promise<void> {
    const project = this.ports.project();
    if (!project) return;
    const stems =
      stem.kind === 'imported'
        ? project.audio.stems.filter((s) => s.sourceId === stem.sourceId)
        : [stem];
    if (
      !this.ports.changeProject((doc) =>
        withoutStems(
          doc,
          stems.map((s) => s.id),
        ),
      )
    )
      return;
    await this.#deleteFiles(project.metadata.id, stems);
    await this.#saveQuietly('[audio-import]');
  }

  /**
   * The stem's file on this computer: its recorded path, else the same name in the project's
   * stems folder, else a WAV the user points to (the stem's path then follows). Null when the
   * user gives none.
   */
  async locateStem(stem: Stem, label: string): Promise<string | null> {
    if (!this.ports.project() || !stem.filePath) return null;
    const found =
      (await this.findStemFile(stem)) ??
      (await this.ports.chooseFile({
        title: `Localiser la piste « ${label} »`,
        filters: [{ name: 'WAV', extensions: ['wav'] }],
      }));
    if (!found) return null;
    if (found !== stem.filePath)
      this.ports.changeProject((doc) => withStemPath(doc, stem.id, found));
    return found;
  }

  /** The stem's file at its recorded path, else under its name in the project's stems folder. */
  async findStemFile(stem: Stem): Promise<string | null> {
    const project = this.ports.project();
    if (!project || !stem.filePath) return null;
    if (await this.ports.exists(stem.filePath)) return stem.filePath;
    const inFolder = await this.ports.stemsFolderFile(project.metadata.id, fileName(stem.filePath));
    return (await this.ports.exists(inFolder)) ? inFolder : null;
  }

  /** Saves a copy of a stem's file where the user chooses. */
  async downloadStem(stem: Stem, label: string): Promise<void> {
    const project = this.ports.project();
    if (!project) return;
    if (!stem.filePath) {
      this.ports.notify(
        'Le fichier de cette piste est introuvable. Sélectionnez la piste pour localiser son WAV.',
        'error',
      );
      return;
    }
    const destPath = await this.ports.chooseDestination({
      title: 'Enregistrer la piste',
      defaultPath: `${project.metadata.name} - ${label}.wav`,
    });
    if (!destPath) return;
    try {
      await this.ports.invoke('export_stem_file', {
        projectId: project.metadata.id,
        stemFileName: fileName(stem.filePath),
        destPath,
      });
      this.ports.notify(`Piste enregistrée : ${fileName(destPath)}`);
    } catch (error) {
      console.warn('[stems] export failed', error);
      this.ports.notify(`Enregistrement de la piste impossible : ${textOf(error)}`, 'error');
    }
  }

  async #deleteFiles(
    projectId: string,
    stems: readonly Pick<Stem, 'id' | 'filePath'>[],
  ): Promise<void> {
    if (stems.length > 0) await this.ports.playbackSettled();
    for (const stem of stems) {
      if (!stem.filePath) continue;
      await this.ports
        .invoke('delete_stem_file', { projectId, stemId: stem.id })
        .catch((error) => console.warn('[stems] delete failed:', error));
    }
  }

  async #saveQuietly(tag: string): Promise<void> {
    await this.ports.save().catch((error) => console.warn(`${tag} save failed`, error));
  }
}

function mixKey(project: ZezeraProject): string {
  return JSON.stringify(project.audio.activeMix.entries);
}
