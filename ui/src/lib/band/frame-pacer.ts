/*
 * Turns animation-frame callback times (milliseconds) into paced times that advance by whole
 * display periods, so that a band scrolled from them moves in even steps despite callback
 * jitter and late callbacks. The period is estimated from the gaps between callbacks.
 */

const RESET_GAP_MS = 250;
const RING_SIZE = 120;
const MEASURE_EVERY = 8;
const MEDIAN_WINDOW = 16;
const ROUGH_TOLERANCE = 0.15;
const MEAN_TOLERANCE = 0.45;
const EARLY_PULL = 0.1;
const LATE_PULL = 0.015;

const median = (values: number[]): number => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

export class FramePacer {
  /** Estimated display period in milliseconds; 0 while unknown. */
  period = 0;
  rough = false;
  #paced = 0;
  #lastRaw = 0;
  #valid = false;
  #early = false;
  #gaps: number[] = [];
  #sinceMeasure = 0;

  reset(): void {
    this.period = 0;
    this.rough = false;
    this.#valid = false;
    this.#early = false;
    this.#gaps = [];
    this.#sinceMeasure = 0;
  }

  /** The paced time of a callback at `t` milliseconds. */
  pace(t: number): number {
    const gap = t - this.#lastRaw;
    if (!this.#valid || gap > RESET_GAP_MS || gap <= 0) {
      this.reset();
      this.#valid = true;
      this.#lastRaw = t;
      this.#paced = t;
      return t;
    }
    this.#lastRaw = t;
    this.#record(gap);
    if (this.period <= 0) {
      this.#paced = t;
      return t;
    }
    const keep = this.#early && gap < this.period / 2;
    const n = keep ? 0 : Math.max(1, Math.floor((t - this.#paced) / this.period + 0.15));
    this.#paced += n * this.period;
    const diff = t - this.#paced;
    this.#early = diff < 0;
    this.#paced += diff * (this.#early ? EARLY_PULL : LATE_PULL);
    return this.#paced;
  }

  #record(gap: number): void {
    this.#gaps.push(gap);
    if (this.#gaps.length > RING_SIZE) this.#gaps.shift();
    if (++this.#sinceMeasure < MEASURE_EVERY || this.#gaps.length < MEASURE_EVERY) return;
    this.#sinceMeasure = 0;
    const measured = median(this.#gaps.slice(-MEDIAN_WINDOW));
    if (this.period <= 0 || Math.abs(measured - this.period) > ROUGH_TOLERANCE * this.period) {
      this.period = measured;
      this.rough = true;
      this.#gaps = [];
      return;
    }
    const near = this.#gaps.filter(
      (g) => Math.abs(g - this.period) <= MEAN_TOLERANCE * this.period,
    );
    if (near.length === 0) return;
    const mean = near.reduce((sum, g) => sum + g, 0) / near.length;
    if (this.rough || this.#gaps.length < RING_SIZE) this.period = mean;
    else this.period += (mean - this.period) / 4;
    this.rough = false;
  }
}
