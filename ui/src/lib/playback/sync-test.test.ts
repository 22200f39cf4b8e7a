import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OutputSelection } from './audio-engine';
import { FakeAudioEngine, FakeVideo } from './fake-engine';
import { gapText, SyncTest } from './sync-test.svelte';

const SELECTION: OutputSelection = {
  host: 'alsa',
  deviceKey: null,
  channels: [0, 1],
  sampleRate: null,
  buffer: { kind: 'default' },
};

describe('synchronisation test', () => {
  let engine: FakeAudioEngine;
  let video: FakeVideo;
  let lines: string[];
  let test: SyncTest;

  beforeEach(() => {
    vi.useFakeTimers();
    engine = new FakeAudioEngine(() => Date.now());
    engine.duration = 12;
    video = new FakeVideo();
    lines = [];
    test = new SyncTest({ engine, now: () => Date.now(), log: (l) => lines.push(l) });
  });

  afterEach(async () => {
    test.close();
    await vi.runOnlyPendingTimersAsync();
    vi.useRealTimers();
  });

  it.each([
    [12.34, '+12,3 ms'],
    [-4, '−4,0 ms'],
    [null, 'Indisponible'],
  ])('shows a gap of %s as %s', (ms, text) => {
    expect(gapText(ms)).toBe(text);
  });

  it('reads out the gap, the largest one from 1 s after the start, and logs once a second', async () => {
    test.choose('/films/bips.mp4', video, SELECTION);
    await vi.advanceTimersByTimeAsync(100);
    expect(test.phase).toBe('En pause');
    expect(test.loop).toEqual([0, 5]);
    await test.player!.play();
    // The picture runs 30 ms ahead of the sound.
    const ahead = setInterval(() => (video.currentTime = engine.heard() + 0.03), 10);
    await vi.advanceTimersByTimeAsync(500);
    expect(test.phase).toBe('Lecture');
    // The picture's time is set every 10 ms: a reading is up to 10 ms short of the lead.
    const lead = (ms: number | null) => ms !== null && ms > 18 && ms < 31;
    expect(lead(test.gapMs)).toBe(true);
    expect(test.maxGapMs).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(lead(test.maxGapMs)).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    clearInterval(ahead);
    // One line at the start, then one a second (plus one when the phase changes).
    expect(lines.length).toBeGreaterThanOrEqual(4);
    expect(lines.length).toBeLessThanOrEqual(6);
    const last = JSON.parse(lines.at(-1)!.replace('[audio-tempo-sync] ', ''));
    expect(last).toMatchObject({ phase: 'playing', advancing: true, speed: 1, underruns: 0 });
    expect(lead(last.deltaMs)).toBe(true);
  });

  it('loops over the chosen range and refuses an empty one', async () => {
    test.choose('/films/bips.mp4', video, SELECTION);
    await vi.advanceTimersByTimeAsync(100);
    test.setLoopEdge(1, 3);
    test.setLoopEdge(0, 4);
    expect(test.loop).toEqual([0, 3]);
    test.toggleLoop();
    await vi.advanceTimersByTimeAsync(50);
    const commands = engine.calls.filter((c) => c.name === 'command');
    expect(commands.at(-1)?.args).toEqual({ kind: 'loop', range: [0, 3] });
  });
});
