import { listen } from '$lib/bridge';
import type { StatusItem, Tone } from './status-items';

/** What a proxy job makes: an HLS transcode, or a remux keeping the video only or the audio. */
export type ProxyJobKind = 'transcode' | 'remux-video' | 'remux-audio';

export interface ProxyJob {
  jobId: string;
  kind: ProxyJobKind;
  /** 0–100. */
  percent: number;
  /** Seconds left, when known. */
  etaSec: number | null;
  /** Jobs ahead of it while it waits; null once it runs. */
  position: number | null;
  /** The video it is made from; null until an event tells it. */
  sourcePath: string | null;
}

export interface ProxyProgress {
  jobId: string;
  sourcePath?: string;
  percent: number;
  currentTimeSec?: number;
  etaSec?: number | null;
}

export const PROXY_TITLES: Record<ProxyJobKind, string> = {
  transcode: 'Proxy vidéo',
  'remux-video': 'Préparation vidéo',
  'remux-audio': 'Conversion audio',
};

/** How long the toast stays after a job completes, in milliseconds. */
export const DONE_VISIBLE_MS = 3000;

/** The running proxy job as the proxy events tell it, for the status bar and the toast. */
export class ProxyJobs {
  running: ProxyJob | null = $state(null);
  /** Jobs waiting behind the running one. */
  waiting = $state(0);
  lastError: { kind: ProxyJobKind; message: string } | null = $state(null);
  /** When the last job completed, in epoch milliseconds. */
  completedAt: number | null = $state(null);
  completedKind: ProxyJobKind = $state('transcode');

  constructor(private readonly now: () => number = () => Date.now()) {}

  /** A job the page started from `sourcePath`; its kind names it. */
  begin(jobId: string, kind: ProxyJobKind, sourcePath: string): void {
    this.running = { jobId, kind, percent: 0, etaSec: null, position: null, sourcePath };
    this.lastError = null;
  }

  /** True while the running job makes a proxy of `sourcePath`. */
  runsFor(sourcePath: string): boolean {
    return sourcePath !== '' && this.running?.sourcePath === sourcePath;
  }

  #job(jobId: string, sourcePath: string | undefined): ProxyJob {
    if (this.running?.jobId !== jobId) {
      this.running = {
        jobId,
        kind: 'transcode',
        percent: 0,
        etaSec: null,
        position: null,
        sourcePath: null,
      };
    }
    if (sourcePath) this.running.sourcePath = sourcePath;
    return this.running;
  }

  progress(event: ProxyProgress): void {
    const job = this.#job(event.jobId, event.sourcePath);
    job.percent = event.percent;
    job.etaSec = event.etaSec ?? null;
    job.position = null;
  }

  queued(jobId: string, position: number, sourcePath?: string): void {
    if (this.running && this.running.jobId !== jobId) {
      this.waiting = Math.max(this.waiting, position);
      return;
    }
    this.#job(jobId, sourcePath).position = position;
  }

  complete(jobId: string): void {
    if (this.running?.jobId !== jobId) return;
    this.completedKind = this.running.kind;
    this.completedAt = this.now();
    this.running = null;
    this.waiting = Math.max(0, this.waiting - 1);
  }

  /** Ends the job; a cancellation is not an error to show. */
  fail(jobId: string, kind: string, message: string): void {
    const job = this.running?.jobId === jobId ? this.running : null;
    if (job) this.running = null;
    if (kind !== 'cancelled') this.lastError = { kind: job?.kind ?? 'transcode', message };
  }

  dismissError(): void {
    this.lastError = null;
  }

  /** Follows the four proxy events; resolves with the unsubscription. */
  async follow(): Promise<() => void> {
    const stops = await Promise.all([
      listen<ProxyProgress>('proxy:progress', ({ payload }) => this.progress(payload)),
      listen<{ jobId: string }>('proxy:complete', ({ payload }) => this.complete(payload.jobId)),
      listen<{ jobId: string; kind: string; message: string }>('proxy:error', ({ payload }) =>
        this.fail(payload.jobId, payload.kind, payload.message),
      ),
      listen<{ jobId: string; position: number; sourcePath?: string }>(
        'proxy:queued',
        ({ payload }) => this.queued(payload.jobId, payload.position, payload.sourcePath),
      ),
    ]);
    return () => stops.forEach((stop) => stop());
  }
}

/** Minutes and two-digit seconds; "-" when unknown or not positive. */
export function etaText(seconds: number | null): string {
  if (seconds === null || !(seconds > 0)) return '-';
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** A text cut to `max` characters with "…". */
export function cut(text: string, max = 200): string {
  return text.length > max ? `${text.slice(0, max)}…` : text;
}

export interface ProgressToastView {
  tone: Tone;
  eyebrow: string;
  title: string;
  progress: number | null;
  spinner: boolean;
  body: string[];
  /** While running: "Annuler" cancels and the toast can be minimised. */
  running: boolean;
}

/** The proxy toast at `now`, or null when hidden. */
export function proxyToastView(jobs: ProxyJobs, now: number): ProgressToastView | null {
  const job = jobs.running;
  if (job) {
    const title = PROXY_TITLES[job.kind];
    if (job.position !== null) {
      return {
        tone: 'queued',
        eyebrow: 'En file',
        title,
        progress: null,
        spinner: false,
        body: [`En file d'attente · ${job.position} avant`],
        running: true,
      };
    }
    const waiting = jobs.waiting > 0 ? [`+${jobs.waiting} en attente`] : [];
    return {
      tone: 'progress',
      eyebrow: job.kind === 'remux-audio' ? 'Audio' : 'Génération',
      title,
      progress: job.percent,
      spinner: true,
      body: [`${Math.round(job.percent)}%`, `ETA ${etaText(job.etaSec)}`, ...waiting],
      running: true,
    };
  }
  if (jobs.lastError) {
    return {
      tone: 'error',
      eyebrow: 'Erreur',
      title: PROXY_TITLES[jobs.lastError.kind],
      progress: null,
      spinner: false,
      body: [cut(jobs.lastError.message)],
      running: false,
    };
  }
  if (jobs.completedAt !== null && now - jobs.completedAt < DONE_VISIBLE_MS) {
    return {
      tone: 'success',
      eyebrow: 'Terminé',
      title: PROXY_TITLES[jobs.completedKind],
      progress: 100,
      spinner: false,
      body: ['Le proxy est prêt : lecture fluide activée.'],
      running: false,
    };
  }
  return null;
}

/** The status bar's proxy item, or null without a running or failed job. */
export function proxyStatusItem(jobs: ProxyJobs): StatusItem | null {
  const job = jobs.running;
  if (job) {
    const waiting = job.position !== null;
    return {
      id: 'proxy',
      label: PROXY_TITLES[job.kind],
      progress: waiting ? null : job.percent,
      tone: waiting ? 'queued' : 'progress',
      active: !waiting,
    };
  }
  if (jobs.lastError) {
    return { id: 'proxy', label: 'Proxy vidéo', progress: null, tone: 'error', active: false };
  }
  return null;
}
