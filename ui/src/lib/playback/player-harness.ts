/**
 * A native player on the fake engine and a fake picture, under fake timers, for the player's
 * tests: `playerHarness()` in a `describe` makes them afresh for each test and disposes the
 * players after it.
 */
import { afterEach, beforeEach, vi } from 'vitest';
import type { OutputSelection, ProjectPlan, SessionCommand } from './audio-engine';
import { FakeAudioEngine, FakeVideo } from './fake-engine';
import { NativePlayer, type NativePlayerConfig } from './native-player';

export const SELECTION: OutputSelection = {
  host: 'alsa',
  deviceKey: null,
  channels: [0, 1],
  sampleRate: null,
  buffer: { kind: 'default' },
};

export const PLAN: ProjectPlan = {
  generation: 1,
  projectId: 'p1',
  sampleRate: 48_000,
  speed: 1,
  durationFrames: 60 * 48_000,
  masterGain: 0.75,
  muted: false,
  sources: [
    {
      id: 'base:0',
      mediaKey: '/films/a.mp4',
      audioIndex: 0,
      startFrame: 0,
      sourceStartFrame: 0,
      frameCount: 60 * 48_000,
      gain: 1,
      pan: 0,
      preservePitch: true,
    },
  ],
};

export interface PlayerHarness {
  engine: FakeAudioEngine;
  video: FakeVideo;
  /** What the players told `onChange`. */
  changes: unknown[];
  logs: string[];
  player(extra?: Partial<NativePlayerConfig>): NativePlayer;
  /** The commands sent to the engine. */
  commands(): SessionCommand[];
  /** The names of the events `target` dispatches from now on. */
  events(target: EventTarget, names: string[]): string[];
  /** A player whose plan is mixed. */
  ready(): Promise<NativePlayer>;
}

export function playerHarness(): PlayerHarness {
  const players: NativePlayer[] = [];
  const h: PlayerHarness = {
    engine: null as unknown as FakeAudioEngine,
    video: null as unknown as FakeVideo,
    changes: [],
    logs: [],
    player(extra = {}) {
      const made = new NativePlayer({
        projectId: 'p1',
        duration: 60,
        fps: 25,
        selection: SELECTION,
        video: h.video,
        engine: h.engine,
        onChange: (problem) => h.changes.push(problem),
        now: () => Date.now(),
        log: (line) => h.logs.push(line),
        ...extra,
      });
      players.push(made);
      return made;
    },
    commands: () =>
      h.engine.calls.filter((c) => c.name === 'command').map((c) => c.args as SessionCommand),
    events(target, names) {
      const seen: string[] = [];
      for (const name of names) target.addEventListener(name, () => seen.push(name));
      return seen;
    },
    async ready() {
      const p = h.player();
      await p.setPlan(PLAN);
      await vi.advanceTimersByTimeAsync(50);
      return p;
    },
  };

  beforeEach(() => {
    vi.useFakeTimers();
    h.engine = new FakeAudioEngine(() => Date.now());
    h.video = new FakeVideo(() => Date.now());
    h.changes = [];
    h.logs = [];
  });

  afterEach(async () => {
    players.splice(0).forEach((p) => p.dispose());
    await vi.runOnlyPendingTimersAsync();
    vi.useRealTimers();
  });

  return h;
}
