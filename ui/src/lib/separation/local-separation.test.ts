import { describe, expect, it } from 'vitest';
import { storedTimes, type TimesStore } from './local-estimate';
import { LocalSeparation, type LocalSeparationPorts } from './local-separation.svelte';

function setUp(answers: Record<string, () => unknown>, times?: TimesStore) {
  const calls: string[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  let clock = 0;
  const ports: LocalSeparationPorts = {
    invoke: async <T>(command: string) => {
      calls.push(command);
      const answer = answers[command]?.();
      if (answer instanceof Error) throw answer;
      return (await answer) as T;
    },
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    newId: () => 'id-' + calls.length,
    now: () => (clock += 200),
    times,
  };
  return { local: new LocalSeparation(ports), calls, handlers };
}

const request = {
  projectId: 'p1',
  videoPath: '/v.mp4',
  audioIndex: 0,
  modelId: 'm1',
  pipelineId: null,
  durationSeconds: 3,
  variant: 'cpu' as const,
};

describe('the local separation job', () => {
  it('follows the acquisition, pauses without a speed, and ends done after integration', async () => {
    let release: () => void = () => {};
    const acquired = new Promise<void>((resolve) => (release = resolve));
    const { local, calls, handlers } = setUp({
      local_sep_ensure_assets: () => acquired,
      local_sep_model_sample_rate: () => 44100,
      extract_audio_for_separation: () => ({ path: '/c/a.wav' }),
      start_local_separation: () => ({ instrumental: '/s/a.wav', vocals: '/s/a-vocals.wav' }),
    });
    const integrated: string[] = [];
    const running = local.run(
      request,
      'src-1',
      async (stems) => void integrated.push(stems.vocals),
    );
    await new Promise((resolve) => setTimeout(resolve, 0));
    const emit = handlers.get('local-separation://acquire-progress')!;
    const row = {
      id: 'm1',
      label: 'Modèle 1',
      kind: 'model',
      phase: 'downloading',
      percent: 10,
      bytesTotal: 10000,
      error: null,
    };
    emit({ ...row, bytes: 0 });
    emit({ ...row, bytes: 2000 });
    emit({ ...row, bytes: 4000 });
    expect(local.speed).toBeGreaterThan(0);
    expect(local.phaseLabel).toBe('Préparation des ressources');
    await local.pause();
    expect(local.paused).toBe(true);
    expect(local.speed).toBeNull();
    await local.resume();
    expect(calls).toContain('local_sep_pause_download');
    expect(calls).toContain('local_sep_resume_download');
    release();
    await running;
    expect(local.job?.status).toBe('done');
    expect(local.phaseLabel).toBe('Terminé');
    expect(integrated).toEqual(['/s/a-vocals.wav']);
    expect(calls.at(-1)).toBe('delete_temp_separation_audio');
  });

  it('measures a run and estimates the next one on the same variant before its first chunk', async () => {
    const items = new Map<string, string>();
    const times = storedTimes({
      getItem: (key) => items.get(key) ?? null,
      setItem: (key, value) => void items.set(key, value),
    });
    const runOnce = async () => {
      const { local, handlers } = setUp(
        {
          local_sep_ensure_assets: () => undefined,
          local_sep_model_sample_rate: () => 44100,
          extract_audio_for_separation: () => ({ path: '/c/a.wav' }),
          start_local_separation: async () => {
            const emit = handlers.get('local-separation://progress')!;
            const line = { chunkCount: 2, percent: 0, stage: 1, stageCount: 1, stageLabel: '' };
            emit({ ...line, phase: 'loading', chunk: 0 });
            seen.push(local.runtimeRemaining);
            emit({ ...line, phase: 'separating', chunk: 1 });
            emit({ ...line, phase: 'finalizing', chunk: 2 });
            return { instrumental: '/s/a.wav', vocals: '/s/a-vocals.wav' };
          },
        },
        times,
      );
      await local.run(request, 'src-1', async () => {});
      expect(local.job?.status).toBe('done');
    };
    const seen: (number | null)[] = [];
    await runOnce();
    expect(seen[0]).toBeNull();
    expect(items.get('velmiran.localSepRunTimes')).toContain('model:m1@cpu');
    await runOnce();
    expect(seen[1]).toBeGreaterThan(0);
  });

  it('ends failed with the native text, refuses a second run and forgets a cancelled one', async () => {
    const { local, calls } = setUp({
      local_sep_ensure_assets: () => new Error('canceled'),
    });
    await local.run(request, 'src-1', async () => {});
    expect(local.job?.status).toBe('failed');
    expect(local.job?.error).toEqual({ code: 'local', message: 'canceled' });

    const hanging = setUp({ local_sep_ensure_assets: () => new Promise(() => {}) });
    void hanging.local.run(request, 'src-1', async () => {});
    await expect(hanging.local.run(request, 'src-1', async () => {})).rejects.toThrow(
      'Une séparation est déjà en cours',
    );
    await hanging.local.cancel();
    expect(hanging.local.job).toBeNull();
    expect(hanging.calls).toContain('cancel_local_separation');
    expect(calls).not.toContain('start_local_separation');
  });
});
