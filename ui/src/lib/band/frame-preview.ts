/*
 * The video's frame at a dragged edge: at most one seek in flight, the newest target waiting
 * for it (older ones dropped), and the time the video showed before put back at the end.
 */
export interface SeekTarget {
  readonly currentTime: number;
  /** Shows the frame at `time`; resolves once it is shown. */
  seek(time: number): Promise<void>;
}

export class FramePreview {
  #origin: number | null = null;
  #inFlight = false;
  #pending: number | null = null;

  constructor(private readonly target: SeekTarget) {}

  show(time: number): void {
    this.#origin ??= this.target.currentTime;
    if (this.#inFlight) {
      this.#pending = time;
      return;
    }
    this.#run(time);
  }

  /** Ends the preview: the video goes back to where it was before the first frame shown. */
  end(): void {
    this.#pending = null;
    if (this.#origin === null) return;
    const origin = this.#origin;
    this.#origin = null;
    if (this.#inFlight) this.#pending = origin;
    else this.#run(origin);
  }

  #run(time: number): void {
    this.#inFlight = true;
    this.target
      .seek(time)
      .catch(() => undefined)
      .finally(() => {
        this.#inFlight = false;
        const next = this.#pending;
        this.#pending = null;
        if (next !== null) this.#run(next);
      });
  }
}

/** Seeks a media element, resolving once the frame is there (or after a second at most). */
export function seekElement(element: HTMLMediaElement, time: number): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      element.removeEventListener('seeked', done);
      resolve();
    };
    const timer = setTimeout(done, 1000);
    element.addEventListener('seeked', done);
    element.currentTime = time;
  });
}
