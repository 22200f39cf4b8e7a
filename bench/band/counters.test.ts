// Deterministic counters of the band painter, gated in CI: no text measurement while scrolling
// over phrases already laid out, draw calls that depend on what is visible and not on the
// project's size, and even scroll steps from the frame pacer.
import { describe, expect, it } from 'vitest';
import { FramePacer } from '$lib/band/frame-pacer';
import { RecordingContext } from '$lib/band/testing/recording-context';
import { scrollingBand, WIDTH } from './scrolling-band';

/** A band painting into a recording context. */
function band(phraseCount: number, zoom = 1) {
  const recording = new RecordingContext();
  return { recording, ...scrollingBand(recording.ctx, phraseCount, zoom, 7) };
}

describe('text measurement while scrolling', () => {
  it.each([1, 5])('measures no phrase twice over 600 frames at zoom %s', (zoom) => {
    const { recording, viewport, paint, step, model } = band(3000, zoom);
    const measuredIds = new Set<string>();
    let extra = 0;
    viewport.scrollTo(60 * 200 * zoom);
    for (let frame = 0; frame < 600; frame++) {
      const visible = model.phrasesIn(
        viewport.scrollOffset / viewport.pixelsPerSecond,
        (viewport.scrollOffset + WIDTH + 160) / viewport.pixelsPerSecond,
      );
      const fresh = visible.filter((p) => !measuredIds.has(p.id));
      recording.clear();
      paint();
      if (fresh.length === 0) extra += recording.measureCount;
      visible.forEach((p) => measuredIds.add(p.id));
      step();
    }
    expect(measuredIds.size).toBeGreaterThan(20);
    expect(extra).toBe(0);
  });
});

describe('draw calls per frame', () => {
  function callsAt(phraseCount: number) {
    const { recording, viewport, paint } = band(phraseCount);
    viewport.scrollTo(100 * 200);
    paint();
    recording.clear();
    paint();
    const counts = { fillText: 0, fill: 0, stroke: 0, fillRect: 0 };
    for (const op of Object.keys(counts) as (keyof typeof counts)[]) {
      counts[op] = recording.count(op);
    }
    return counts;
  }

  it('does the same work at equal density for 500 and 10,000 phrases', () => {
    const small = callsAt(500);
    const large = callsAt(10_000);
    expect(small.fillText).toBeGreaterThan(20);
    expect(large).toEqual(small);
  });
});

describe('frame pacer smoothness', () => {
  /** Scroll steps at 200 px/s of a clock read at paced times, against the ideal pps / Hz. */
  function steps(hz: number, lateAt: number[] = []) {
    const pacer = new FramePacer();
    const period = 1000 / hz;
    const pixelsPerMs = 0.2;
    const offsets: number[] = [];
    let t = 1000;
    for (let i = 0; i < 1200; i++) {
      t += lateAt.includes(i) ? 2 * period : period;
      // ±1.5 ms of callback jitter around the display's vsync.
      offsets.push(pacer.pace(t + 1.5 * Math.sin(i * 1.7) * Math.cos(i * 0.31)) * pixelsPerMs);
    }
    const moves = offsets.slice(1).map((x, i) => x - offsets[i]);
    return { moves: moves.slice(60), ideal: pixelsPerMs * period };
  }

  function p95(values: number[]) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.ceil(sorted.length * 0.95) - 1];
  }

  it.each([60, 120])('keeps %s Hz steps within 0.25 px at p95 and never backwards', (hz) => {
    const { moves, ideal } = steps(hz, [400, 800]);
    const errors = moves.map((m) => {
      const periods = Math.max(1, Math.round(m / ideal));
      return Math.abs(m - periods * ideal);
    });
    expect(p95(errors)).toBeLessThanOrEqual(0.25);
    expect(Math.min(...moves)).toBeGreaterThanOrEqual(0);
    // A late callback moves the band by exactly two steps.
    const late = moves.filter((m) => m > 1.5 * ideal);
    expect(late.length).toBe(2);
    for (const m of late) expect(m).toBeCloseTo(2 * ideal, 1);
  });
});
