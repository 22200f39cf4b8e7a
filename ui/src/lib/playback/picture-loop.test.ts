import { beforeEach, describe, expect, it } from 'vitest';
import { LoopPicture } from './picture-loop';

const LOOP: [number, number] = [2, 4];

/** A sound running at speed 1 that was at `at` seconds at `atMs`. */
const soundFrom =
  (at: number, atMs: number) =>
  (ms: number): number =>
    at + (ms - atMs) / 1000;

describe('LoopPicture', () => {
  beforeEach(() => {
    LoopPicture.seekMs = 60;
  });

  it.each([
    ['before the loop, the sound is not looping yet', 1.5, 1.5, null],
    ['inside the loop with the sound, nothing moves', 3, 3, null],
    ['a seek before the sound wraps lands where it will be', 3.95, 3.95, 2.01],
    ['a picture that missed the wrap goes where the sound is', 4.02, 2.02, 2.08],
    ['a picture before the loop while the sound loops joins it', 1.5, 2.5, 2.56],
  ])('%s', (_, picture, sound, expected) => {
    const loop = new LoopPicture();
    const step = loop.frame(
      { mediaTime: picture, displayMs: 1000 },
      soundFrom(sound, 1000),
      LOOP,
      1,
      1000,
      false,
    );
    if (expected === null) expect(step).toEqual({ seekTo: null, moving: false });
    else {
      expect(step.moving).toBe(true);
      expect(step.seekTo).toBeCloseTo(expected, 6);
    }
  });

  /** Frames every 40 ms from `fromMs`, each `behind` seconds behind the sound (folded). */
  function land(loop: LoopPicture, heard: (ms: number) => number, fromMs: number, behind: number) {
    const steps = [];
    for (let ms = fromMs; ms < fromMs + 40 * 8; ms += 40) {
      const sound = heard(ms) >= 4 ? heard(ms) - 2 : heard(ms);
      steps.push(
        loop.frame({ mediaTime: sound - behind, displayMs: ms }, heard, LOOP, 1, ms, false),
      );
      if (!steps.at(-1)!.moving || steps.at(-1)!.seekTo !== null) break;
    }
    return steps;
  }

  it('reads the gap of the settled landing, learns from it, and moves again when too far', () => {
    const loop = new LoopPicture();
    const heard = soundFrom(3.95, 0);
    expect(loop.frame({ mediaTime: 3.95, displayMs: 0 }, heard, LOOP, 1, 0, false).seekTo).toBe(
      2.01,
    );
    // While the element seeks the picture is only being moved.
    expect(loop.frame({ mediaTime: 3.98, displayMs: 30 }, heard, LOOP, 1, 30, true)).toEqual({
      seekTo: null,
      moving: true,
    });
    // Two frames for the element's clock to settle, five whose median gap is read: 40 ms
    // behind, so the seek took 40 ms more than thought (60 + 0.7 × 40 = 88 ms) and the picture
    // is moved again, leading by that.
    const first = land(loop, heard, 40, 0.04);
    expect(first).toHaveLength(7);
    expect(first.slice(0, 6).every((step) => step.moving && step.seekTo === null)).toBe(true);
    expect(LoopPicture.seekMs).toBeCloseTo(88, 6);
    expect(first[6].seekTo).toBeCloseTo(heard(280) - 2 + 0.088, 6);
    // Landed 5 ms ahead: within the tolerance, the picture runs on.
    const second = land(loop, heard, 320, -0.005);
    expect(second.at(-1)).toEqual({ seekTo: null, moving: false });
    expect(LoopPicture.seekMs).toBeCloseTo(88 - 3.5, 6);
  });

  it('moves at most three times a turn, and gives up a seek that never lands', () => {
    const loop = new LoopPicture();
    const heard = soundFrom(3.95, 0);
    const moves = [loop.frame({ mediaTime: 3.95, displayMs: 0 }, heard, LOOP, 1, 0, false)];
    // Every landing shows a picture 300 ms behind the sound.
    for (let ms = 40; moves.length < 5 && moves.at(-1)!.moving; ms += 40 * 8) {
      moves.push(land(loop, heard, ms, 0.3).at(-1)!);
    }
    expect(moves.map((step) => step.seekTo !== null)).toEqual([true, true, true, false]);
    expect(loop.moving).toBe(false);

    const stuck = new LoopPicture();
    expect(stuck.frame({ mediaTime: 3.95, displayMs: 0 }, heard, LOOP, 1, 0, false).moving).toBe(
      true,
    );
    expect(stuck.frame({ mediaTime: 3.99, displayMs: 900 }, heard, LOOP, 1, 900, true).moving).toBe(
      true,
    );
    expect(stuck.frame({ mediaTime: 3.99, displayMs: 1001 }, heard, LOOP, 1, 1001, true)).toEqual({
      seekTo: null,
      moving: false,
    });
  });
});
