// What the playback benchmarks read of a recording: where the film's 1 kHz beeps start, and
// percentiles of the figures.
import { tonePower } from "../../ui/e2e/tones.mjs";

const RATE = 48_000;

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.round(p * (sorted.length - 1)))];
}

/** Sample indices where a 1 kHz tone starts (Goertzel over 2.5 ms windows, 48 kHz). */
export function beepOnsets(samples) {
  const window = RATE / 400;
  const found = [];
  let on = false;
  for (let i = 0; i + window <= samples.length; i += window / 2) {
    const loud = tonePower(samples, i, window, 1000) > 1e-3;
    if (loud && !on) found.push(i + window / 2);
    on = loud;
  }
  return found;
}
