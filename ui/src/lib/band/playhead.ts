/*
 * Moving the playhead from the band's controls: seeking to a time and stepping by frames. The
 * timeline keeps the playhead time and a scroll hint (seconds); the band itself brings the
 * playhead under its line by the follow rule.
 */
import { frameIndex, projectFps } from '$lib/document/timecode';
import type { ZezeraProject } from '$lib/document/types';
import { clamp } from '$lib/document/records';

type TimelinePatch = Pick<ZezeraProject['timeline'], 'playheadPosition' | 'scrollPosition'>;

/** The part of the project session the playhead reads and writes. */
export interface PlayheadSession {
  readonly currentProject: ZezeraProject | null;
  updateTimelineSettings(patch: Partial<ZezeraProject['timeline']>): void;
}

/** The band's visible range, seconds. */
export interface VisibleRange {
  start: number;
  end: number;
}

/** Milliseconds after a seek made in the band during which the paused band does not follow. */
export const BAND_SEEK_HOLD_MS = 500;

/** The timeline's fields after a seek to `t`: the scroll hint centres it in the visible span. */
export function seekFields(
  t: number,
  totalDuration: number,
  visibleSeconds: number,
): TimelinePatch | null {
  if (!Number.isFinite(t)) return null;
  const time = clamp(t, 0, Math.max(0, totalDuration));
  return { playheadPosition: time, scrollPosition: Math.max(0, time - visibleSeconds / 2) };
}

/**
 * The timeline's fields after stepping `frames` from the frame of `current`, kept between frame
 * 0 and the frame of the band's end. The scroll hint changes only when the new time leaves the
 * visible range.
 */
export function nudgeFields(
  current: number,
  frames: number,
  fps: number,
  totalDuration: number,
  visible: VisibleRange,
): Partial<TimelinePatch> | null {
  if (!Number.isFinite(frames) || !(fps > 0)) return null;
  const last = frameIndex(Math.max(0, totalDuration), fps);
  const index = clamp(frameIndex(current, fps) + Math.trunc(frames), 0, last);
  const time = index / fps;
  if (time < visible.start) return { playheadPosition: time, scrollPosition: time };
  if (time > visible.end) {
    return { playheadPosition: time, scrollPosition: time - (visible.end - visible.start) };
  }
  return { playheadPosition: time };
}

/** The playhead operations of the open project; the media follows through `seekMedia`. */
export class PlayheadControl {
  readonly #session: PlayheadSession;
  #seekMedia: (time: number) => void;
  readonly #now: () => number;
  #visible: () => VisibleRange = () => ({ start: 0, end: 0 });
  #lastBandSeek = -Infinity;

  constructor(
    session: PlayheadSession,
    seekMedia: (time: number) => void = () => {},
    now: () => number = () => performance.now(),
  ) {
    this.#session = session;
    this.#seekMedia = seekMedia;
    this.#now = now;
  }

  /** The media that follows the playhead's seeks; returns the detach. */
  connectMedia(seek: (time: number) => void): () => void {
    this.#seekMedia = seek;
    return () => {
      if (this.#seekMedia === seek) this.#seekMedia = () => {};
    };
  }

  /** The band showing the project tells its visible range; returns the detach. */
  attachBand(visible: () => VisibleRange): () => void {
    this.#visible = visible;
    return () => {
      if (this.#visible === visible) this.#visible = () => ({ start: 0, end: 0 });
    };
  }

  get time(): number {
    return this.#session.currentProject?.timeline.playheadPosition ?? 0;
  }

  /** Moves the media and the playhead to `t`; `fromBand` for a click or drag in the band. */
  seekToTime(t: number, options: { fromBand?: boolean } = {}): boolean {
    const project = this.#session.currentProject;
    if (!project) return false;
    const { start, end } = this.#visible();
    const fields = seekFields(t, project.timeline.totalDuration, end - start);
    if (!fields) return false;
    if (options.fromBand) this.#lastBandSeek = this.#now();
    this.#apply(fields);
    return true;
  }

  nudgePlayheadFrames(frames: number): boolean {
    const project = this.#session.currentProject;
    if (!project) return false;
    const fields = nudgeFields(
      this.time,
      frames,
      projectFps(project),
      project.timeline.totalDuration,
      this.#visible(),
    );
    if (!fields) return false;
    this.#apply(fields);
    return true;
  }

  /** Steps by a number of seconds, as whole frames. */
  nudgePlayhead(seconds: number): boolean {
    const project = this.#session.currentProject;
    if (!project) return false;
    return this.nudgePlayheadFrames(Math.round(seconds * projectFps(project)));
  }

  /** The locked playhead after a scroll made by the user: the time under the playhead line. */
  followUserScroll(t: number): void {
    if (!this.#session.currentProject || !Number.isFinite(t)) return;
    const end = Math.max(0, this.#session.currentProject.timeline.totalDuration);
    this.#apply({ playheadPosition: clamp(t, 0, end) });
  }

  /** False during the short hold after a seek made in the band, when the band keeps still. */
  followsWhilePaused(): boolean {
    return this.#now() - this.#lastBandSeek >= BAND_SEEK_HOLD_MS;
  }

  #apply(fields: Partial<TimelinePatch>): void {
    this.#session.updateTimelineSettings(fields);
    if (fields.playheadPosition !== undefined) this.#seekMedia(fields.playheadPosition);
  }
}
