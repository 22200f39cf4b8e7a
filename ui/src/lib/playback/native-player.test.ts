import { describe, expect, it, vi } from 'vitest';
import { PLAN, playerHarness } from './player-harness';

describe('NativePlayer', () => {
  const h = playerHarness();

  it('opens a project player, registers the plan media and mixes it', async () => {
    const p = await h.ready();
    expect(h.engine.calls.map((c) => c.name).slice(0, 3)).toEqual([
      'openProject',
      'register',
      'mix',
    ]);
    expect(h.engine.calls[1].args).toEqual(['/films/a.mp4']);
    expect(h.engine.plan?.sources[0].mediaKey).toBe('media:/films/a.mp4');
    expect(p.planReady).toBe(true);
    // How it opened, once: the waits of each step, the media registered and the mix.
    expect(h.logs.filter((l) => l.includes('ouverture'))).toEqual([
      expect.stringMatching(
        /^\[native\] ouverture : attente \d+ ms, sortie \d+ ms, plan \d+ ms \(1 média\(s\) enregistré\(s\) en \d+ ms, mix \d+ ms\), lecteur \S+$/,
      ),
    ]);
    expect(h.changes).toEqual([null, null]);
    expect(h.video.muted).toBe(true);
  });

  it('starts sound and picture together from the frame shown, then follows the audible clock', async () => {
    const p = await h.ready();
    const seen = h.events(p, ['play', 'playing', 'pause']);
    // The paused picture is aligned: the engine is told its frame runs 45 ms from now and holds
    // the sound back until then; the picture is started for that instant, less its own start.
    await p.play();
    expect(h.commands()).toEqual([
      { kind: 'play' },
      { kind: 'videoAnchor', generation: h.engine.generation, seconds: 0, age: -0.045 },
    ]);
    expect(h.video.paused).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(h.video.paused).toBe(true);
    expect(h.engine.heard()).toBe(0);
    await vi.advanceTimersByTimeAsync(10);
    expect(h.video.paused).toBe(false);
    expect(h.video.muted).toBe(true);
    await vi.advanceTimersByTimeAsync(30);
    expect(h.engine.heard()).toBeGreaterThan(0);
    expect(h.engine.phase).toBe('playing');
    await vi.advanceTimersByTimeAsync(1000);
    expect(seen).toEqual(['play', 'playing']);
    expect(p.clockAdvancing).toBe(true);
    expect(p.currentTime).toBeGreaterThan(0.9);
    expect(p.currentTime).toBeLessThan(1.2);
    p.pause();
    await vi.advanceTimersByTimeAsync(50);
    expect(seen.at(-1)).toBe('pause');
    expect(h.video.paused).toBe(true);
    expect(h.engine.phase).toBe('paused');
  });

  it('coalesces queued seeks into the last one, but runs every play and pause', async () => {
    const p = await h.ready();
    h.engine.delayMs = 20;
    p.currentTime = 5;
    p.currentTime = 7;
    p.currentTime = 9;
    await vi.advanceTimersByTimeAsync(200);
    const seeks = h.engine.calls.filter(
      (c) => c.name === 'command' && (c.args as { kind: string }).kind === 'seek',
    );
    expect(seeks.map((c) => (c.args as { seconds: number }).seconds)).toEqual([9]);
    void p.play();
    p.pause();
    void p.play();
    await vi.advanceTimersByTimeAsync(300);
    expect(h.engine.kinds().filter((k) => k === 'play' || k === 'pause')).toEqual([
      'play',
      'pause',
      'play',
    ]);
  });

  it('keeps showing the seek target until a snapshot of the new generation comes', async () => {
    const p = await h.ready();
    h.engine.delayMs = 30;
    const before = h.engine.generation;
    p.currentTime = 12;
    expect(p.currentTime).toBe(12);
    expect(p.seeking).toBe(true);
    expect(h.video.currentTime).toBeCloseTo(12.001, 6);
    await vi.advanceTimersByTimeAsync(200);
    expect(h.engine.generation).toBe(before + 1);
    expect(p.seeking).toBe(false);
    expect(p.currentTime).toBe(12);
  });

  it('refuses rates outside 0.05 to 4', async () => {
    const p = await h.ready();
    p.playbackRate = 5;
    p.playbackRate = 0.01;
    p.playbackRate = Number.NaN;
    expect(p.playbackRate).toBe(1);
    p.playbackRate = 1.5;
    await vi.advanceTimersByTimeAsync(50);
    expect(h.engine.speed).toBe(1.5);
  });

  it('settles once the plans given so far are mixed, at once when suspended', async () => {
    const p = h.player();
    await vi.advanceTimersByTimeAsync(20);
    h.engine.delayMs = 30;
    void p.setPlan(PLAN);
    let settled = false;
    void p.settled().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(40);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(settled).toBe(true);
    expect(h.engine.plan?.sources.map((s) => s.id)).toEqual(['base:0']);
    await expect(h.player({ suspended: true }).settled()).resolves.toBeUndefined();
  });

  it('fails on a snapshot error and closes the engine player', async () => {
    const p = await h.ready();
    const seen = h.events(p, ['error', 'pause']);
    h.engine.failure = { code: 'deviceMissing', message: 'La sortie choisie est déconnectée.' };
    await vi.advanceTimersByTimeAsync(50);
    expect(p.error).toEqual(h.engine.failure);
    expect(h.changes.at(-1)).toEqual(h.engine.failure);
    expect(seen).toEqual(['error', 'pause']);
    expect(h.engine.closed).toEqual(['player-1']);
    expect(h.logs).toContain(
      '[native] lecteur arrêté (deviceMissing) : La sortie choisie est déconnectée.',
    );
  });

  it("reads a file player's duration from the engine", async () => {
    h.engine.duration = 3;
    const p = h.player({ localPath: '/tmp/ton.wav', duration: 0 });
    const seen = h.events(p, ['loadedmetadata', 'durationchange']);
    await vi.advanceTimersByTimeAsync(20);
    expect(p.duration).toBe(3);
    expect(seen).toEqual(['durationchange', 'loadedmetadata']);
    expect(p.planReady).toBe(true);
  });

  it('stops once at a scheduled stop, and plays on from there afterwards', async () => {
    const p = await h.ready();
    p.setStopAt(1);
    const seen = h.events(p, ['pause', 'ended']);
    await p.play();
    await vi.advanceTimersByTimeAsync(1500);
    expect(seen).toEqual(['pause']);
    expect(p.currentTime).toBe(1);
    expect(h.engine.stopAt).toBeNull();
    await p.play();
    await vi.advanceTimersByTimeAsync(500);
    expect(p.currentTime).toBeGreaterThan(1.3);
  });

  it('keeps playing when a snapshot read before its play command comes back after its answer', async () => {
    // A loaded bridge: calls take 30 ms, and a snapshot read before the play took effect comes
    // back 200 ms later, after the play was answered. It tells a paused engine that no longer
    // is: taken, the player would think its playback over while the engine waits for a picture
    // that never starts. Each round starts at another point of the polls.
    const p = await h.ready();
    h.engine.delayMs = 30;
    h.engine.snapshotReplyMs = 200;
    for (let lead = 0; lead < 250; lead += 25) {
      p.pause();
      await vi.advanceTimersByTimeAsync(500 + lead);
      const seen = h.events(p, ['playing', 'pause']);
      p.currentTime = 5;
      void p.play();
      await vi.advanceTimersByTimeAsync(1500);
      expect({ lead, seen, paused: p.paused }).toEqual({
        lead,
        seen: ['playing'],
        paused: false,
      });
      expect(h.engine.phase).toBe('playing');
    }
  });
});
