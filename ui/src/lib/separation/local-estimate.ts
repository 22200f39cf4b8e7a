/*
 * The remaining time of a local separation's runtime work: from the times measured on earlier
 * runs of the same model (or pipeline) on the same hardware variant, then refined from the
 * chunks the runtime reports. Pure but for the store, which is the page's local storage.
 */
import type { RuntimeProgress } from './local-job';

/** The hardware variant a run uses ("neededVariant" of `local_sep_runtime_status`). */
export type RuntimeVariant = 'cpu' | 'cuda';

/** What one finished run took: loading the model, then inference per second of audio. */
export interface RunTimes {
  loadingSeconds: number;
  inferencePerAudioSecond: number;
}

export interface TimesStore {
  get(key: string): RunTimes | null;
  set(key: string, times: RunTimes): void;
}

export const RUN_TIMES_KEY = 'velmiran.localSepRunTimes';

/** The key of a run's times: its pipeline, else its model, on its variant. */
export function runTimesKey(
  run: { modelId: string; pipelineId: string | null },
  variant: RuntimeVariant,
): string {
  return `${run.pipelineId ? `pipeline:${run.pipelineId}` : `model:${run.modelId}`}@${variant}`;
}

function validTimes(value: unknown): value is RunTimes {
  if (!value || typeof value !== 'object') return false;
  const { loadingSeconds, inferencePerAudioSecond } = value as Record<string, unknown>;
  return [loadingSeconds, inferencePerAudioSecond].every(
    (n) => typeof n === 'number' && Number.isFinite(n) && n >= 0,
  );
}

/** Times kept in `storage` under one key, as an object by run key; unreadable entries count as none. */
export function storedTimes(storage: Pick<Storage, 'getItem' | 'setItem'>): TimesStore {
  const all = (): Record<string, unknown> => {
    try {
      const parsed: unknown = JSON.parse(storage.getItem(RUN_TIMES_KEY) ?? '{}');
      return parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
    } catch {
      return {};
    }
  };
  return {
    get: (key) => {
      const times = all()[key];
      return validTimes(times) ? times : null;
    },
    set: (key, times) => storage.setItem(RUN_TIMES_KEY, JSON.stringify({ ...all(), [key]: times })),
  };
}

/** The share of the runtime's inference done: the finished stages and the chunks of this one. */
export function inferenceShare(progress: RuntimeProgress): number {
  const stages = Math.max(1, progress.stageCount);
  const stage = Math.min(Math.max(1, progress.stage), stages);
  const chunks = progress.chunkCount > 0 ? Math.min(1, progress.chunk / progress.chunkCount) : 0;
  return (stage - 1 + chunks) / stages;
}

/**
 * Seconds left of the runtime's work, or null without a basis. While the model loads: what is
 * left of the stored loading time plus the stored inference time. During inference: the stored
 * figure at first, weighed more and more towards the pace of the chunks done so far; without a
 * stored figure, the pace alone once a chunk is done. Nothing once the runtime finalises.
 */
export function remainingSeconds(
  progress: RuntimeProgress,
  elapsed: { loading: number; inference: number },
  stored: RunTimes | null,
  audioSeconds: number,
): number | null {
  const storedInference = stored ? stored.inferencePerAudioSecond * audioSeconds : null;
  if (progress.phase === 'finalizing') return null;
  if (progress.phase === 'loading') {
    if (!stored || storedInference === null) return null;
    return Math.max(0, stored.loadingSeconds - elapsed.loading) + storedInference;
  }
  const share = inferenceShare(progress);
  const paced = share > 0 ? (elapsed.inference * (1 - share)) / share : null;
  const fromStore =
    storedInference === null ? null : Math.max(0, storedInference - elapsed.inference);
  if (paced === null) return fromStore;
  if (fromStore === null) return paced;
  return fromStore * (1 - share) + paced * share;
}
