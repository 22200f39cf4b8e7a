import { describe, expect, it, vi } from 'vitest';
import type { ProjectPlan } from './audio-engine';
import { FakeAudioEngine } from './fake-engine';
import { PLAN, playerHarness } from './player-harness';

describe('the plans of a native player', () => {
  const h = playerHarness();

  it('gives up a play without a plan, and refuses one whose plan is blocked', async () => {
    const p = h.player();
    await vi.advanceTimersByTimeAsync(20);
    const seen = h.events(p, ['play', 'pause']);
    await p.play();
    expect(seen).toEqual(['play', 'pause']);
    expect(p.paused).toBe(true);
    expect(h.engine.kinds()).not.toContain('play');

    p.blockPlan('Sondez les pistes du média avant la lecture native.');
    expect(h.changes.at(-1)).toEqual({
      message: 'Sondez les pistes du média avant la lecture native.',
    });
    await expect(p.prepareCapture()).rejects.toThrow('Sondez les pistes');
    expect(h.logs.some((l) => l.startsWith('[native] plan audio bloqué'))).toBe(true);
  });

  it('waits for a plan being mixed before it plays', async () => {
    const p = h.player();
    await vi.advanceTimersByTimeAsync(20);
    h.engine.delayMs = 30;
    void p.setPlan(PLAN);
    void p.play();
    await vi.advanceTimersByTimeAsync(200);
    expect(h.engine.kinds()).toContain('play');
    expect(p.paused).toBe(false);
  });

  it('never mixes a plan that a newer one replaced while its media registered', async () => {
    const p = h.player();
    await vi.advanceTimersByTimeAsync(20);
    h.engine.delayMs = 30;
    const removedStem = { ...PLAN.sources[0], id: 'stem:old', mediaKey: '/stems/old.wav' };
    void p.setPlan({ ...PLAN, sources: [...PLAN.sources, removedStem] });
    await vi.advanceTimersByTimeAsync(10);
    void p.setPlan(PLAN);
    await vi.advanceTimersByTimeAsync(300);
    const mixed = h.engine.calls
      .filter((c) => c.name === 'mix')
      .map((c) => (c.args as ProjectPlan).sources.map((s) => s.id));
    expect(mixed).toEqual([['base:0']]);
    expect(p.error).toBeNull();
    expect(p.planReady).toBe(true);
  });

  it('leaves out take files the engine finds gone when it can, else stops', async () => {
    const take = { ...PLAN.sources[0], id: 'take:t1', mediaKey: '/takes/t1.wav' };
    const withTake = { ...PLAN, sources: [...PLAN.sources, take] };
    for (const dropped of [true, false]) {
      const p = h.player({
        dropMissing: async (plan) => {
          expect(plan).toEqual(withTake);
          if (dropped) void p.setPlan(PLAN);
          return dropped;
        },
      });
      await vi.advanceTimersByTimeAsync(20);
      const register = h.engine.register.bind(h.engine);
      h.engine.register = async (id, paths) => {
        if (paths.includes(take.mediaKey)) {
          throw { code: 'decodeFailed', message: 'Le fichier audio local est introuvable.' };
        }
        return register(id, paths);
      };
      void p.setPlan(withTake);
      await vi.advanceTimersByTimeAsync(100);
      expect([p.error?.message ?? null, p.planReady]).toEqual(
        dropped ? [null, true] : ['Le fichier audio local est introuvable.', false],
      );
      if (dropped) expect(h.engine.plan?.sources.map((s) => s.id)).toEqual(['base:0']);
      p.dispose();
      await vi.advanceTimersByTimeAsync(20);
      h.engine = new FakeAudioEngine(() => Date.now());
    }
  });

  it('swaps an envelope without a new mix, and mixes the plan anew when the swap fails', async () => {
    const p = await h.ready();
    const mixes = () => h.engine.calls.filter((c) => c.name === 'mix').length;
    const mixed = mixes();
    await p.setEnvelope('base:0', [[0, 0.5]]);
    expect(h.engine.calls.filter((c) => c.name === 'envelope').map((c) => c.args)).toEqual([
      { projectId: 'p1', sourceId: 'base:0', envelope: [[0, 0.5]] },
    ]);
    expect(mixes()).toBe(mixed);
    h.engine.envelope = async () => {
      throw { code: 'backendFailed', message: 'Le moteur audio ne répond pas.' };
    };
    await p.setEnvelope('base:0', [[1, 0.25]]);
    await vi.advanceTimersByTimeAsync(50);
    expect(h.logs).toContain('[native] envelope swap failed, remixing the plan');
    expect(mixes()).toBe(mixed + 1);
    expect(h.engine.plan?.sources[0].envelope).toEqual([[1, 0.25]]);
    expect(p.error).toBeNull();
  });

  it('keeps an envelope given while a take is heard alone for the plan mixed after it', async () => {
    const p = await h.ready();
    p.startSolo({ id: 't1', filePath: '/prises/t1.wav', duration: 2, gain: 1 });
    await vi.advanceTimersByTimeAsync(100);
    await p.setEnvelope('base:0', [[0, 0.5]]);
    expect(h.engine.calls.some((c) => c.name === 'envelope')).toBe(false);
    p.stopSolo();
    await vi.advanceTimersByTimeAsync(100);
    expect(h.engine.plan?.sources.map((s) => [s.id, s.envelope])).toEqual([['base:0', [[0, 0.5]]]]);
  });

  describe('cloud renditions', () => {
    const cloudPlan = (count: number): ProjectPlan => ({
      ...PLAN,
      sources: Array.from({ length: count }, (_, i) => ({
        ...PLAN.sources[0],
        id: `stem:${i}`,
        mediaKey: `cloud:output_stem_${i}.m3u8`,
      })),
    });

    it('registers the bundle files in batches of 128 and mixes them with their keys', async () => {
      const p = h.player({ cloudBundle: 'share-42' });
      await p.setPlan(cloudPlan(130));
      await vi.advanceTimersByTimeAsync(50);
      const batches = h.engine.calls.filter((c) => c.name === 'registerCloud');
      expect(batches.map((c) => (c.args as { files: string[] }).files.length)).toEqual([128, 2]);
      expect(batches.every((c) => (c.args as { bundle: string }).bundle === 'share-42')).toBe(true);
      expect(h.engine.plan?.sources[129].mediaKey).toBe(
        'cloud-media:share-42/output_stem_129.m3u8',
      );
      expect(p.planReady).toBe(true);
    });

    it('mixes a plan blocked meanwhile again once the bundle comes, once', async () => {
      const p = await h.ready();
      p.blockPlan('La version du média en ligne est en préparation.');
      expect(p.planReady).toBe(false);
      const mixes = () => h.engine.calls.filter((c) => c.name === 'mix').length;
      const mixed = mixes();
      p.useCloudBundle('share-42');
      p.useCloudBundle('share-42');
      await vi.advanceTimersByTimeAsync(50);
      expect(mixes()).toBe(mixed + 1);
      expect(p.planReady).toBe(true);
      expect(p.planError).toBeNull();
      expect(h.changes.at(-1)).toBeNull();
    });

    it('fails without a bundle, naming what the user can do', async () => {
      const p = h.player();
      await p.setPlan(cloudPlan(1));
      await vi.advanceTimersByTimeAsync(50);
      expect(p.error?.message).toBe(
        'La version du média en ligne est indisponible. Rouvrez le projet.',
      );
      expect(h.engine.calls.some((c) => c.name === 'mix')).toBe(false);
    });
  });
});
