import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OutputSelection, SessionCommand } from './audio-engine';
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

  it('holds play and pause while a command is with the engine, and while seeking', async () => {
    engine.delayMs = 200;
    test.choose('/films/bips.mp4', video, SELECTION);
    await vi.advanceTimersByTimeAsync(1000);
    expect(test.phase).toBe('En pause');
    const sent = (kind: string) => engine.kinds().filter((k) => k === kind).length;

    test.togglePlay();
    expect(test.commandRunning).toBe(true);
    // A second press before the engine has answered the play sends nothing.
    test.togglePlay();
    await vi.advanceTimersByTimeAsync(100);
    expect(test.commandRunning).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(test.commandRunning).toBe(false);
    expect([sent('play'), sent('pause')]).toEqual([1, 0]);
    expect(test.player!.paused).toBe(false);

    // Seeking: the press waits for the engine to confirm the new position.
    test.seek(6);
    expect(test.player!.seeking).toBe(true);
    test.togglePlay();
    await vi.advanceTimersByTimeAsync(2000);
    expect(test.commandRunning).toBe(false);
    expect(test.player!.seeking).toBe(false);
    expect(sent('pause')).toBe(0);
    test.togglePlay();
    await vi.advanceTimersByTimeAsync(1000);
    expect([sent('play'), sent('pause')]).toEqual([1, 1]);
    expect(test.player!.paused).toBe(true);
    expect(test.commandRunning).toBe(false);
  });
  /** The seeks, speeds and gains the engine was given, in order ("seek 4", "rate 2"…). */
  const settingsSent = () =>
    engine.calls
      .filter((c) => c.name === 'command')
      .map((c) => c.args as SessionCommand)
      .flatMap((c) =>
        c.kind === 'seek'
          ? [`seek ${c.seconds}`]
          : c.kind === 'rate'
            ? [`rate ${c.speed}`]
            : c.kind === 'gain'
              ? [`gain ${c.gain}`]
              : [],
      );

  it.each([
    ['a newer seek replaces the waiting one', ['seek 2', 'seek 5'], ['seek 5']],
    [
      'a seek waiting behind a gain is replaced',
      ['seek 2', 'gain 0.5', 'seek 5'],
      ['gain 0.5', 'seek 5'],
    ],
    [
      'speeds and seeks each keep their newest',
      ['rate 1.5', 'seek 3', 'rate 2'],
      ['seek 3', 'rate 2'],
    ],
    [
      'one of each kind waits, in the order of their newest',
      ['seek 2', 'rate 1.5', 'seek 4', 'gain 0.5', 'rate 2', 'gain 0.25'],
      ['seek 4', 'rate 2', 'gain 0.25'],
    ],
    ['one gain in flight and the newest waiting', ['gain 0.5', 'gain 0.2', 'gain 0'], ['gain 0']],
  ])('keeps one waiting command per kind: %s', async (_case, given, sent) => {
    test.choose('/films/bips.mp4', video, SELECTION);
    await vi.advanceTimersByTimeAsync(200);
    engine.delayMs = 100;
    // A gain with the engine: everything given meanwhile waits in the queue.
    const before = settingsSent().length;
    test.setGain(0.9);
    await vi.advanceTimersByTimeAsync(10);
    for (const command of given) {
      const [kind, value] = command.split(' ');
      const act = { seek: test.seek, rate: test.setSpeed, gain: test.setGain }[kind]!;
      act.call(test, Number(value));
    }
    await vi.advanceTimersByTimeAsync(2000);
    expect(settingsSent().slice(before)).toEqual(['gain 0.9', ...sent]);
    expect(test.commandRunning).toBe(false);
    expect(test.playerError).toBeNull();
  });

  it.each([
    ['paused', false],
    ['playing', true],
  ])('a refused seek while %s goes back to the last state and plays on', async (_c, playing) => {
    // A picture whose time runs while it plays.
    video = new FakeVideo(() => Date.now());
    test.choose('/films/bips.mp4', video, SELECTION);
    await vi.advanceTimersByTimeAsync(200);
    test.seek(2);
    await vi.advanceTimersByTimeAsync(200);
    if (playing) {
      test.togglePlay();
      await vi.advanceTimersByTimeAsync(1000);
      expect(test.phase).toBe('Lecture');
    }
    const player = test.player!;
    const generation = engine.generation;
    engine.refused.add('seek');
    test.seek(9);
    expect(player.seeking).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(player.error).toBeNull();
    expect(test.playerError).toBeNull();
    expect(engine.generation).toBe(generation);
    expect(player.seeking).toBe(false);
    expect(test.phase).toBe(playing ? 'Lecture' : 'En pause');
    // The position and the picture are the sound's again, not the refused target.
    const heard = engine.heard();
    expect(Math.abs(player.currentTime - heard)).toBeLessThan(0.1);
    expect(Math.abs(video.currentTime - heard)).toBeLessThan(0.1);
    expect(heard).toBeLessThan(playing ? 4 : 2.01);
    // The next seek the engine takes goes through.
    engine.refused.clear();
    test.seek(6);
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.generation).toBe(generation + 1);
    expect(player.seeking).toBe(false);
    expect(Math.abs(player.currentTime - 6)).toBeLessThan(playing ? 1.1 : 0.01);
  });
});
