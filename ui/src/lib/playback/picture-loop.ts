/**
 * The picture of a loop. The engine wraps the sound at the loop's end by itself, without a gap;
 * the picture must go round with it, but a seek of the video element takes a while, and a
 * picture that stalls would make the sound wait for it. So the picture is moved a little before
 * the sound wraps, to where the sound will be once the seek has landed, and the sound never
 * waits: the time seeks take is learnt from the gap found after each landing, and a landing too
 * far from the sound is moved again. Pure: times are passed in, in milliseconds of the page's
 * monotonic clock unless named in seconds.
 */
import { foldIntoLoop, type PresentedFrame } from './picture-sync';

/** The largest picture − sound gap left after a landing (s); beyond it the picture moves again. */
const TOLERANCE = 0.01;
/** Picture moves per turn of the loop: the first and at most two corrections. */
const MAX_MOVES = 3;
/** A seek that has not landed by then is given up (ms). */
const GIVE_UP_MS = 1000;
/** Frames shown after a landing before the gaps are read: the element's clock settles first. */
const SETTLE_FRAMES = 2;
/** Frames whose gaps are read after a landing; their median is the landing's gap. */
const GAP_FRAMES = 5;
/** How far the learnt seek time follows each gap found. */
const LEARNING = 0.7;
const MAX_SEEK_MS = 500;

/** A gap between two times of a loop of `length` s, folded into [−length/2, length/2). */
function loopGap(gap: number, length: number): number {
  return gap - length * Math.floor(gap / length + 0.5);
}

/** What to do with the picture for one presented frame. */
export interface LoopStep {
  /** Move the picture there (seconds), or null. */
  seekTo: number | null;
  /** The picture is being moved: it neither tells readiness nor corrects the tempo. */
  moving: boolean;
}

const STILL: LoopStep = { seekTo: null, moving: false };
const MOVING: LoopStep = { seekTo: null, moving: true };

export class LoopPicture {
  /** How long a seek of the picture takes to show its frame (ms), learnt across players. */
  static seekMs = 60;
  #pending: { sentMs: number; frames: number; moves: number; gaps: number[] } | null = null;

  get moving(): boolean {
    return this.#pending !== null;
  }

  reset(): void {
    this.#pending = null;
  }

  /**
   * One frame of the running picture, with the sound heard at any moment (`heardAt`, raw
   * engine time) while `loop` repeats at `speed`; `seeking` while the element seeks.
   */
  frame(
    frame: PresentedFrame,
    heardAt: (ms: number) => number | null,
    loop: [number, number],
    speed: number,
    nowMs: number,
    seeking: boolean,
  ): LoopStep {
    const [start, end] = loop;
    const heardNow = heardAt(nowMs);
    const pending = this.#pending;
    if (pending) {
      if (nowMs - pending.sentMs > GIVE_UP_MS) {
        this.#pending = null;
        return STILL;
      }
      const heard = heardAt(frame.displayMs);
      if (seeking || ++pending.frames <= SETTLE_FRAMES || heard === null || heardNow === null) {
        return MOVING;
      }
      pending.gaps.push(loopGap(frame.mediaTime - foldIntoLoop(heard, loop), end - start));
      if (pending.gaps.length < GAP_FRAMES) return MOVING;
      this.#pending = null;
      const gap = [...pending.gaps].sort((a, b) => a - b)[Math.floor(GAP_FRAMES / 2)];
      const learnt = LoopPicture.seekMs - (LEARNING * gap * 1000) / speed;
      LoopPicture.seekMs = Math.min(MAX_SEEK_MS, Math.max(0, learnt));
      if (Math.abs(gap) <= TOLERANCE || pending.moves >= MAX_MOVES) return STILL;
      return this.#move(heardNow, loop, speed, nowMs, pending.moves + 1);
    }
    // Before the loop's start the sound is not looping yet.
    if (heardNow === null || heardNow < start) return STILL;
    const lead = (LoopPicture.seekMs * speed) / 1000;
    const outside = frame.mediaTime >= end || frame.mediaTime < start - 0.05;
    if (foldIntoLoop(heardNow, loop) + lead >= end || outside) {
      return this.#move(heardNow, loop, speed, nowMs, 1);
    }
    return STILL;
  }

  /** Moves the picture to where the sound will be once the seek has landed. */
  #move(
    heardNow: number,
    loop: [number, number],
    speed: number,
    nowMs: number,
    moves: number,
  ): LoopStep {
    this.#pending = { sentMs: nowMs, frames: 0, moves, gaps: [] };
    const lead = (LoopPicture.seekMs * speed) / 1000;
    return { seekTo: foldIntoLoop(foldIntoLoop(heardNow, loop) + lead, loop), moving: true };
  }
}
