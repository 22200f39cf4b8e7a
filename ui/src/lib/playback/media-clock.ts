/**
 * The media clock the band, the transport and the video panel read: the editor's native
 * player, behind the surface of a media element. On top of it, the smooth clock that turns its
 * time into an even scroll at the display's rate, and the scrub controller that seeks while a
 * slider is dragged, one seek in flight at a time.
 */
import { frameIndex } from '$lib/document/timecode';

/** The media surface consumers use (a `NativePlayer` fits, as does a media element). */
export interface MediaClock extends EventTarget {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly ended: boolean;
  readonly seeking: boolean;
  playbackRate: number;
  volume: number;
  muted: boolean;
  play(): Promise<void>;
  pause(): void;
  /** The engine's clock advances (a media element: playing and not ended). */
  readonly clockAdvancing?: boolean;
}

/** Whether the media's time moves on by itself now. */
export function isClockAdvancing(clock: MediaClock): boolean {
  return clock.clockAdvancing ?? (!clock.paused && !clock.ended);
}

/** Two times show the same position: within 2 ms, or in the same frame. */
export function samePosition(a: number, b: number, fps: number): boolean {
  return Math.abs(a - b) <= 0.002 || (fps > 0 && frameIndex(a, fps) === frameIndex(b, fps));
}

const SNAP_ABOVE = 0.12;
const PULL = 0.08;

/**
 * A prediction of the media time at each frame's paced time, pulled 8 % of the way toward the
 * media's own time each frame and snapped to it beyond 0.12 s; it never goes back while
 * playing forward.
 */
export class SmoothMediaClock {
  #base = 0;
  #baseMs = 0;
  #rate = 1;
  #valid = false;
  #lastMedia = Number.NaN;
  #waitingForMove = false;
  #last = 0;

  /** A new start: the clock snaps once the media time moves. */
  reset(): void {
    this.#valid = false;
    this.#waitingForMove = true;
    this.#lastMedia = Number.NaN;
  }

  #snap(media: number, atMs: number, rate: number): number {
    this.#base = media;
    this.#baseMs = atMs;
    this.#rate = rate;
    this.#valid = true;
    this.#last = media;
    return media;
  }

  /** The smooth time at `atMs` for the media's `media` time at that moment. */
  time(media: number, atMs: number, rate: number, settled: boolean): number {
    const moved = media !== this.#lastMedia;
    this.#lastMedia = media;
    if (!settled) return this.#snap(media, atMs, rate);
    if (this.#waitingForMove) {
      if (!moved || !this.#valid) {
        if (!this.#valid) this.#snap(media, atMs, rate);
        if (!moved) return media;
      }
      this.#waitingForMove = false;
      return this.#snap(media, atMs, rate);
    }
    if (!this.#valid || rate !== this.#rate) return this.#snap(media, atMs, rate);
    const predicted = this.#base + ((atMs - this.#baseMs) / 1000) * rate;
    const diff = media - predicted;
    if (Math.abs(diff) > SNAP_ABOVE) return this.#snap(media, atMs, rate);
    this.#base = predicted + diff * PULL;
    this.#baseMs = atMs;
    const next = rate > 0 ? Math.max(this.#last, this.#base) : this.#base;
    this.#last = next;
    return next;
  }
}

/**
 * Seeks while a slider or the band is dragged: one seek in flight, the newest time waiting
 * behind it; in exact mode a time in the frame already shown sends nothing, and the seek goes
 * to the frame's start. Playing media pauses for the drag and plays again after it.
 */
export class ScrubController {
  #requested = 0;
  #applied: number | null = null;
  #pending: number | null = null;
  #wasPlaying = false;
  #scrubbing = false;
  #inFlight = false;
  readonly #clock: MediaClock;
  readonly #onPreview: (time: number | null) => void;
  readonly #exact: boolean;
  readonly #fps: number;
  readonly #onSeeked = () => this.#seeked();

  constructor(
    clock: MediaClock,
    onPreview: (time: number | null) => void,
    options: { exact?: boolean; fps?: number } = {},
  ) {
    this.#clock = clock;
    this.#onPreview = onPreview;
    this.#exact = options.exact ?? false;
    this.#fps = options.fps && options.fps > 0 ? options.fps : 25;
    clock.addEventListener('seeked', this.#onSeeked);
  }

  get scrubbing(): boolean {
    return this.#scrubbing;
  }

  begin(): void {
    this.#requested = this.#clock.currentTime;
    this.#applied = this.#clock.seeking ? null : this.#requested;
    this.#wasPlaying = !this.#clock.paused;
    this.#scrubbing = true;
    if (this.#wasPlaying) this.#clock.pause();
  }

  /** Seeks to `t`, kept within [0, end]. */
  seek(t: number, end: number): void {
    const time = Math.min(Math.max(0, t), Math.max(0, end));
    this.#requested = time;
    this.#onPreview(this.#exact ? frameIndex(time, this.#fps) / this.#fps : time);
    if (!this.#scrubbing) {
      this.#apply(time);
      return;
    }
    if (this.#exact && this.#applied !== null && this.#sameFrame(time, this.#applied)) return;
    if (this.#inFlight) {
      this.#pending = time;
      return;
    }
    this.#apply(time);
  }

  end(): void {
    if (!this.#scrubbing) return;
    this.#scrubbing = false;
    this.#pending = null;
    const last = this.#requested;
    if (!(this.#exact && this.#applied !== null && this.#sameFrame(last, this.#applied))) {
      this.#apply(last);
    } else if (!this.#inFlight) {
      this.#onPreview(null);
    }
    if (this.#wasPlaying) void this.#clock.play();
  }

  destroy(): void {
    this.#clock.removeEventListener('seeked', this.#onSeeked);
  }

  #sameFrame(a: number, b: number): boolean {
    return frameIndex(a, this.#fps) === frameIndex(b, this.#fps);
  }

  #apply(time: number): void {
    const target = this.#exact ? frameIndex(time, this.#fps) / this.#fps : time;
    this.#inFlight = true;
    this.#applied = target;
    this.#clock.currentTime = target;
  }

  #seeked(): void {
    const landed = this.#inFlight;
    this.#inFlight = false;
    if (this.#scrubbing && this.#pending !== null) {
      const next = this.#pending;
      this.#pending = null;
      if (!(this.#exact && this.#applied !== null && this.#sameFrame(next, this.#applied))) {
        this.#apply(next);
      }
      return;
    }
    if (!this.#scrubbing && landed) this.#onPreview(null);
  }
}
