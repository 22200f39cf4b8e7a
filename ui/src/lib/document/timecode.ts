import type { ZezeraProject } from './types';

/** Frame rate used when the video has none. */
export const DEFAULT_FPS = 25;

/** Absorbs binary error so that a time written from frame n reads back as frame n. */
const FRAME_EPSILON = 0.000001;

function isValidFps(fps: number | null | undefined): fps is number {
  return typeof fps === 'number' && Number.isFinite(fps) && fps > 0;
}

/** The video source's frame rate, 25 when there is none. */
export function projectFps(project: Pick<ZezeraProject, 'video'>): number {
  const fps = project.video.source?.fps;
  return isValidFps(fps) ? fps : DEFAULT_FPS;
}

/** Seconds added to every displayed timecode (0 when absent). */
export function projectTimecodeOffset(project: Pick<ZezeraProject, 'timeline'>): number {
  const offset = project.timeline.startTimecodeOffset;
  return typeof offset === 'number' && Number.isFinite(offset) ? offset : 0;
}

/** Index of the frame showing at `seconds`; an unusable rate counts as 25. */
export function frameIndex(seconds: number, fps: number = DEFAULT_FPS): number {
  const rate = isValidFps(fps) ? fps : DEFAULT_FPS;
  return Math.floor(seconds * rate + FRAME_EPSILON);
}

/** Start time of the frame showing at `seconds`; the time itself without a usable rate. */
export function playheadFrameTime(seconds: number, fps: number | null | undefined): number {
  return isValidFps(fps) ? frameIndex(seconds, fps) / fps : seconds;
}

/** The timecode's frame rate: rounded to a whole number, at least 1. */
function timecodeRate(fps: number | null | undefined): number {
  return Math.max(1, Math.round(isValidFps(fps) ? fps : DEFAULT_FPS));
}

const two = (value: number) => String(value).padStart(2, '0');

/** HH:MM:SS:FF of a number of seconds; negative or non-finite times show as 00:00:00:00. */
export function formatTimecode(seconds: number, fps: number | null | undefined): string {
  const rate = timecodeRate(fps);
  const total = Number.isFinite(seconds) ? Math.max(0, Math.round(seconds * rate)) : 0;
  const frames = total % rate;
  const wholeSeconds = Math.floor(total / rate);
  return [
    Math.floor(wholeSeconds / 3600),
    Math.floor(wholeSeconds / 60) % 60,
    wholeSeconds % 60,
    frames,
  ]
    .map(two)
    .join(':');
}

/** Timecode text of a project time: the time plus the start offset. */
export function formatProjectTimecode(
  seconds: number,
  offset: number,
  fps: number | null | undefined,
): string {
  return formatTimecode(seconds + offset, fps);
}

/**
 * Project time of a timecode text: exactly four colon-separated whole numbers (any other form
 * reads as 0), less the start offset, never below 0.
 */
export function parseProjectTimecode(
  text: string,
  offset: number,
  fps: number | null | undefined,
): number {
  const fields = text.split(':');
  const wellFormed = fields.length === 4 && fields.every((field) => /^\d+$/.test(field));
  const [hours, minutes, secs, frames] = wellFormed ? fields.map(Number) : [0, 0, 0, 0];
  const seconds = hours * 3600 + minutes * 60 + secs + frames / timecodeRate(fps);
  return Math.max(0, seconds - offset);
}
