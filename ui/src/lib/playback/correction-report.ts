/**
 * What the tempo correction did during one playback: seconds at a factor other than 1 (each
 * interval counted up to 500 ms, so a late frame counts no more), its largest |factor − 1|, and
 * the picture–sound gap told once two seconds after the start. Times in milliseconds.
 */

/** After a start, when the picture–sound gap is told once (ms). */
export const SETTLE_CHECK_MS = 2000;
/** The longest interval counted at one corrected tempo (ms). */
const INTERVAL_CAP_MS = 500;

export class CorrectionReport {
  readonly #log: (line: string) => void;
  /** The last factor sent to the engine. */
  #factor = 1;
  #seconds = 0;
  #peak = 0;
  /** When the correction was last counted, or -1. */
  #countedAt = -1;
  /** When the gap is told once after a start (or -1), and whether the sound joined the picture. */
  #settle = { at: -1, joined: false };

  constructor(log: (line: string) => void) {
    this.#log = log;
  }

  get factor(): number {
    return this.#factor;
  }

  /** The sound of a start was heard at `now`: the gap is told `SETTLE_CHECK_MS` later. */
  started(now: number, joined: boolean): void {
    this.#settle = { at: now + SETTLE_CHECK_MS, joined };
  }

  /** `factor` was sent to the engine. */
  sent(factor: number): void {
    this.#factor = factor;
    this.#peak = Math.max(this.#peak, Math.abs(factor - 1));
  }

  /** Counts the time since the last count at the factor sent. */
  count(now: number): void {
    if (this.#factor !== 1 && this.#countedAt >= 0) {
      this.#seconds += Math.min(now - this.#countedAt, INTERVAL_CAP_MS) / 1000;
    }
    this.#countedAt = now;
  }

  /** Two seconds into the playback, the median gap left between picture and sound (s), once. */
  checkSettled(now: number, medianGap: () => number | null): void {
    const check = this.#settle;
    if (check.at < 0 || now < check.at) return;
    check.at = -1;
    const gap = medianGap();
    if (gap === null) return;
    const ms = Math.round(gap * 1000);
    this.#log(
      `[native] écart image-son ${ms >= 0 ? '+' : '-'}${Math.abs(ms)} ms 2 s après le démarrage ` +
        `(${check.joined ? 'calé' : 'sans calage'})`,
    );
  }

  /** The playback ended at `now`: what the correction did is told, and the count starts again. */
  report(now: number): void {
    this.count(now);
    if (this.#peak > 0) {
      this.#log(
        `[native] correction de synchro : ${this.#seconds.toFixed(1)} s, ` +
          `jusqu'à ${(this.#peak * 100).toFixed(2)} %`,
      );
    }
    this.#seconds = 0;
    this.#peak = 0;
    this.#countedAt = -1;
    this.#settle.at = -1;
    this.#factor = 1;
  }
}
