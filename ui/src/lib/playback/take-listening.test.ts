import { describe, expect, it, vi } from 'vitest';
import { playerHarness } from './player-harness';

describe('take listening on a native player', () => {
  const h = playerHarness();
  const TAKE = {
    id: 't1',
    filePath: '/prises/t1.wav',
    duration: 3,
    trimStart: 0.5,
    trimEnd: 0.5,
    gain: 6,
  };

  it('plays the take alone from trim to trim, then gives the transport back', async () => {
    const p = await h.ready();
    p.currentTime = 10;
    p.playbackRate = 1.5;
    p.setLoop([8, 12]);
    await vi.advanceTimersByTimeAsync(100);
    const seen = h.events(p, ['soloended', 'play']);
    p.startSolo(TAKE);
    await vi.advanceTimersByTimeAsync(200);
    expect(h.engine.plan?.speed).toBe(1);
    expect(h.engine.plan?.sampleRate).toBe(48_000);
    expect(h.engine.plan?.sources).toEqual([
      expect.objectContaining({
        id: 'solo:t1',
        mediaKey: 'media:/prises/t1.wav',
        sourceStartFrame: 24_000,
        frameCount: 96_000,
        gain: 4,
        preservePitch: false,
      }),
    ]);
    expect(h.engine.speed).toBe(1);
    expect(h.engine.stopAt).toBe(2);
    // The transport shows itself paused at its own place while the take is heard.
    expect(p.paused).toBe(true);
    expect(p.playbackRate).toBe(1.5);
    expect(p.clockAdvancing).toBe(false);
    expect(p.soloTakeId).toBe('t1');
    await vi.advanceTimersByTimeAsync(1000);
    const progress = p.soloProgress('t1') as number;
    expect(progress).toBeGreaterThan(0.45);
    expect(progress).toBeLessThan(0.6);
    expect(p.soloProgress('other')).toBeNull();
    await vi.advanceTimersByTimeAsync(1200);
    expect(seen).toEqual(['soloended']);
    expect(p.soloTakeId).toBeNull();
    expect(h.engine.plan?.sources.map((s) => s.id)).toEqual(['base:0']);
    expect(h.engine.speed).toBe(1.5);
    expect(h.engine.position).toBe(10);
    expect(p.currentTime).toBe(10);
    const loops = h.engine.calls.filter(
      (c) => c.name === 'command' && (c.args as { kind: string }).kind === 'loop',
    );
    expect(loops.at(-1)?.args).toEqual({ kind: 'loop', range: [8, 12] });
  });

  it('ends at once, touching nothing, when the trims leave nothing or no plan is kept', async () => {
    const p = await h.ready();
    const sent = h.engine.calls.length;
    const seen = h.events(p, ['soloended']);
    p.startSolo({ ...TAKE, trimStart: 2, trimEnd: 1.5 });
    expect(seen).toEqual(['soloended']);
    const bare = h.player();
    await vi.advanceTimersByTimeAsync(20);
    const bareSeen = h.events(bare, ['soloended']);
    bare.startSolo(TAKE);
    expect(bareSeen).toEqual(['soloended']);
    await vi.advanceTimersByTimeAsync(100);
    const names = h.engine.calls.slice(sent).map((c) => c.name);
    expect(names).not.toContain('mix');
    expect(
      h.engine
        .kinds()
        .slice(-3)
        .filter((k) => k !== 'pause' && k !== 'videoReady'),
    ).toEqual([]);
    expect(p.soloTakeId).toBeNull();
  });

  it('leaves the take for the project on play, from where the transport was', async () => {
    const p = await h.ready();
    p.currentTime = 20;
    await vi.advanceTimersByTimeAsync(100);
    p.startSolo(TAKE);
    await vi.advanceTimersByTimeAsync(500);
    const seen = h.events(p, ['soloended', 'playing']);
    await p.play();
    await vi.advanceTimersByTimeAsync(600);
    expect(seen).toEqual(['soloended', 'playing']);
    expect(h.engine.plan?.sources.map((s) => s.id)).toEqual(['base:0']);
    expect(p.paused).toBe(false);
    expect(p.currentTime).toBeGreaterThan(20.2);
    expect(p.currentTime).toBeLessThan(20.8);
  });

  it('keeps a rate given while a take is heard for the transport, which a seek gives back there', async () => {
    const p = await h.ready();
    p.startSolo(TAKE);
    await vi.advanceTimersByTimeAsync(200);
    p.playbackRate = 0.8;
    await vi.advanceTimersByTimeAsync(100);
    expect(h.engine.speed).toBe(1);
    expect(p.playbackRate).toBe(0.8);
    const seen = h.events(p, ['soloended']);
    p.currentTime = 30;
    await vi.advanceTimersByTimeAsync(200);
    expect(seen).toEqual(['soloended']);
    expect(h.engine.plan?.sources.map((s) => s.id)).toEqual(['base:0']);
    expect([h.engine.speed, h.engine.position, p.currentTime, p.paused]).toEqual([
      0.8,
      30,
      30,
      true,
    ]);
  });

  it('ends listening when the player fails, giving nothing back', async () => {
    const p = await h.ready();
    p.startSolo(TAKE);
    await vi.advanceTimersByTimeAsync(200);
    const seen = h.events(p, ['soloended', 'error']);
    h.engine.failure = { code: 'deviceMissing', message: 'La sortie choisie est déconnectée.' };
    await vi.advanceTimersByTimeAsync(50);
    expect(seen).toEqual(['soloended', 'error']);
    expect(p.soloTakeId).toBeNull();
    expect(p.soloProgress('t1')).toBeNull();
    expect(h.engine.calls.filter((c) => c.name === 'mix').length).toBe(2);
  });
});
