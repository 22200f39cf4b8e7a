/*
 * How evenly the band scrolled during one playback: the frames drawn (callback and paced times,
 * in ms, and the media time drawn), summed up as the log lines written when playback stops.
 */

/** Frames recorded per playback at most (four minutes at 60 Hz). */
const MAX_FRAMES = 14_400;
const MIN_FRAMES = 30;
const MIN_SPAN_MS = 1000;
/** A step further than this from the one its paced time asks for is off (px). */
const OFF_STEP_PX = 1;
const OFF_EXAMPLES = 16;

interface Frame {
  raw: number;
  paced: number;
  time: number;
  rate: number;
}

const fixed = (value: number, digits: number) => value.toFixed(digits);

export class FrameStats {
  #frames: Frame[] = [];

  reset(): void {
    this.#frames = [];
  }

  record(rawMs: number, pacedMs: number, mediaTime: number, rate: number): void {
    if (this.#frames.length < MAX_FRAMES) {
      this.#frames.push({ raw: rawMs, paced: pacedMs, time: mediaTime, rate });
    }
  }

  /** The frames drawn per second over the playback, and how long it lasted; null when empty. */
  rate(): { seconds: number; fps: number } | null {
    const first = this.#frames[0];
    const last = this.#frames.at(-1);
    if (!first || !last || last.raw <= first.raw) return null;
    const seconds = (last.raw - first.raw) / 1000;
    return { seconds, fps: (this.#frames.length - 1) / seconds };
  }

  /**
   * The summary at `pps` pixels a second and the display period `periodMs` (0 when unknown:
   * the median gap between callbacks), with a line of examples when steps were off; none
   * when too little was drawn.
   */
  lines(pps: number, periodMs: number): string[] {
    const frames = this.#frames;
    const first = frames[0];
    const last = frames.at(-1);
    if (!first || !last || frames.length < MIN_FRAMES || last.raw - first.raw < MIN_SPAN_MS) {
      return [];
    }
    const gaps = frames.slice(1).map((f, i) => f.raw - frames[i].raw);
    const period = periodMs > 0 ? periodMs : [...gaps].sort((a, b) => a - b)[gaps.length >> 1];
    const errors: number[] = [];
    const off: string[] = [];
    let skipped = 0;
    let late = 0;
    for (let i = 1; i < frames.length; i++) {
      const [before, frame] = [frames[i - 1], frames[i]];
      const paced = frame.paced - before.paced;
      skipped += Math.max(0, Math.round(paced / period) - 1);
      if (frame.raw - frame.paced > period / 2) late++;
      const step = (frame.time - before.time) * pps;
      const wanted = (paced / 1000) * frame.rate * pps;
      const error = Math.abs(step - wanted);
      errors.push(error);
      if (error > OFF_STEP_PX && off.length < OFF_EXAMPLES) {
        off.push(`${fixed(frame.time, 2)} s : ${fixed(step, 1)} px pour ${fixed(wanted, 1)} px`);
      }
    }
    const sorted = [...errors].sort((a, b) => a - b);
    const mean = errors.reduce((sum, e) => sum + e, 0) / errors.length;
    const p95 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))];
    const offCount = errors.filter((e) => e > OFF_STEP_PX).length;
    const seconds = (last.raw - first.raw) / 1000;
    const lines = [
      `[bande] lecture ${fixed(seconds, 1)} s à ${fixed((frames.length - 1) / seconds, 1)} Hz, ` +
        `${fixed(pps, 0)} px/s : pas irrégulier de ${fixed(mean, 2)} px en moyenne, ` +
        `${fixed(p95, 2)} px au 95e centile, ${fixed(sorted.at(-1) ?? 0, 2)} px au pire, ` +
        `${offCount} pas décalé(s) ; ${skipped} image(s) sautée(s) et ${late} rappel(s) en ` +
        `retard sur ${frames.length} ; période ${fixed(period, 2)} ms`,
    ];
    if (off.length > 0) lines.push(`[bande] pas décalés : ${off.join(', ')}`);
    return lines;
  }
}
