import { formatProjectTimecode, projectFps, projectTimecodeOffset } from '$lib/document';
import type { ZezeraProject } from '$lib/document';

/** Shortest phrase, segment or loop the editor creates or leaves behind, in seconds. */
export const MIN_DURATION = 0.05;
/** Two segments have a pause between them when they are further apart than this (seconds). */
export const GAP_TOLERANCE = 0.000001;
/** A change smaller than this (seconds) is no change. */
export const NO_CHANGE = 1e-9;

/** What the pure operations need to know of the project besides its lists. */
export interface TimeContext {
  fps: number;
  /** Start timecode offset, seconds. */
  offset: number;
  totalDuration: number;
}

export function timeContext(project: ZezeraProject): TimeContext {
  return {
    fps: projectFps(project),
    offset: projectTimecodeOffset(project),
    totalDuration: project.timeline.totalDuration,
  };
}

export function timecodeOf(seconds: number, time: TimeContext): string {
  return formatProjectTimecode(seconds, time.offset, time.fps);
}

/**
 * The start of a span of `length` seconds (at least the minimum) placed at `start` without
 * passing `end`: moved back when there is not room enough, null when the band itself is too
 * short. Keeps items created at the very end of the band at their minimum length.
 */
export function placeSpan(
  start: number,
  length: number,
  end: number,
): { start: number; end: number } | null {
  if (!(end >= MIN_DURATION)) return null;
  const from = Math.max(0, Math.min(start, end - MIN_DURATION));
  return { start: from, end: Math.min(end, from + Math.max(length, MIN_DURATION)) };
}
