/**
 * The grace a picture that says it waits gets before it counts as stalled: 40 ms in all per
 * episode of waits, a new episode beginning once the picture runs again. A wait within the
 * grace tells the engine nothing; one beyond it holds the sound. Times in milliseconds.
 */

export const PICTURE_GRACE_MS = 40;

export class PictureGrace {
  readonly #now: () => number;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #usedMs = 0;
  #since = 0;

  constructor(now: () => number) {
    this.#now = now;
  }

  /** A grace runs now. */
  get running(): boolean {
    return this.#timer !== null;
  }

  /** The grace this episode has left (ms). */
  get left(): number {
    return PICTURE_GRACE_MS - this.#usedMs;
  }

  /** Gives what is left of the grace; `over` runs when it runs out. */
  give(over: () => void): void {
    if (this.#timer) return;
    this.#since = this.#now();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#usedMs = PICTURE_GRACE_MS;
      over();
    }, this.left);
  }

  /** The wait ended: the time it took counts against this episode. */
  end(): void {
    if (!this.#timer) return;
    clearTimeout(this.#timer);
    this.#timer = null;
    this.#usedMs += this.#now() - this.#since;
  }

  /** The picture runs again: the next wait begins a new episode. */
  renew(): void {
    this.#usedMs = 0;
  }
}
