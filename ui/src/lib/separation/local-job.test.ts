import { describe, expect, it } from 'vitest';
import {
  SpeedMeter,
  acquisitionBytes,
  choiceOfSpeed,
  formatRemaining,
  formatSpeed,
  runLocal,
  runtimePhase,
  stageText,
  withAsset,
  type AcquiredAsset,
  type LocalPorts,
} from './local-job';

function asset(id: string, phase: AcquiredAsset['phase'], bytes: number, total: number) {
  return {
    id,
    label: id,
    kind: 'model',
    phase,
    percent: 0,
    bytes,
    bytesTotal: total,
    error: null,
  } as AcquiredAsset;
}

describe('local separation texts', () => {
  it('writes speeds, remaining times, phases and stages as the panel shows them', () => {
    const cases: [number, string][] = [
      [12.5 * 1024 * 1024, '12,5 Mo/s'],
      [512 * 1024, '512,0 Ko/s'],
      [300, '300 o/s'],
    ];
    for (const [speed, text] of cases) expect(formatSpeed(speed)).toBe(text);
    expect(formatRemaining(125)).toBe('≈ 2 min 05 s');
    expect(formatRemaining(180)).toBe('≈ 3 min');
    expect(formatRemaining(42.4)).toBe('42 s');
    expect(formatRemaining(null)).toBe('Estimation en cours…');
    expect(runtimePhase('loading')).toBe('loading-model');
    expect(runtimePhase('finalizing')).toBe('finalizing');
    expect(runtimePhase('whatever')).toBe('inferring');
    const progress = { phase: 'inferring', chunk: 1, chunkCount: 4, percent: 10 };
    expect(stageText({ ...progress, stage: 1, stageCount: 2, stageLabel: 'm1' })).toBe(
      'Étape 1/2 · m1',
    );
    expect(stageText({ ...progress, stage: 0, stageCount: 0, stageLabel: '' })).toBe('');
  });

  it('keeps one row per asset and counts what is left to download', () => {
    let assets = withAsset([], asset('runtime', 'pending', 0, 1000));
    assets = withAsset(assets, asset('m1', 'pending', 0, 500));
    assets = withAsset(assets, asset('runtime', 'downloading', 400, 1000));
    expect(assets.map((a) => [a.id, a.phase])).toEqual([
      ['runtime', 'downloading'],
      ['m1', 'pending'],
    ]);
    expect(acquisitionBytes(assets)).toEqual({ done: 400, left: 1100 });
  });

  it('smooths the speed over at least 0.15 s and clears it on reset', () => {
    const meter = new SpeedMeter();
    meter.sample(0, 0);
    meter.sample(1000, 100);
    expect(meter.speed).toBeNull();
    meter.sample(2000, 200);
    expect(meter.speed).toBe(10000);
    meter.sample(2000, 400);
    expect(meter.speed).toBe(7000);
    expect(meter.remaining(7000)).toBe(1);
    meter.reset();
    expect(meter.remaining(7000)).toBeNull();
  });
});

describe('a local run', () => {
  function ports(answers: Record<string, unknown>) {
    const calls: [string, Record<string, unknown> | undefined][] = [];
    const handlers = new Map<string, (payload: unknown) => void>();
    const port: LocalPorts = {
      invoke: async <T>(command: string, args?: Record<string, unknown>) => {
        calls.push([command, args]);
        const answer = answers[command];
        if (answer instanceof Error) throw answer;
        if (command === 'local_sep_ensure_assets') {
          handlers.get('local-separation://acquire-progress')?.(asset('m1', 'done', 5, 5));
        }
        if (command === 'start_local_separation') {
          handlers.get('local-separation://progress')?.({
            phase: 'loading',
            chunk: 0,
            chunkCount: 4,
            percent: 0,
            stage: 1,
            stageCount: 2,
            stageLabel: 'm1',
          });
        }
        return answer as T;
      },
      listen: async (event, handler) => {
        handlers.set(event, handler);
        return () => handlers.delete(event);
      },
      newId: () => 'stem-1',
    };
    return { port, calls, handlers };
  }

  const request = {
    projectId: 'p1',
    videoPath: '/v.mp4',
    audioIndex: 1,
    modelId: '',
    pipelineId: 'p1',
    durationSeconds: 12,
    variant: 'cpu' as const,
  };

  it('acquires the pipeline models, extracts at the first model rate and always deletes the extract', async () => {
    const { port, calls, handlers } = ports({
      local_sep_list_pipelines: [{ id: 'p1', displayName: 'Qualité', modelIds: ['m1', 'm2'] }],
      local_sep_model_sample_rate: 44100,
      extract_audio_for_separation: { path: '/c/x.wav' },
      start_local_separation: { instrumental: '/s/stem-1.wav', vocals: '/s/stem-1-vocals.wav' },
    });
    const phases: string[] = [];
    const assets: string[] = [];
    const stems = await runLocal(port, request, {
      phase: (p) => phases.push(p),
      asset: (a) => assets.push(`${a.id}:${a.phase}`),
      extractPercent: () => {},
      progress: () => {},
    });
    expect(stems).toEqual({
      stemId: 'stem-1',
      instrumental: '/s/stem-1.wav',
      vocals: '/s/stem-1-vocals.wav',
    });
    expect(calls.map(([c]) => c)).toEqual([
      'local_sep_list_pipelines',
      'local_sep_ensure_assets',
      'local_sep_model_sample_rate',
      'extract_audio_for_separation',
      'start_local_separation',
      'delete_temp_separation_audio',
    ]);
    expect(calls[1][1]).toEqual({ modelIds: ['m1', 'm2'] });
    expect(calls[2][1]).toEqual({ modelId: 'm1' });
    expect(calls[3][1]).toMatchObject({
      sampleRate: 44100,
      progressEvent: 'local-separation://extract-progress',
    });
    expect(calls[4][1]).toEqual({
      projectId: 'p1',
      modelId: '',
      inWav: '/c/x.wav',
      stemId: 'stem-1',
      pipelineId: 'p1',
    });
    expect(phases).toEqual(['acquiring', 'extracting-audio', 'loading-model', 'loading-model']);
    expect(assets).toEqual(['m1:done']);
    expect(handlers.size).toBe(0);
  });

  it('fails with the runtime text and still deletes the extract; an unknown pipeline stops at once', async () => {
    const failing = ports({
      local_sep_list_pipelines: [{ id: 'p1', displayName: 'Q', modelIds: ['m1'] }],
      local_sep_model_sample_rate: 48000,
      extract_audio_for_separation: { path: '/c/y.wav' },
      start_local_separation: new Error('sidecar failed: boom'),
    });
    const sink = { phase: () => {}, asset: () => {}, extractPercent: () => {}, progress: () => {} };
    await expect(runLocal(failing.port, request, sink)).rejects.toThrow('sidecar failed: boom');
    expect(failing.calls.at(-1)).toEqual(['delete_temp_separation_audio', { path: '/c/y.wav' }]);

    const none = ports({ local_sep_list_pipelines: [] });
    await expect(runLocal(none.port, request, sink)).rejects.toThrow('Pipeline introuvable: p1');
    expect(none.calls).toHaveLength(1);
  });

  it('picks the model or pipeline of a speed from the catalogue, on the variant it needs', async () => {
    const catalog = {
      models: [{ id: 'm1', displayName: 'Modèle 1' }],
      pipelines: [{ id: 'p1', displayName: 'Qualité', modelIds: ['m1', 'm2'] }],
    };
    const cuda = ports({
      local_sep_list_catalog: catalog,
      local_sep_runtime_status: { installedVariant: 'cpu', neededVariant: 'cuda', neededBytes: 9 },
    });
    expect(await choiceOfSpeed(cuda.port, 'fast')).toEqual({
      modelId: 'm1',
      pipelineId: null,
      variant: 'cuda',
    });
    expect(await choiceOfSpeed(cuda.port, 'quality')).toEqual({
      modelId: 'm1',
      pipelineId: 'p1',
      variant: 'cuda',
    });
    expect(cuda.calls.map(([command]) => command)).toContain('local_sep_runtime_status');
    // A status that cannot be read counts as the CPU variant.
    const unread = ports({ local_sep_list_catalog: catalog });
    expect((await choiceOfSpeed(unread.port, 'fast')).variant).toBe('cpu');
  });
});
