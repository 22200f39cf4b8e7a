/*
 * One frame loop per band: the content and playhead canvases are painted from the same
 * animation-frame callback. Invalidating schedules one frame when none is pending; while
 * playing, frames follow each other and their callback times go through the frame pacer.
 */
import { FramePacer } from './frame-pacer';

export interface FrameScheduler {
  request(callback: (time: number) => void): number;
  cancel(handle: number): void;
}

export interface FrameLoopPainters {
  /**
   * Called first in a playing frame with the paced time and the callback's own (ms); may
   * invalidate the content.
   */
  follow?(pacedTime: number, callbackTime: number): void;
  paintContent(): void;
  paintPlayhead(): void;
}

/** Frames painted while playing by every band of the page: their rate tells how smooth it runs. */
export const playingBandFrames = { count: 0 };

export class BandFrameLoop {
  readonly pacer = new FramePacer();
  #contentDirty = false;
  #playheadDirty = false;
  #playing = false;
  #pending: number | null = null;
  readonly #scheduler: FrameScheduler;
  readonly #painters: FrameLoopPainters;

  constructor(painters: FrameLoopPainters, scheduler: FrameScheduler = animationFrames) {
    this.#painters = painters;
    this.#scheduler = scheduler;
  }

  get playing(): boolean {
    return this.#playing;
  }

  invalidateContent(): void {
    this.#contentDirty = true;
    this.#schedule();
  }

  invalidatePlayhead(): void {
    this.#playheadDirty = true;
    this.#schedule();
  }

  /** Starts or stops continuous frames; a start resets the pacer. */
  setPlaying(playing: boolean): void {
    if (playing === this.#playing) return;
    this.#playing = playing;
    if (playing) this.pacer.reset();
    this.#playheadDirty = true;
    this.#schedule();
  }

  destroy(): void {
    if (this.#pending !== null) this.#scheduler.cancel(this.#pending);
    this.#pending = null;
    this.#playing = false;
  }

  #schedule(): void {
    if (this.#pending !== null) return;
    this.#pending = this.#scheduler.request((time) => this.#frame(time));
  }

  #frame(time: number): void {
    this.#pending = null;
    if (this.#playing) {
      playingBandFrames.count++;
      this.#painters.follow?.(this.pacer.pace(time), time);
    }
    if (this.#contentDirty) {
      this.#contentDirty = false;
      this.#painters.paintContent();
    }
    if (this.#playheadDirty || this.#playing) {
      this.#playheadDirty = false;
      this.#painters.paintPlayhead();
    }
    if (this.#playing) this.#schedule();
  }
}

const animationFrames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};
