/* The dub export batch: its jobs run one after the other with overall progress and cancel. */
import { errorText } from '$lib/bridge';
import type { StatusItem } from '$lib/shell/status-items';
import type { DubJob } from './dub-jobs';
import { batchPercent, formatTimeLeft, TimeLeftEstimator } from './dub-estimates';
import type { DubCategory } from './dub-options';

/** The native dub export fails with exactly this text when it was cancelled. */
export const DUB_CANCELLED = 'annulé';
export const DUB_MAXIMIZED_KEY = 'velmiran.dubExportMaximized';
export const BATCH_RUNNING =
  'Un export du doublage est déjà en cours. Attendez sa fin ou annulez-le pour en lancer un autre.';

/**
 * A cancellation is the native cancel answer itself, not any error that happens to mention the
 * word: "Écriture impossible : dossier annulé/…" stays a failure.
 */
export function isDubCancellation(err: unknown): boolean {
  return errorText(err).trim() === DUB_CANCELLED;
}

export interface DubActive {
  kind: DubCategory;
  outPaths: string[];
  currentFile: number;
  totalFiles: number;
  currentLabel: string;
  percent: number;
  startedAt: number;
  cancelling: boolean;
  hasPreview: boolean;
  /** "≈ 2 min", null while unknown. */
  eta: string | null;
  etaSec: number | null;
}

export interface DubResult {
  kind: DubCategory;
  outPaths: string[];
}

export interface DubBatchPorts {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (event: { payload: unknown }) => void) => Promise<() => void>;
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  now?: () => number;
  /** Recomputes the time left between progress events; returns its stop. */
  every?: (ms: number, run: () => void) => () => void;
}

function percentOf(payload: unknown): number | null {
  const value =
    typeof payload === 'number'
      ? payload
      : typeof payload === 'object' && payload !== null
        ? (payload as { percent?: unknown }).percent
        : null;
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function framePath(payload: unknown): string | null {
  const path =
    typeof payload === 'object' && payload !== null ? (payload as { path?: unknown }).path : null;
  return typeof path === 'string' && path !== '' ? path : null;
}

/** How long a finished batch's toast stays (ms), as the video export's. */
export const RESULT_TOAST_MS = 8000;

export class DubExportBatch {
  active: DubActive | null = $state(null);
  /** The latest picture of the video being encoded, null before the first. */
  previewFrame: string | null = $state(null);
  maximized = $state(true);
  lastResult: DubResult | null = $state.raw(null);
  lastError: string | null = $state(null);
  readonly #p: DubBatchPorts;
  #cancelRequested = false;

  constructor(ports: DubBatchPorts) {
    this.#p = ports;
    this.maximized = ports.storage?.getItem(DUB_MAXIMIZED_KEY) !== '0';
  }

  #now(): number {
    return (this.#p.now ?? Date.now)();
  }

  setMaximized(on: boolean): void {
    this.maximized = on;
    this.#p.storage?.setItem(DUB_MAXIMIZED_KEY, on ? '1' : '0');
  }

  /** Runs the jobs in order; nothing when there are none or a batch already runs. */
  async run(kind: DubCategory, jobs: readonly DubJob[]): Promise<void> {
    if (jobs.length === 0 || this.active) return;
    this.#cancelRequested = false;
    this.lastError = null;
    this.lastResult = null;
    const startedAt = this.#now();
    const estimator = new TimeLeftEstimator(startedAt);
    this.active = {
      kind,
      outPaths: jobs.map((job) => job.outPath),
      currentFile: 1,
      totalFiles: Math.max(1, jobs.length),
      currentLabel: jobs[0].label,
      percent: 0,
      startedAt,
      cancelling: false,
      hasPreview: kind === 'video' && jobs[0].config.codec !== 'copy',
      eta: null,
      etaSec: null,
    };
    const refresh = () => {
      if (!this.active) return;
      const left = estimator.secondsLeft(this.#now());
      this.active.etaSec = left;
      this.active.eta = left === null ? null : formatTimeLeft(left);
    };
    const stopTimer = this.#p.every?.(1000, refresh) ?? (() => {});
    let unlisten: (() => void) | null = null;
    let unlistenPreview: (() => void) | null = null;
    this.previewFrame = null;
    try {
      if (this.active.hasPreview) {
        unlistenPreview = await this.#p.listen('dub-export:preview-frame', ({ payload }) => {
          const path = framePath(payload);
          if (path && this.active) this.previewFrame = path;
        });
      }
      unlisten = await this.#p.listen('dub-export:progress', ({ payload }) => {
        const p = percentOf(payload);
        const active = this.active;
        if (p === null || !active) return;
        active.percent = batchPercent(active.percent, active.currentFile, active.totalFiles, p);
        estimator.update(active.percent, this.#now());
        refresh();
      });
      for (const [i, job] of jobs.entries()) {
        if (this.#cancelRequested) return;
        this.active.currentFile = i + 1;
        this.active.currentLabel = job.label;
        await this.#p.invoke(job.command, { config: job.config });
      }
      this.lastResult = { kind, outPaths: jobs.map((job) => job.outPath) };
    } catch (err) {
      if (!this.#cancelRequested && !isDubCancellation(err)) this.lastError = errorText(err);
    } finally {
      unlisten?.();
      unlistenPreview?.();
      stopTimer();
      this.active = null;
      this.previewFrame = null;
    }
  }

  /** Marks the batch cancelling and stops the running native export. */
  async cancel(): Promise<void> {
    if (!this.active) return;
    this.#cancelRequested = true;
    this.active.cancelling = true;
    await this.#p.invoke('cancel_dub_export', {}).catch((err) => {
      console.warn('[dub-export] cancel failed:', err);
    });
  }
}

/**
 * The status bar's item while a batch runs (its remaining time when known, none while
 * cancelling), or after the last one failed.
 */
export function dubExportStatusItem(
  batch: Pick<DubExportBatch, 'active' | 'lastError'>,
): StatusItem | null {
  const active = batch.active;
  if (active) {
    const item: StatusItem = {
      id: 'dub-export',
      label: active.cancelling ? 'Annulation du doublage' : 'Export du doublage',
      progress: Math.round(active.percent),
      tone: 'progress',
      active: true,
    };
    if (active.eta && !active.cancelling) item.eta = active.eta;
    return item;
  }
  if (!batch.lastError) return null;
  return {
    id: 'dub-export',
    label: 'Export du doublage',
    progress: null,
    tone: 'error',
    active: false,
  };
}
