/** Arithmetic of the export range: times and durations in seconds, frame rates in frames/s. */

export interface TimeRange {
  startSec: number;
  endSec: number;
}

/** The frame rate used for frames: 25 when the given one is not positive. */
export function frameRate(fps: number): number {
  return fps > 0 && Number.isFinite(fps) ? fps : 25;
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** The smaller of the duration and the larger of one frame and `minimum`. */
export function minimumSpan(durationSec: number, fps: number, minimum = 0): number {
  return Math.min(durationSec, Math.max(1 / Math.max(1, frameRate(fps)), minimum));
}

/**
 * The range inside 0 … duration, ordered (a missing or unusable end is the duration); a span
 * shorter than the minimum grows at its end, or, past the duration, ends there and starts one
 * minimum span earlier.
 */
export function normalizeRange(
  range: { startSec: number; endSec?: number | null },
  durationSec: number,
  fps: number,
  minimum = 0,
): TimeRange {
  if (!(durationSec > 0)) return { startSec: 0, endSec: 0 };
  const start = Number.isFinite(range.startSec) ? range.startSec : 0;
  const end = Number.isFinite(range.endSec) ? (range.endSec as number) : durationSec;
  let startSec = clamp(Math.min(start, end), 0, durationSec);
  let endSec = clamp(Math.max(start, end), 0, durationSec);
  const span = minimumSpan(durationSec, fps, minimum);
  if (endSec - startSec < span) {
    endSec = startSec + span;
    if (endSec > durationSec) {
      endSec = durationSec;
      startSec = durationSec - span;
    }
  }
  return { startSec, endSec };
}

/** The range moved by `deltaSec`, its span kept, its start within 0 … duration − span. */
export function moveRange(range: TimeRange, deltaSec: number, durationSec: number): TimeRange {
  const span = range.endSec - range.startSec;
  const startSec = clamp(range.startSec + deltaSec, 0, Math.max(0, durationSec - span));
  return { startSec, endSec: startSec + span };
}

/**
 * The range with one edge dragged to `timeSec`: the time is clamped into the media and put on a
 * frame (0 and the duration stay exact); the edges keep at least the minimum span between them.
 */
export function dragRangeEdge(
  range: TimeRange,
  edge: 'start' | 'end',
  timeSec: number,
  durationSec: number,
  fps: number,
  minimum = 0,
): TimeRange {
  const rate = frameRate(fps);
  const clamped = clamp(timeSec, 0, durationSec);
  const time =
    clamped === 0 || clamped === durationSec ? clamped : Math.round(clamped * rate) / rate;
  const span = minimumSpan(durationSec, fps, minimum);
  if (edge === 'start') {
    const latest = Math.floor((range.endSec - span) * rate + 1e-8) / rate;
    return { startSec: Math.max(0, Math.min(time, latest)), endSec: range.endSec };
  }
  const earliest = Math.ceil((range.startSec + span) * rate - 1e-8) / rate;
  return { startSec: range.startSec, endSec: Math.min(durationSec, Math.max(time, earliest)) };
}

const SECONDS = /^\d+(?:[.,]\d+)?$/;
const TWO_DIGITS = /^\d{1,2}$/;
const DIGITS = /^\d+$/;

/**
 * A typed time in seconds, or null when the text is not one: "12.5" or "12,5"; "M:S"; "H:M:S";
 * "H:M:S:F" with frames below the rounded rate, written with at most as many digits as the
 * largest frame number has (at least 2).
 */
export function parseTypedTime(text: string, fps: number): number | null {
  const typed = text.trim();
  if (SECONDS.test(typed)) return Number(typed.replace(',', '.'));
  const groups = typed.split(':');
  if (groups.length === 2) {
    const [minutes, seconds] = groups;
    if (!TWO_DIGITS.test(minutes) || !TWO_DIGITS.test(seconds)) return null;
    if (Number(minutes) >= 60 || Number(seconds) >= 60) return null;
    return Number(minutes) * 60 + Number(seconds);
  }
  if (groups.length !== 3 && groups.length !== 4) return null;
  const [hours, minutes, seconds, frames] = groups;
  if (!DIGITS.test(hours) || !TWO_DIGITS.test(minutes) || !TWO_DIGITS.test(seconds)) return null;
  if (Number(minutes) > 59 || Number(seconds) > 59) return null;
  const wholeSeconds = Number(hours) * 3600 + Number(minutes) * 60 + Number(seconds);
  if (frames === undefined) return wholeSeconds;
  const rate = frameRate(fps);
  const rounded = Math.round(rate);
  const frameDigits = Math.max(2, String(Math.max(0, rounded - 1)).length);
  if (!DIGITS.test(frames) || frames.length > frameDigits || Number(frames) >= rounded) {
    return null;
  }
  return (wholeSeconds * rounded + Number(frames)) / rate;
}

/**
 * The range zoomed by `factor` around `atSec`: the span divided by the factor, kept between the
 * minimum (never above the duration) and the duration, `atSec` keeping its relative place.
 */
export function zoomRange(
  range: TimeRange,
  atSec: number,
  factor: number,
  durationSec: number,
  minimum = 0.04,
): TimeRange {
  const span = range.endSec - range.startSec;
  const newSpan = clamp(span / factor, Math.min(minimum, durationSec), durationSec);
  const place = span > 0 ? (atSec - range.startSec) / span : 0.5;
  const startSec = clamp(atSec - place * newSpan, 0, Math.max(0, durationSec - newSpan));
  return { startSec, endSec: startSec + newSpan };
}

/** 1.5 times the span, around its middle. */
export function zoomOutRange(range: TimeRange, durationSec: number, minimum = 0.04): TimeRange {
  const middle = (range.startSec + range.endSec) / 2;
  return zoomRange(range, middle, 1 / 1.5, durationSec, minimum);
}

const SECOND_STEPS = [
  1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 18_000, 36_000, 43_200, 86_400,
];
const DAY = 86_400;
const MAX_TICKS = 101;

/** The ruler step for a span: frames below a second, then seconds, then days. */
function tickStep(spanSec: number, targetCount: number, fps: number): number {
  const wanted = spanSec / targetCount;
  const rate = frameRate(fps);
  const frameSteps = [1, 2, 5, 10].map((frames) => frames / rate).filter((step) => step < 1);
  const step = [...frameSteps, ...SECOND_STEPS].find((candidate) => candidate >= wanted);
  if (step !== undefined) return step;
  const days = wanted / DAY;
  const power = 10 ** Math.floor(Math.log10(days));
  return ([1, 2, 5, 10].find((multiple) => multiple * power >= days) ?? 10) * power * DAY;
}

/** Tick times for a ruler `widthPx` wide: multiples of the step inside the range, at most 101. */
export function rulerTicks(range: TimeRange, widthPx: number, fps: number): number[] {
  if (!Number.isFinite(range.endSec - range.startSec)) return [];
  const target = Math.min(100, Math.max(1, widthPx / 70));
  const step = tickStep(range.endSec - range.startSec, target, fps);
  const first = Math.ceil(range.startSec / step - 1e-9);
  const last = Math.floor(range.endSec / step + 1e-9);
  const ticks: number[] = [];
  for (let index = first; index <= last && ticks.length < MAX_TICKS; index++) {
    ticks.push(index * step);
  }
  return ticks;
}

/** Every start and end of the given loops and shots: finite, sorted, without repeats. */
export function snapPoints(spans: readonly { start: number; end: number }[]): number[] {
  const times = spans.flatMap((span) => [span.start, span.end]).filter(Number.isFinite);
  return [...new Set(times)].sort((a, b) => a - b);
}

/** The point nearest `timeSec` within `thresholdSec` (the later of two as near), else the time. */
export function snapTime(timeSec: number, points: readonly number[], thresholdSec: number): number {
  let best = timeSec;
  let bestDistance = Number.POSITIVE_INFINITY;
  for (const point of points) {
    const distance = Math.abs(point - timeSec);
    const nearer = distance < bestDistance || (distance === bestDistance && point > best);
    if (distance <= thresholdSec && nearer) {
      best = point;
      bestDistance = distance;
    }
  }
  return best;
}

/** True when the range leaves out more than one frame at either end. */
export function isPartialRange(range: TimeRange, durationSec: number, fps: number): boolean {
  const frame = 1 / frameRate(fps);
  return range.startSec > frame || range.endSec < durationSec - frame;
}
