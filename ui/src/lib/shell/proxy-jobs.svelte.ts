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

/** How many ended job ids are remembered, so that a late start or event cannot revive one. */
const ENDED_KEPT = 64;

export interface CompletedProxyJob {
  jobId: string;
  kind: ProxyJobKind;
  /** Epoch milliseconds. */
  at: number;
}

/**
 * The proxy jobs as the proxy events tell them, each followed by its id: for the status bar, the
 * toasts and whatever waits for a proxy of one video. The native side runs one job at a time and
 * queues the others; any window may start one.
 */
export class ProxyJobs {
  /** The jobs not ended yet, in the order they became known. */
  jobs: ProxyJob[] = $state([]);
  lastError: { kind: ProxyJobKind; message: string } | null = $state(null);
  /** Jobs completed less than `DONE_VISIBLE_MS` ago (older ones are dropped on the next). */
  completed: CompletedProxyJob[] = $state([]);
  #ended = new Set<string>();

  constructor(private readonly now: () => number = () => Date.now()) {}

  /** A job the page started from `sourcePath`; its kind names it. */
  begin(jobId: string, kind: ProxyJobKind, sourcePath: string): void {
    const job = this.#job(jobId, sourcePath);
    if (!job) return;
    job.kind = kind;
    this.lastError = null;
  }

  /** True while any job is queued or running. */
  get busy(): boolean {
    return this.jobs.length > 0;
  }

  /** The job being made (not waiting in the queue), else the first one known. */
  get current(): ProxyJob | null {
    return this.jobs.find((job) => job.position === null) ?? this.jobs[0] ?? null;
  }

  /** True while a job making a proxy of `sourcePath` is queued or running. */
  runsFor(sourcePath: string): boolean {
    return sourcePath !== '' && this.jobs.some((job) => job.sourcePath === sourcePath);
  }

  /** The job `jobId`, known from now on; null once it has ended. */
  #job(jobId: string, sourcePath: string | undefined): ProxyJob | null {
    if (this.#ended.has(jobId)) return null;
    let job = this.jobs.find((j) => j.jobId === jobId);
    if (!job) {
      this.jobs.push({
        jobId,
        kind: 'transcode',
        percent: 0,
        etaSec: null,
        position: null,
        sourcePath: null,
      });
      job = this.jobs.at(-1)!;
    }
    if (sourcePath) job.sourcePath = sourcePath;
    return job;
  }

  /** Forgets the job `jobId` for good; the job when it was known. */
  #end(jobId: string): ProxyJob | null {
    this.#ended.add(jobId);
    if (this.#ended.size > ENDED_KEPT) this.#ended.delete(this.#ended.values().next().value!);
    const index = this.jobs.findIndex((job) => job.jobId === jobId);
    return index < 0 ? null : this.jobs.splice(index, 1)[0];
  }

  progress(event: ProxyProgress): void {
    const job = this.#job(event.jobId, event.sourcePath);
    if (!job) return;
    job.percent = event.percent;
    job.etaSec = event.etaSec ?? null;
    job.position = null;
  }

  queued(jobId: string, position: number, sourcePath?: string): void {
    const job = this.#job(jobId, sourcePath);
    if (job) job.position = position;
  }

  complete(jobId: string): void {
    const job = this.#end(jobId);
    if (!job) return;
    const at = this.now();
    this.completed = [
      ...this.completed.filter((done) => at - done.at < DONE_VISIBLE_MS),
      { jobId, kind: job.kind, at },
    ];
  }

  /** Ends the job; a cancellation is not an error to show. */
  fail(jobId: string, kind: string, message: string): void {
    const job = this.#end(jobId);
    if (kind !== 'cancelled') this.lastError = { kind: job?.kind ?? 'transcode', message };
  }

  dismissError(): void {
    this.lastError = null;
  }

  dismissCompleted(jobId: string): void {
    this.completed = this.completed.filter((done) => done.jobId !== jobId);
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
  /** The toast's own icon, beside the eyebrow. */
  icon?: 'loader' | 'warning' | 'info' | 'check';
  eyebrow: string;
  title: string;
  progress: number | null;
  spinner: boolean;
  body: string[];
  /** While running: "Annuler" cancels and the toast can be minimised. */
  running: boolean;
}

/** One proxy toast: for a job (queued, running or just completed), or for the last error. */
export interface ProxyToastEntry {
  key: string;
  /** The job the toast is about; null for the error. */
  jobId: string | null;
  view: ProgressToastView;
}

function jobToastView(job: ProxyJob, waiting: number): ProgressToastView {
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
  return {
    tone: 'progress',
    eyebrow: job.kind === 'remux-audio' ? 'Audio' : 'Génération',
    title,
    progress: job.percent,
    spinner: true,
    body: [
      `${Math.round(job.percent)}%`,
      `ETA ${etaText(job.etaSec)}`,
      ...(waiting > 0 ? [`+${waiting} en attente`] : []),
    ],
    running: true,
  };
}

/** The proxy toasts at `now`: one per job known, one per job just completed, then the error. */
export function proxyToastViews(jobs: ProxyJobs, now: number): ProxyToastEntry[] {
  const waiting = jobs.jobs.filter((job) => job.position !== null).length;
  const entries: ProxyToastEntry[] = jobs.jobs.map((job) => ({
    key: `job-${job.jobId}`,
    jobId: job.jobId,
    view: jobToastView(job, waiting),
  }));
  for (const done of jobs.completed) {
    if (now - done.at >= DONE_VISIBLE_MS) continue;
    entries.push({
      key: `done-${done.jobId}`,
      jobId: done.jobId,
      view: {
        tone: 'success',
        eyebrow: 'Terminé',
        title: PROXY_TITLES[done.kind],
        progress: 100,
        spinner: false,
        body: ['Le proxy est prêt : lecture fluide activée.'],
        running: false,
      },
    });
  }
  if (jobs.lastError) {
    entries.push({
      key: 'error',
      jobId: null,
      view: {
        tone: 'error',
        eyebrow: 'Erreur',
        title: PROXY_TITLES[jobs.lastError.kind],
        progress: null,
        spinner: false,
        body: [cut(jobs.lastError.message)],
        running: false,
      },
    });
  }
  return entries;
}

/** The status bar's proxy item, or null without a running or failed job. */
export function proxyStatusItem(jobs: ProxyJobs): StatusItem | null {
  const job = jobs.current;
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
