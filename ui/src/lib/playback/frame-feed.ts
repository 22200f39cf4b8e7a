/**
 * The frames the video element presents, as the player learns of them: its per-frame
 * callbacks when it has them, else its own time read as it starts playing and on every
 * animation frame while a start waits for the picture. An element that plays without ever
 * calling back per frame (WebKit without its DMA-BUF renderer) is read the same way once it
 * has played a while without a callback.
 */
import type { PictureElement } from './native-player';
import type { PresentedFrame } from './picture-sync';

/** How long a playing element may go without a frame callback before its time is read. */
const FRAME_SILENCE_MS = 250;

export interface FrameFeedHooks {
  /** A frame was presented, or the running element's time stands for one. */
  frame(frame: PresentedFrame): void;
  /** The element's time stands for the frame it shows (it started playing). */
  elementTime(): void;
  /** A start waits for the running picture (its time is read on every animation frame). */
  starting(): boolean;
}

export class FrameFeed {
  readonly #video: PictureElement;
  readonly #audioOnly: boolean;
  readonly #now: () => number;
  readonly #log: (line: string) => void;
  readonly #hooks: FrameFeedHooks;
  #perFrame: boolean;
  #framesSeen = false;
  #handle: number | null = null;
  #silence: ReturnType<typeof setTimeout> | null = null;
  #reading = false;
  #stopped = false;

  constructor(
    video: PictureElement,
    audioOnly: boolean,
    now: () => number,
    log: (line: string) => void,
    hooks: FrameFeedHooks,
  ) {
    this.#video = video;
    this.#audioOnly = audioOnly;
    this.#now = now;
    this.#log = log;
    this.#hooks = hooks;
    this.#perFrame = video.requestVideoFrameCallback !== undefined;
    if (this.#perFrame && !audioOnly) this.#watchFrames();
  }

  /** The element calls back per frame (false once it played a while without doing so). */
  get perFrame(): boolean {
    return this.#perFrame;
  }

  /** The element says it plays. */
  playing(): void {
    if (!this.#perFrame) this.#hooks.elementTime();
    else if (!this.#framesSeen) this.#watchSilence();
  }

  /**
   * Without frame callbacks, while the sound waits for the running picture, the element's time
   * is read on every animation frame: the sound joins the picture as soon as its time runs, not
   * polls later (WebKit tells no "playing" while its ready state stays at current data).
   */
  readWhileStarting(): void {
    if (this.#reading || this.#perFrame || this.#audioOnly) return;
    this.#reading = true;
    const read = () => {
      if (this.#stopped || !this.#hooks.starting() || this.#video.paused) {
        this.#reading = false;
        return;
      }
      if (!this.#video.seeking) {
        this.#hooks.frame({ mediaTime: this.#video.currentTime, displayMs: this.#now() });
      }
      requestAnimationFrame(read);
    };
    requestAnimationFrame(read);
  }

  stop(): void {
    this.#stopped = true;
    if (this.#silence) clearTimeout(this.#silence);
    if (this.#handle !== null) this.#video.cancelVideoFrameCallback?.(this.#handle);
  }

  #watchSilence(): void {
    if (this.#silence) return;
    this.#silence = setTimeout(() => {
      this.#silence = null;
      if (this.#framesSeen || this.#stopped || this.#video.paused) return;
      this.#perFrame = false;
      this.#log("[native] l'image ne signale pas ses images : son calé sur l'horloge de l'élément");
      this.#hooks.elementTime();
      this.readWhileStarting();
    }, FRAME_SILENCE_MS);
  }

  #watchFrames(): void {
    const onFrame = (now: number, meta: { mediaTime: number; expectedDisplayTime?: number }) => {
      if (this.#stopped) return;
      this.#framesSeen = true;
      this.#handle = this.#video.requestVideoFrameCallback!(onFrame);
      const expected = meta.expectedDisplayTime;
      const displayMs =
        expected !== undefined &&
        Number.isFinite(expected) &&
        expected >= 0 &&
        Math.abs(expected - now) <= 1000
          ? expected
          : now;
      this.#hooks.frame({ mediaTime: meta.mediaTime, displayMs });
    };
    this.#handle = this.#video.requestVideoFrameCallback!(onFrame);
  }
}
