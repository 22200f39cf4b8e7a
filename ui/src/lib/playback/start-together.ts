/**
 * Sound and picture starting together from where the picture stands. The paused picture shows
 * the frame of the playhead; the engine is told that this frame runs from an instant a little
 * ahead (an anchor of negative age), so that it holds the sound back until then instead of
 * skipping what a picture started earlier would already have shown; the picture is started
 * for that instant, less the time the element takes to start, learnt from each start. Times in
 * milliseconds of the page's monotonic clock.
 */
import type { PresentedFrame } from './picture-sync';

/** How far ahead the start is set: the engine takes anchors up to 50 ms ahead. */
export const START_LEAD_MS = 45;
/** The element's start time before one was measured. */
const FIRST_GUESS_MS = 20;
/** How far each measured start moves the estimate. */
const LEARNING = 0.5;
/** The most the picture's start is moved by the gaps learnt (ms). */
const MAX_BIAS_MS = 40;
/** A frame this far past the start frame (s) shows the picture runs. */
const MOVED = 0.005;
/** A picture asked to start that shows no running frame by then no longer holds the readiness. */
const OVERDUE_MS = 500;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export class StartTogether {
  readonly #now: () => number;
  #timer: ReturnType<typeof setTimeout> | null = null;
  /** The instant both start, or -1 when no start is set. */
  #at = -1;
  /** When the picture was asked to start, or -1. */
  #askedAt = -1;
  #from = 0;
  #learnt = false;
  #startMs = FIRST_GUESS_MS;
  /** How much later than planned the picture starts, learnt from the gaps after each start. */
  #biasMs = 0;
  /** A start happened whose first settled gap is still to be learnt. */
  #gapToLearn = false;

  constructor(now: () => number) {
    this.#now = now;
  }

  /** A start is set and its picture does not play on yet (see `settle`). */
  get active(): boolean {
    return this.#at >= 0;
  }

  /** The picture was asked to start a while ago and does not play on yet. */
  get overdue(): boolean {
    return this.#askedAt >= 0 && this.#now() - this.#askedAt > OVERDUE_MS;
  }

  /** The picture plays on: the start is over. */
  settle(): void {
    this.cancel();
  }

  /**
   * Sets a start for the picture standing at `from` (s), the anchor reaching the engine
   * `transitMs` from now; `start` starts the picture. Answers the anchor's age (s).
   */
  schedule(from: number, transitMs: number, start: () => void): number {
    this.cancel();
    const now = this.#now();
    this.#from = from;
    this.#learnt = false;
    this.#at = now + transitMs + START_LEAD_MS;
    this.#timer = setTimeout(
      () => {
        this.#timer = null;
        this.#askedAt = this.#now();
        this.#gapToLearn = true;
        start();
      },
      Math.max(0, this.#at - this.#startMs + this.#biasMs - now),
    );
    return -START_LEAD_MS / 1000;
  }

  /**
   * A frame of the picture: the first one past the start frame teaches how long the element
   * took to start. Answers how late the picture started against the instant set (ms), once.
   */
  frame(frame: PresentedFrame, speed: number): number | null {
    if (this.#askedAt < 0 || this.#learnt || !(speed > 0)) return null;
    if (frame.mediaTime < this.#from + MOVED) return null;
    this.#learnt = true;
    const startedAt = frame.displayMs - ((frame.mediaTime - this.#from) / speed) * 1000;
    const took = startedAt - this.#askedAt;
    this.#startMs = clamp(this.#startMs + LEARNING * (took - this.#startMs), 0, START_LEAD_MS);
    return startedAt - this.#at;
  }

  /**
   * The picture − sound gap (s) first settled after a start: the next picture starts that much
   * later (a picture ahead of its sound started too early).
   */
  learnGap(gap: number): void {
    if (!this.#gapToLearn || !Number.isFinite(gap)) return;
    this.#gapToLearn = false;
    this.#biasMs = clamp(this.#biasMs + LEARNING * gap * 1000, -MAX_BIAS_MS, MAX_BIAS_MS);
  }

  cancel(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    this.#at = -1;
    this.#askedAt = -1;
  }
}
