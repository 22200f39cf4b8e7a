/*
 * The peaks of the take being recorded, drawn on the band as it grows: 200 per second, indexed
 * by the picture's time when each microphone block arrives.
 */
export const LIVE_PEAKS_PER_SECOND = 200;
const INITIAL_SLOTS = 2_000;
/** A gap of at most 0.5 s since the last block is filled with the new block's peak. */
const MAX_FILLED_GAP = LIVE_PEAKS_PER_SECOND / 2;

export class LivePeaks {
  /** Picture time of slot 0. */
  readonly from: number;
  #peaks = new Float32Array(INITIAL_SLOTS);
  #last = -1;

  constructor(from: number) {
    this.from = from;
  }

  /** Slots written so far (the last written one + 1). */
  get length(): number {
    return this.#last + 1;
  }

  /** The peak of slot `index`. */
  at(index: number): number {
    return index >= 0 && index <= this.#last ? this.#peaks[index] : 0;
  }

  /**
   * The largest peak under each of `count` equal columns of the picture times [from, to), −1
   * where no slot was written: what a strip `count` pixels wide draws, whatever the take's length.
   */
  columns(from: number, to: number, count: number): Float32Array {
    const out = new Float32Array(count).fill(-1);
    const first = (from - this.from) * LIVE_PEAKS_PER_SECOND;
    const perColumn = ((to - from) * LIVE_PEAKS_PER_SECOND) / count;
    for (let column = 0; column < count; column++) {
      const start = first + column * perColumn;
      const a = Math.max(0, Math.floor(start));
      const b = Math.min(this.length, Math.ceil(start + perColumn));
      for (let slot = a; slot < b; slot++) out[column] = Math.max(out[column], this.#peaks[slot]);
    }
    return out;
  }

  /** Writes a block's largest |sample| at picture time `time`. */
  write(time: number, block: Float32Array): void {
    const index = Math.floor((time - this.from) * LIVE_PEAKS_PER_SECOND + 1e-6);
    if (index < 0) return;
    let peak = 0;
    for (const sample of block) peak = Math.max(peak, Math.abs(sample));
    this.#reserve(index + 1);
    if (peak > this.#peaks[index]) this.#peaks[index] = peak;
    const gap = index - this.#last - 1;
    if (this.#last >= 0 && gap > 0 && gap <= MAX_FILLED_GAP) {
      this.#peaks.fill(peak, this.#last + 1, index);
    }
    this.#last = Math.max(this.#last, index);
  }

  #reserve(slots: number): void {
    if (slots <= this.#peaks.length) return;
    let size = this.#peaks.length;
    while (size < slots) size *= 2;
    const grown = new Float32Array(size);
    grown.set(this.#peaks);
    this.#peaks = grown;
  }
}
