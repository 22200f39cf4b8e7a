/*
 * The picture a take is recorded against: a media element that plays a range and stops at its
 * end, the wait for it to start, and the stalls it had meanwhile. The element's events are the
 * truth ("playing", "waiting", "pause", "ended", "error", "timeupdate").
 */
import type { PictureStart } from './placement';

/** What the recorder needs of a media element. */
export interface PictureElement extends EventTarget {
  currentTime: number;
  readonly paused: boolean;
  play(): Promise<void>;
  pause(): void;
  /** The media time heard at page ms `atMs` when the sound drives the picture; null unknown. */
  audiblePosition?(atMs: number): number | null;
}

export const PICTURE_START_LIMIT_MS = 5_000;
/** A stall of the picture this long (ms) without playing again ends the take. */
export const PICTURE_STALL_LIMIT_MS = 10_000;

export class Picture {
  readonly element: PictureElement;
  readonly #now: () => number;
  #stopAt: number | null = null;
  #stopReached = false;
  #watch: (() => void) | null = null;

  constructor(element: PictureElement, now: () => number = () => performance.now()) {
    this.element = element;
    this.#now = now;
  }

  /** The native sound drives the picture: its clock says where the take is. */
  get drivenBySound(): boolean {
    return typeof this.element.audiblePosition === 'function';
  }

  get time(): number {
    return this.element.currentTime;
  }

  get stopAt(): number | null {
    return this.#stopAt;
  }

  /** The scheduled stop was reached and the picture paused for it. */
  get stopReached(): boolean {
    return this.#stopReached;
  }

  seek(time: number): void {
    this.element.currentTime = Math.max(0, time);
  }

  pause(): void {
    this.element.pause();
  }

  /** Seeks to `from`, plays, and pauses at `stopAt` when given, then calls `onStop`. */
  play(from: number, stopAt: number | null = null, onStop?: () => void): void {
    this.clearScheduledStop();
    this.seek(from);
    if (stopAt !== null) this.#schedule(stopAt, onStop);
    this.element.play().catch((err) => console.warn('[dubbing] lecture refusée :', err));
  }

  /** Stops the picture now as its scheduled stop would: the pause counts as the scheduled end. */
  endNow(): void {
    const scheduled = this.#stopAt !== null;
    this.clearScheduledStop();
    this.#stopReached = scheduled;
    this.element.pause();
  }

  clearScheduledStop(): void {
    this.#watch?.();
    this.#watch = null;
    this.#stopAt = null;
    this.#stopReached = false;
  }

  #schedule(stopAt: number, onStop?: () => void): void {
    this.#stopAt = stopAt;
    const check = () => {
      if (this.element.currentTime < stopAt) return;
      this.#stopReached = true;
      this.#watch?.();
      this.#watch = null;
      this.element.pause();
      onStop?.();
    };
    // "timeupdate" fires every 250 ms at worst; a timer keeps the stop within a frame.
    const timer = setInterval(check, 20);
    this.element.addEventListener('timeupdate', check);
    this.#watch = () => {
      clearInterval(timer);
      this.element.removeEventListener('timeupdate', check);
    };
  }

  /**
   * Resolves with the picture's start ({page ms, its time then}) on "playing", or with null on
   * "error", on abort, after 5 s, or when the sound driving the picture cannot tell its time.
   */
  waitForPlaying(
    signal: AbortSignal,
    limitMs = PICTURE_START_LIMIT_MS,
  ): Promise<PictureStart | null> {
    return new Promise((resolve) => {
      const done = (start: PictureStart | null) => {
        clearTimeout(timer);
        this.element.removeEventListener('playing', onPlaying);
        this.element.removeEventListener('error', onFailure);
        signal.removeEventListener('abort', onFailure);
        resolve(start);
      };
      const onPlaying = () => {
        const playingAt = this.#now();
        const videoTime = this.element.audiblePosition
          ? this.element.audiblePosition(playingAt)
          : this.element.currentTime;
        done(videoTime === null ? null : { playingAt, videoTime });
      };
      const onFailure = () => done(null);
      const timer = setTimeout(onFailure, limitMs);
      this.element.addEventListener('playing', onPlaying);
      this.element.addEventListener('error', onFailure);
      signal.addEventListener('abort', onFailure);
      if (signal.aborted) onFailure();
    });
  }

  /**
   * Resolves when the picture stops: "scheduled" for the scheduled stop (or a pause within 0.3 s
   * of it), "user" for any other pause, "ended" at the end, on an error or after a stall the
   * picture did not come back from, "aborted" on abort.
   */
  waitForEnd(signal: AbortSignal): Promise<'scheduled' | 'user' | 'ended' | 'aborted'> {
    return new Promise((resolve) => {
      const events = ['pause', 'ended', 'error'] as const;
      const done = (how: 'scheduled' | 'user' | 'ended' | 'aborted') => {
        for (const name of events) this.element.removeEventListener(name, onEvent);
        signal.removeEventListener('abort', onAbort);
        unwatch();
        resolve(how);
      };
      const unwatch = this.watchStuck(() => done('ended'));
      const onEvent = (event: Event) => {
        if (event.type !== 'pause') return done('ended');
        const stopAt = this.#stopAt;
        const near = stopAt !== null && Math.abs(this.element.currentTime - stopAt) <= 0.3;
        done(this.#stopReached || near ? 'scheduled' : 'user');
      };
      const onAbort = () => done('aborted');
      for (const name of events) this.element.addEventListener(name, onEvent);
      signal.addEventListener('abort', onAbort);
      if (signal.aborted) onAbort();
    });
  }

  /**
   * Follows the sound's clock from `start` until its first stall: the clock's median place over
   * that time, as if read at `start.playingAt` (a single reading at the start can be off while
   * the sound settles). Without readings, `start`.
   */
  trackClock(start: PictureStart): { stop: () => PictureStart } {
    const places: number[] = [];
    const read = () => {
      const at = this.#now();
      const heard = this.element.paused ? null : (this.element.audiblePosition?.(at) ?? null);
      if (heard !== null) places.push(heard - (at - start.playingAt) / 1000);
    };
    const stop = () => {
      this.element.removeEventListener('timeupdate', read);
      this.element.removeEventListener('waiting', stop);
    };
    this.element.addEventListener('timeupdate', read);
    this.element.addEventListener('waiting', stop);
    return {
      stop: () => {
        stop();
        if (places.length < 3) return start;
        const sorted = places.sort((a, b) => a - b);
        return { playingAt: start.playingAt, videoTime: sorted[Math.floor(sorted.length / 2)] };
      },
    };
  }

  /**
   * Calls `onStuck` once the picture has stalled ("waiting") for `limitMs` without playing
   * again: a picture that will not come back must not keep a take recording for ever. Answers
   * the removal of the watch.
   */
  watchStuck(onStuck: () => void, limitMs = PICTURE_STALL_LIMIT_MS): () => void {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onPlaying = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const onWaiting = () => {
      if (timer === null) timer = setTimeout(onStuck, limitMs);
    };
    this.element.addEventListener('waiting', onWaiting);
    this.element.addEventListener('playing', onPlaying);
    return () => {
      onPlaying();
      this.element.removeEventListener('waiting', onWaiting);
      this.element.removeEventListener('playing', onPlaying);
    };
  }

  /** Records the picture's stalls ("waiting" to the next "playing", page ms) until stopped. */
  trackStalls(): { stop: () => [number, number][] } {
    const stalls: [number, number][] = [];
    let open: number | null = null;
    const onWaiting = () => (open ??= this.#now());
    const onPlaying = () => {
      if (open === null) return;
      stalls.push([open, this.#now()]);
      open = null;
    };
    this.element.addEventListener('waiting', onWaiting);
    this.element.addEventListener('playing', onPlaying);
    return {
      stop: () => {
        this.element.removeEventListener('waiting', onWaiting);
        this.element.removeEventListener('playing', onPlaying);
        onPlaying();
        return stalls;
      },
    };
  }
}
