/* The ruler's steps and time labels. */

const MAJOR_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600];
const MIN_MAJOR_WIDTH = 80;

/** Seconds between major ticks: the first step at least 80 px (× chrome scale) wide. */
export function majorStep(pixelsPerSecond: number, chromeScale = 1): number {
  const min = MIN_MAJOR_WIDTH * chromeScale;
  return MAJOR_STEPS.find((step) => step * pixelsPerSecond >= min) ?? 600;
}

/** Whether frame ticks are drawn: each frame at least 2 px plus the line width apart. */
export function showsFrameTicks(pixelsPerSecond: number, fps: number, lineWidth = 1): boolean {
  return pixelsPerSecond / fps >= 2 + lineWidth;
}

const two = (value: number) => String(value).padStart(2, '0');

/** H:MM:SS with hours, else MM:SS; seconds carry 2 decimals under 0.1 s steps, 1 under 1 s. */
export function rulerLabel(seconds: number, step: number): string {
  const decimals = step < 0.1 ? 2 : step < 1 ? 1 : 0;
  const scale = 10 ** decimals;
  // Whole units of the last shown decimal, so that 59.96 s at one decimal reads 01:00.0.
  const units = Math.round(Math.max(0, seconds) * scale);
  const wholeSeconds = Math.floor(units / scale);
  const fraction = units - wholeSeconds * scale;
  const hours = Math.floor(wholeSeconds / 3600);
  const minutes = Math.floor(wholeSeconds / 60) % 60;
  const secs = wholeSeconds % 60;
  const secText =
    decimals === 0 ? two(secs) : `${two(secs)}.${String(fraction).padStart(decimals, '0')}`;
  return hours > 0 ? `${hours}:${two(minutes)}:${secText}` : `${two(minutes)}:${secText}`;
}

/** Label times of the major ticks in [from, to] seconds, each rounded to 4 decimals. */
export function majorTickTimes(from: number, to: number, step: number): number[] {
  const times: number[] = [];
  const first = Math.ceil(from / step - 1e-9);
  for (let i = first; i * step <= to + 1e-9; i++) {
    times.push(Math.round(i * step * 10000) / 10000);
  }
  return times;
}
