import { describe, expect, it } from 'vitest';
import { remainingSeconds, runTimesKey, storedTimes, type RunTimes } from './local-estimate';
import type { RuntimeProgress } from './local-job';

const at = (phase: string, chunk = 0, chunkCount = 4, stage = 1, stageCount = 1) =>
  ({ phase, chunk, chunkCount, stage, stageCount, percent: 0, stageLabel: '' }) as RuntimeProgress;

describe('the remaining time of a local run', () => {
  const stored: RunTimes = { loadingSeconds: 10, inferencePerAudioSecond: 0.5 };
  // 60 s of audio: 30 s of inference expected from the stored figure.
  it.each([
    ['loading, nothing stored', at('loading'), { loading: 4, inference: 0 }, null, null],
    ['loading, from the stored times', at('loading'), { loading: 4, inference: 0 }, stored, 36],
    ['loading longer than before', at('loading'), { loading: 15, inference: 0 }, stored, 30],
    ['no chunk yet, nothing stored', at('inferring'), { loading: 9, inference: 2 }, null, null],
    [
      'no chunk yet, from the stored times',
      at('inferring'),
      { loading: 9, inference: 2 },
      stored,
      28,
    ],
    ['the pace of the chunks alone', at('inferring', 1), { loading: 9, inference: 5 }, null, 15],
    // A quarter done: 3/4 of the stored 25 s left and 1/4 of the pace's 15 s.
    ['stored and paced, weighed', at('inferring', 1), { loading: 9, inference: 5 }, stored, 22.5],
    // Stage 2 of 2, half of its chunks: 3/4 of the pipeline done in 30 s.
    ['a pipeline stage', at('inferring', 2, 4, 2, 2), { loading: 9, inference: 30 }, null, 10],
    ['finalising', at('finalizing'), { loading: 9, inference: 30 }, stored, null],
  ])('%s', (_name, progress, elapsed, times, expected) => {
    const left = remainingSeconds(progress, elapsed, times, 60);
    if (expected === null) expect(left).toBeNull();
    else expect(left).toBeCloseTo(expected, 6);
  });

  it('keeps the times per model or pipeline and per hardware variant', () => {
    const items = new Map<string, string>();
    const storage = {
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
    };
    const times = storedTimes(storage);
    const model = runTimesKey({ modelId: 'm1', pipelineId: null }, 'cpu');
    const pipeline = runTimesKey({ modelId: 'm1', pipelineId: 'p1' }, 'cpu');
    const onCuda = runTimesKey({ modelId: 'm1', pipelineId: null }, 'cuda');
    times.set(model, { loadingSeconds: 3, inferencePerAudioSecond: 0.2 });
    times.set(onCuda, { loadingSeconds: 1, inferencePerAudioSecond: 0.01 });
    expect(storedTimes(storage).get(model)).toEqual({
      loadingSeconds: 3,
      inferencePerAudioSecond: 0.2,
    });
    expect(storedTimes(storage).get(onCuda)?.inferencePerAudioSecond).toBe(0.01);
    expect(storedTimes(storage).get(pipeline)).toBeNull();
    items.set('velmiran.localSepRunTimes', '{"model:m1@cpu":{"loadingSeconds":-1}}');
    expect(storedTimes(storage).get(model)).toBeNull();
    items.set('velmiran.localSepRunTimes', 'not json');
    expect(storedTimes(storage).get(model)).toBeNull();
  });
});
