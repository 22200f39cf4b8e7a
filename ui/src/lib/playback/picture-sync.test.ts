import { describe, expect, it } from 'vitest';
import type { PlaybackSnapshot } from './audio-engine';
import {
  audiblePosition,
  foldIntoLoop,
  LoopWrapDetector,
  pictureTarget,
  snapToFrame,
  TempoCorrector,
  videoAnchor,
} from './picture-sync';

const snapshot = (fields: Partial<PlaybackSnapshot> = {}): PlaybackSnapshot => ({
  generation: 3,
  phase: 'playing',
  position: 10,
  audibleSeconds: 10,
  clockAgeSeconds: 0.01,
  advancing: true,
  speed: 1,
  clockRate: 1,
  loopIteration: null,
  duration: 60,
  fps: 25,
  wantsPlay: true,
  underruns: 0,
  startOffset: 0,
  startOutcome: 'joined',
  error: null,
  effective: null,
  ...fields,
});

describe('pictureTarget', () => {
  it.each([
    // The end of a 12 s picture is its last frame, 11.96 s, never 12 s.
    [12, 12, 25, 11.961],
    [30, 12, 25, 11.961],
    [11.96, 12, 25, 11.961],
    [5, 12, 25, 5.001],
    // A last frame cut short still counts.
    [12.02, 12.02, 25, 12.001],
    // Unknown lengths leave the time to its frame.
    [12, Infinity, 25, 12.001],
    [12, Number.NaN, 25, 12.001],
    [12, undefined, 25, 12.001],
  ])('%s s of a %s s picture at %s fps is %s', (t, duration, fps, target) => {
    expect(pictureTarget(t, duration, fps)).toBeCloseTo(target, 6);
  });
});

describe('snapToFrame', () => {
  it.each([
    [1.0, 25, 1.001],
    [0.03999, 25, 0.041],
    [0.02, 25, 0.02],
    [0.0399, 25, 0.039],
    [5, 0, 5],
  ])('%s s at %s fps is %s', (t, fps, snapped) => {
    expect(snapToFrame(t, fps)).toBeCloseTo(snapped, 9);
  });
});

describe('audiblePosition', () => {
  const timed = (fields: Partial<PlaybackSnapshot>, sentMs = 1000, receivedMs = 1010) => ({
    snapshot: snapshot(fields),
    sentMs,
    receivedMs,
  });

  it('adds the clock age, half the round trip and the time since the answer', () => {
    // age 0.01 + 0.005; 20 ms later at rate 1.
    expect(audiblePosition(timed({}), 1030, 1)).toBeCloseTo(10.035, 9);
    expect(audiblePosition(timed({ clockRate: 1.5 }), 1030, 1)).toBeCloseTo(10.0525, 9);
    expect(audiblePosition(timed({ clockRate: null }), 1030, 2)).toBeCloseTo(10.07, 9);
    expect(audiblePosition(timed({ advancing: false }), 1030, 1)).toBe(10);
  });

  it.each([
    ['no audible time', timed({ audibleSeconds: null }), 1010],
    ['a round trip above 200 ms', timed({}, 1000, 1201), 1201],
    ['a negative round trip', timed({}, 1000, 990), 990],
    ['a clock sample older than 0.5 s', timed({ clockAgeSeconds: 0.6 }), 1010],
    ['a moment too far after the answer', timed({}), 1600],
    ['a moment too far before it', timed({}), 880],
    ['a moment before the sample while paused', timed({ advancing: false }), 990],
  ])('has no estimate with %s', (_name, t, at) => {
    expect(audiblePosition(t, at, 1)).toBeNull();
  });
});

describe('videoAnchor', () => {
  const frame = { mediaTime: 4, displayMs: 10_000 };

  it('is refused for a frame shown longer ago than the limit', () => {
    // limit at 25 fps, speed 1: 0.05 + 2/25 = 0.13 s.
    expect(videoAnchor(frame, 10_300, 10, 25, 1, 60)).toBeNull();
    expect(videoAnchor(frame, 10_100, 10, 25, 1, 60)).toEqual({ seconds: 4, age: 0.105 });
    expect(videoAnchor(frame, 10_100, 80, 25, 1, 60)).toEqual({ seconds: 4, age: 0.1 });
    expect(videoAnchor(frame, 10_240, 0, 25, 0.1, 60)).toEqual({ seconds: 4, age: 0.24 });
    expect(videoAnchor(frame, 10_260, 0, 25, 0.1, 60)).toBeNull();
    expect(videoAnchor({ mediaTime: 61, displayMs: 10_000 }, 10_010, 0, 25, 1, 60)).toBeNull();
  });
});

describe('TempoCorrector', () => {
  /** Frames at 40 ms with a constant picture lead; the factors returned. */
  function run(leadSeconds: number, frames: number, corrector = new TempoCorrector()) {
    const factors: number[] = [];
    for (let i = 0; i < frames; i++) {
      const now = 1000 + i * 40;
      const factor = corrector.sample(10, 10 + leadSeconds, now - 10, now, 1);
      if (factor !== null) factors.push(factor);
    }
    return { factors, corrector };
  }

  it('starts after 500 ms and 8 samples and ramps by 0.0005 toward its bound', () => {
    const small = run(0.02, 60).factors;
    expect(small.slice(0, 5).every((f) => f === 1)).toBe(true);
    expect(Math.max(...small)).toBe(1.0005);
    const large = run(0.05, 100).factors;
    expect(large.filter((f) => f > 1).slice(0, 5)).toEqual([1.0005, 1.001, 1.0015, 1.002, 1.0025]);
    expect(Math.max(...large)).toBe(1.0025);
  });

  it('stops correcting under 3 ms and resets on a stale frame', () => {
    const { corrector } = run(0.05, 40);
    expect(corrector.correcting).toBe(true);
    run(0.002, 60, corrector);
    expect(corrector.correcting).toBe(false);
    expect(corrector.sample(10, 10.05, 0, 1000, 1)).toBeNull();
    expect(corrector.factor).toBe(1);
  });
});

describe('LoopWrapDetector', () => {
  it('sees a wrap by the loop counter, else by the heard time falling back in the loop', () => {
    const counted = new LoopWrapDetector();
    expect(counted.wrapped(snapshot({ loopIteration: 0 }), 2.4, [2, 2.5])).toBe(false);
    expect(counted.wrapped(snapshot({ loopIteration: 1 }), 2.1, [2, 2.5])).toBe(true);
    const inferred = new LoopWrapDetector();
    expect(inferred.wrapped(snapshot(), 2.45, [2, 2.5])).toBe(false);
    expect(inferred.wrapped(snapshot(), 2.05, [2, 2.5])).toBe(true);
    expect(inferred.wrapped(snapshot(), 2.1, [2, 2.5])).toBe(false);
    expect(inferred.wrapped(snapshot({ generation: 4 }), 1.0, [2, 2.5])).toBe(false);
    expect(foldIntoLoop(2.7, [2, 2.5])).toBeCloseTo(2.2, 9);
  });
});
