/*
 * The local separation job of the editor: one run at a time, its acquisition rows with speed and
 * remaining time, pause and resume of the downloads, the runtime's progress, cancel. Page thread.
 */
import {
  PHASE_LABELS,
  SpeedMeter,
  acquisitionBytes,
  runLocal,
  withAsset,
  type AcquiredAsset,
  type LocalPhase,
  type LocalPorts,
  type LocalRequest,
  type LocalStems,
  type RuntimeProgress,
} from './local-job';
import { remainingSeconds, runTimesKey, type RunTimes, type TimesStore } from './local-estimate';

export const ALREADY_RUNNING = 'Une séparation est déjà en cours';

export interface LocalJob {
  id: string;
  mode: 'local';
  projectId: string;
  sourceId: string;
  status: 'pending' | 'separating' | 'downloading' | 'done' | 'failed' | 'canceled';
  progress: number;
  phase: LocalPhase | null;
  error: { code: string; message: string } | null;
}

export interface LocalSeparationPorts extends LocalPorts {
  now: () => number;
  /** The times of earlier runs, for the estimate of the runtime's remaining time. */
  times?: TimesStore;
  /** Told each time the job's status or progress moves (its source shows the progress). */
  recordJob?: (job: LocalJob) => void;
}

function textOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export class LocalSeparation {
  job: LocalJob | null = $state(null);
  assets: AcquiredAsset[] = $state([]);
  paused = $state(false);
  speed: number | null = $state(null);
  remaining: number | null = $state(null);
  extractPercent = $state(0);
  runtime: RuntimeProgress | null = $state(null);
  /** Seconds left of the runtime's work, null without an estimate. */
  runtimeRemaining: number | null = $state(null);
  #meter = new SpeedMeter();
  #clock = new RuntimeClock();

  constructor(private readonly ports: LocalSeparationPorts) {}

  get phaseLabel(): string {
    if (!this.job) return '';
    if (this.job.status === 'done') return 'Terminé';
    if (this.job.status === 'canceled') return 'Annulé';
    if (this.job.status === 'failed') return 'Échec';
    return this.job.phase ? PHASE_LABELS[this.job.phase] : 'Préparation des ressources';
  }

  get finished(): boolean {
    return !!this.job && ['done', 'failed', 'canceled'].includes(this.job.status);
  }

  /**
   * Runs the separation of `request` for the source `sourceId`, then hands the two stems to
   * `integrate` (which joins them to the project). Failures end the job as "failed".
   */
  async run(
    request: LocalRequest,
    sourceId: string,
    integrate: (stems: LocalStems) => Promise<void>,
  ): Promise<void> {
    if (this.job && !this.finished) throw new Error(ALREADY_RUNNING);
    this.assets = [];
    this.paused = false;
    this.runtime = null;
    this.extractPercent = 0;
    this.#meter.reset();
    this.speed = this.remaining = this.runtimeRemaining = null;
    this.#clock = new RuntimeClock();
    const timesKey = runTimesKey(request, request.variant);
    const stored = this.ports.times?.get(timesKey) ?? null;
    const job: LocalJob = {
      id: this.ports.newId(),
      mode: 'local',
      projectId: request.projectId,
      sourceId,
      status: 'pending',
      progress: 0,
      phase: 'acquiring',
      error: null,
    };
    this.#setJob(job);
    const current = () => this.job?.id === job.id && this.job.status !== 'canceled';
    try {
      const stems = await runLocal(this.ports, request, {
        phase: (phase) => {
          if (!current()) return;
          this.#clock.note(phase, this.ports.now());
          this.#setPhase(phase);
        },
        asset: (asset) => current() && this.#onAsset(asset),
        extractPercent: (percent) => {
          if (!current()) return;
          this.extractPercent = percent;
          this.#update({ progress: 10 + Math.round(percent / 20) });
        },
        progress: (progress) => {
          if (!current()) return;
          this.runtime = progress;
          this.runtimeRemaining = remainingSeconds(
            progress,
            this.#clock.elapsed(this.ports.now()),
            stored,
            request.durationSeconds,
          );
          const percent = Math.min(100, Math.max(0, progress.percent));
          this.#update({ status: 'separating', progress: 15 + Math.round(percent * 0.84) });
        },
      });
      if (!current()) return;
      const times = this.#clock.measured(this.ports.now(), request.durationSeconds);
      if (times) this.ports.times?.set(timesKey, times);
      this.runtimeRemaining = null;
      this.#update({ status: 'downloading', progress: 99, phase: 'integrating' });
      await integrate(stems);
      if (current()) this.#update({ status: 'done', progress: 100 });
    } catch (error) {
      if (!current()) return;
      this.#update({ status: 'failed', error: { code: 'local', message: textOf(error) } });
    }
  }

  async pause(): Promise<void> {
    await this.ports.invoke('local_sep_pause_download');
    this.paused = true;
    this.#meter.reset();
    this.speed = this.remaining = null;
  }

  async resume(): Promise<void> {
    await this.ports.invoke('local_sep_resume_download');
    this.paused = false;
  }

  /** Stops the acquisition or the runtime and forgets the job. */
  async cancel(): Promise<void> {
    if (this.job) this.#setJob({ ...this.job, status: 'canceled' });
    await this.ports.invoke('cancel_local_separation').catch(() => {});
    this.close();
  }

  /** Forgets a job (a finished one, from "Fermer"). */
  close(): void {
    this.job = null;
    this.assets = [];
    this.runtime = null;
    this.paused = false;
  }

  #update(change: Partial<LocalJob>): void {
    if (this.job) this.#setJob({ ...this.job, ...change });
  }

  #setJob(job: LocalJob): void {
    const before = this.job;
    this.job = job;
    if (before?.status !== job.status || before.progress !== job.progress)
      this.ports.recordJob?.(job);
  }

  #setPhase(phase: LocalPhase): void {
    if (this.job?.phase !== phase) this.#update({ phase });
  }

  #onAsset(asset: AcquiredAsset): void {
    this.assets = withAsset(this.assets, asset);
    const { done, left } = acquisitionBytes(this.assets);
    const total = done + left;
    this.#update({ progress: total > 0 ? Math.floor((done / total) * 10) : 0 });
    if (this.paused) return;
    this.#meter.sample(done, this.ports.now());
    this.speed = this.#meter.speed;
    this.remaining = this.#meter.remaining(left);
  }
}

/** When the runtime started loading the model, inferring and finalising (page clock, ms). */
class RuntimeClock {
  #loading: number | null = null;
  #inference: number | null = null;
  #finalizing: number | null = null;

  note(phase: LocalPhase, now: number): void {
    if (phase === 'loading-model') this.#loading ??= now;
    else if (phase === 'inferring') this.#inference ??= now;
    else if (phase === 'finalizing') this.#finalizing ??= now;
  }

  /** Seconds spent loading so far and inferring so far. */
  elapsed(now: number): { loading: number; inference: number } {
    const loadingEnd = this.#inference ?? now;
    return {
      loading: this.#loading === null ? 0 : (loadingEnd - this.#loading) / 1000,
      inference:
        this.#inference === null ? 0 : ((this.#finalizing ?? now) - this.#inference) / 1000,
    };
  }

  /** What a finished run took, when it went through both loading and inference. */
  measured(now: number, audioSeconds: number): RunTimes | null {
    if (this.#loading === null || this.#inference === null || audioSeconds <= 0) return null;
    const { loading, inference } = this.elapsed(now);
    return { loadingSeconds: loading, inferencePerAudioSecond: inference / audioSeconds };
  }
}
