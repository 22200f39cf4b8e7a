/*
 * The timecode field's rules: four two-digit parts (hours, minutes, seconds, frames), each
 * within its bounds, a whole timecode typed or pasted into any part, and steps of one unit of a
 * part counted in frames.
 */

export type TimecodeParts = [string, string, string, string];

export const PART_LABELS = ['Heures', 'Minutes', 'Secondes', 'Images'] as const;

/** Whole frames per second of the timecode (25 for an unknown rate). */
function frameRate(fps: number): number {
  return Number.isFinite(fps) && fps > 0 ? Math.max(1, Math.round(fps)) : 25;
}

/** The largest value of each part. */
export function partLimits(fps: number): [number, number, number, number] {
  return [99, 59, 59, frameRate(fps) - 1];
}

/** A part padded to two digits and within its bounds; an empty part reads as 0. */
export function clampPart(text: string, part: number, fps: number): string {
  const value = Math.min(Number(text.replace(/\D/g, '') || '0'), partLimits(fps)[part]);
  return String(value).padStart(2, '0');
}

export function clampParts(parts: readonly string[], fps: number): TimecodeParts {
  return [0, 1, 2, 3].map((i) => clampPart(parts[i] ?? '', i, fps)) as TimecodeParts;
}

/** The parts of a stored value ("HH:MM:SS:FF"); empty parts for an empty value. */
export function splitTimecode(value: string): TimecodeParts {
  const parts = value.split(':');
  return [0, 1, 2, 3].map((i) => parts[i] ?? '') as TimecodeParts;
}

/** The digits a part keeps of what was typed into it: two at most, nothing else. */
export function typedDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, 2);
}

/**
 * A whole timecode typed or pasted into one part: text holding ":" is split there (the last
 * part being the frames), more than two digits are read as HHMMSSFF from their last eight;
 * null when the text is for the part alone.
 */
export function wholeTimecode(text: string, fps: number): TimecodeParts | null {
  if (text.includes(':')) {
    const parts = text.split(':').map((p) => p.replace(/\D/g, ''));
    const last = parts.slice(-4);
    return clampParts([...Array(4 - last.length).fill(''), ...last], fps);
  }
  const digits = text.replace(/\D/g, '');
  if (digits.length <= 2) return null;
  const eight = digits.slice(-8).padStart(8, '0');
  return clampParts(
    [0, 2, 4, 6].map((at) => eight.slice(at, at + 2)),
    fps,
  );
}

/** The timecode moved by `delta` units of `part` (an hour … a frame), never below 0. */
export function stepTimecode(
  parts: readonly string[],
  part: number,
  delta: number,
  fps: number,
): TimecodeParts {
  const rate = frameRate(fps);
  const [h, m, s, f] = clampParts(parts, fps).map(Number);
  const units = [3600 * rate, 60 * rate, rate, 1];
  const total = Math.max(0, ((h * 60 + m) * 60 + s) * rate + f + delta * units[part]);
  const hours = Math.min(99, Math.floor(total / units[0]));
  const values = [
    hours,
    Math.floor(total / units[1]) % 60,
    Math.floor(total / rate) % 60,
    total % rate,
  ];
  return values.map((v) => String(v).padStart(2, '0')) as TimecodeParts;
}
