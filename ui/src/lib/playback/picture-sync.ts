/**
 * The arithmetic that keeps the picture on the engine's audible clock: frame snapping, the
 * audible position estimated from a snapshot, the video anchor, the frame gate, the tempo
 * corrector and the loop-wrap detector. Pure: times are passed in, in milliseconds of the
 * page's monotonic clock unless named in seconds.
 */
import type { PlaybackSnapshot } from './audio-engine';

/** A time inside its frame, kept off the frame's edges so that the element shows that frame. */
export function snapToFrame(t: number, fps: number): number {
  if (!(fps > 0) || !Number.isFinite(t)) return t;
  const n = Math.floor((t + 0.00005) * fps);
  const margin = Math.min(0.001, 0.25 / fps);
  return Math.min(Math.max(t, n / fps + margin), (n + 1) / fps - margin);
}

/**
 * Where the picture of an element `duration` s long shows `t`: inside its frame, and never
 * past the start of its last frame. A seek to the picture's end leaves WebKit's element ended,
 * and the next seek from there may never land.
 */
export function pictureTarget(t: number, duration: number | undefined, fps: number): number {
  const known = fps > 0 && duration !== undefined && Number.isFinite(duration) && duration > 0;
  const last = known ? Math.max(0, Math.ceil(duration * fps - 1e-6) - 1) / fps : Infinity;
  return snapToFrame(Math.min(t, last), fps);
}

/** A snapshot with the send and receive times of the poll that brought it. */
export interface TimedSnapshot {
  snapshot: PlaybackSnapshot;
  sentMs: number;
  receivedMs: number;
}

/** The media time heard at `atMs`, or null when the snapshot cannot tell it. */
export function audiblePosition(
  { snapshot, sentMs, receivedMs }: TimedSnapshot,
  atMs: number,
  speed: number,
): number | null {
  if (snapshot.audibleSeconds === null || snapshot.audibleSeconds === undefined) return null;
  const rtt = receivedMs - sentMs;
  if (rtt < 0 || rtt > 200) return null;
  const age = snapshot.clockAgeSeconds + rtt / 2000;
  const ageAt = age + (atMs - receivedMs) / 1000;
  if (age < 0 || age > 0.5 || ageAt > 0.5 || ageAt < -0.1) return null;
  if (ageAt < 0 && !snapshot.advancing) return null;
  const rate = snapshot.clockRate ?? speed;
  const estimate = snapshot.audibleSeconds + (snapshot.advancing ? ageAt * rate : 0);
  return Number.isFinite(estimate) && estimate >= 0 ? estimate : null;
}

/** A presented picture frame: its media time (s) and when it was displayed (ms). */
export interface PresentedFrame {
  mediaTime: number;
  displayMs: number;
}

/**
 * The video anchor of a presented frame, or null when it is too old or out of range: the
 * frame's age adds half the last poll's round trip when that was at most 50 ms.
 */
export function videoAnchor(
  frame: PresentedFrame,
  nowMs: number,
  rttMs: number,
  fps: number,
  speed: number,
  duration: number,
): { seconds: number; age: number } | null {
  const halfTrip = rttMs >= 0 && rttMs <= 50 ? rttMs / 2 : 0;
  const age = (nowMs - frame.displayMs + halfTrip) / 1000;
  const limit = Math.min(0.25, 0.05 + 2 / ((fps > 0 ? fps : 25) * speed));
  const seconds = frame.mediaTime;
  if (!Number.isFinite(seconds) || seconds < 0 || seconds > duration) return null;
  if (age < -0.05 || age > limit) return null;
  return { seconds, age };
}

/**
 * Whether the picture is on screen since the last reset, and the last frame presented. A
 * frame earlier than the position the video started from counts as shown at that position.
 */
export class FrameGate {
  last: PresentedFrame | null = null;
  held = false;
  #startedFrom = 0;
  #lastUnderruns = -1;
  /** Frames presented since the reset, each later in the media than the one before. */
  #advancing = 0;
  /** The element's time when it last said it waits, and whether a later frame came since. */
  #waitedAt = -Infinity;
  #flowedSinceWait = true;

  reset(startedFrom = 0): void {
    this.last = null;
    this.#advancing = 0;
    this.#startedFrom = startedFrom;
  }

  presented(frame: PresentedFrame): void {
    if (this.last && frame.mediaTime > this.last.mediaTime) this.#advancing++;
    if (frame.mediaTime > this.#waitedAt) this.#flowedSinceWait = true;
    this.last = { ...frame, mediaTime: Math.max(frame.mediaTime, this.#startedFrom) };
  }

  /** The element says it waits at `mediaTime`: a later frame shows it plays on all the same. */
  waitBegan(mediaTime: number): void {
    this.#waitedAt = mediaTime;
    this.#flowedSinceWait = false;
  }

  /** The picture plays on, a frame later than where the element last said it waits shown. */
  get flowsThroughWait(): boolean {
    return this.playsOn && this.#flowedSinceWait;
  }

  /** The running picture was moved to `t` (round a loop): its frames count from there. */
  movedTo(t: number): void {
    this.#startedFrom = t;
  }

  /**
   * The running picture shows one new frame after another: it plays on, whatever its ready
   * state says (WebKit's stays at "current data" after some seeks while the frames flow).
   */
  get playsOn(): boolean {
    return this.#advancing >= 2;
  }

  /** The starvation hold: the engine buffers with more underruns than seen after playing. */
  watchStarvation(snapshot: PlaybackSnapshot, soundPlayed: boolean): boolean {
    const starving =
      snapshot.phase === 'buffering' &&
      soundPlayed &&
      this.#lastUnderruns >= 0 &&
      snapshot.underruns > this.#lastUnderruns;
    if (snapshot.phase === 'playing') this.#lastUnderruns = snapshot.underruns;
    const started = starving && !this.held;
    this.held = starving || (this.held && snapshot.phase === 'buffering');
    return started;
  }

  /**
   * A frame was presented since the last reset and the video runs. It must be able to play on
   * to be ready at first (its ready state says so, or its frames show it); once ready, a dip of
   * its buffer is a stall only when the element says so ("waiting"), which has its own grace.
   */
  ready(
    video: { paused: boolean; seeking: boolean; readyState: number },
    wasReady = false,
  ): boolean {
    const buffered = video.readyState >= 3 || ((wasReady || this.playsOn) && video.readyState >= 2);
    return this.last !== null && !video.paused && !video.seeking && buffered;
  }
}

interface GapSample {
  at: number;
  gap: number;
}

const SAMPLE_WINDOW_MS = 1000;
const MAX_SAMPLES = 64;
const RESET_AFTER_MS = 500;
const FACTOR_EVERY_MS = 100;
const START_ABOVE = 0.012;
const STOP_BELOW = 0.003;
const STEP = 0.0005;

/**
 * Removes the residual drift between picture and sound: from the gaps between the frame's
 * media time and the audible time at its display, a tempo factor within ±0.25 % that moves by
 * at most 0.0005 per 100 ms. A positive gap (picture ahead) speeds the sound up.
 */
export class TempoCorrector {
  factor = 1;
  correcting = false;
  #samples: GapSample[] = [];
  #firstAt = -1;
  #lastValid = -Infinity;
  #lastFactorAt = -Infinity;
  #lastNow = -Infinity;

  reset(): void {
    this.factor = 1;
    this.correcting = false;
    this.#samples = [];
    this.#firstAt = -1;
    this.#lastFactorAt = -Infinity;
  }

  /** The median gap of the retained samples in seconds, or null. */
  /** The median gap once 500 ms and 8 samples are in, else null. */
  settledGap(nowMs: number): number | null {
    const settled = this.#firstAt >= 0 && nowMs - this.#firstAt >= 500 && this.#samples.length >= 8;
    return settled ? this.medianGap() : null;
  }

  medianGap(): number | null {
    if (this.#samples.length === 0) return null;
    const sorted = this.#samples.map((s) => s.gap).sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
  }

  /**
   * One frame: `audible` at its display time, its media time, display and present times (ms).
   * Returns a new factor to send, or null.
   */
  sample(
    audible: number | null,
    mediaTime: number,
    displayMs: number,
    nowMs: number,
    speed: number,
  ): number | null {
    const valid =
      audible !== null &&
      [audible, mediaTime, displayMs, nowMs, speed].every(Number.isFinite) &&
      speed > 0 &&
      displayMs >= nowMs - 200 &&
      displayMs <= nowMs + 50;
    const wentBack = nowMs < this.#lastNow;
    this.#lastNow = nowMs;
    if (!valid || wentBack || nowMs - this.#lastValid > RESET_AFTER_MS) {
      this.reset();
      if (!valid) return null;
    }
    this.#lastValid = nowMs;
    if (this.#firstAt < 0) this.#firstAt = nowMs;
    this.#samples.push({ at: nowMs, gap: (mediaTime - (audible as number)) / speed });
    while (this.#samples.length > MAX_SAMPLES || this.#samples[0].at < nowMs - SAMPLE_WINDOW_MS) {
      this.#samples.shift();
    }
    if (nowMs - this.#lastFactorAt < FACTOR_EVERY_MS) return null;
    this.#lastFactorAt = nowMs;
    let target = 1;
    if (nowMs - this.#firstAt >= 500 && this.#samples.length >= 8) {
      const g = this.medianGap() as number;
      if (Math.abs(g) > START_ABOVE) this.correcting = true;
      else if (Math.abs(g) < STOP_BELOW) this.correcting = false;
      if (this.correcting) {
        const h = Math.abs(g) > 0.04 ? 0.0025 : 0.0005;
        target = 1 + Math.min(h, Math.max(-h, g / 4));
      }
    }
    const delta = Math.min(STEP, Math.max(-STEP, target - this.factor));
    this.factor = Math.round((this.factor + delta) * 1e7) / 1e7;
    return this.factor;
  }
}

/**
 * Tells when a loop wrapped: by the engine's loop counter when it has one, else by the audible
 * time falling back inside the loop.
 */
export class LoopWrapDetector {
  #generation = -1;
  #iteration: number | null = null;
  #lastAudible: number | null = null;

  reset(): void {
    this.#generation = -1;
    this.#iteration = null;
    this.#lastAudible = null;
  }

  wrapped(
    snapshot: PlaybackSnapshot,
    audible: number | null,
    loop: [number, number] | null,
  ): boolean {
    if (snapshot.generation !== this.#generation) {
      this.#generation = snapshot.generation;
      this.#iteration = snapshot.loopIteration ?? null;
      this.#lastAudible = audible;
      return false;
    }
    const previous = this.#lastAudible;
    this.#lastAudible = audible;
    if (!loop) return false;
    if (typeof snapshot.loopIteration === 'number') {
      const changed = this.#iteration !== null && snapshot.loopIteration !== this.#iteration;
      this.#iteration = snapshot.loopIteration;
      return changed;
    }
    if (previous === null || audible === null) return false;
    const inside = (t: number) => t >= loop[0] && t <= loop[1];
    return audible < previous - 0.002 && inside(previous) && inside(audible);
  }
}

/** A time folded into a loop. */
export function foldIntoLoop(t: number, [start, end]: [number, number]): number {
  const length = end - start;
  if (!(length > 0) || t < end) return t;
  return start + ((t - start) % length);
}
