import { describe, expect, test } from 'vitest';
import { LivePeaks } from './live-peaks';

const block = (peak: number) => Float32Array.from([0.01, -peak, peak / 2]);

describe('live peaks of the take being recorded', () => {
  test('a block lands in the slot of the picture time, keeping the larger peak', () => {
    const peaks = new LivePeaks(8);
    // 8.005 s is exactly slot 1 despite its binary rounding.
    peaks.write(8.005, block(0.4));
    peaks.write(8.0051, block(0.2));
    expect(peaks.length).toBe(2);
    expect(peaks.at(1)).toBeCloseTo(0.4, 6);
    // Before the take's start nothing is written.
    peaks.write(7.9, block(0.9));
    expect(peaks.at(0)).toBe(0);
  });

  test.each([
    ['a gap up to 0.5 s is filled with the new peak', 0.5, 0.3],
    ['a longer gap stays empty', 0.6, 0],
  ])('%s', (_, gap, filled) => {
    const peaks = new LivePeaks(0);
    peaks.write(0, block(0.1));
    peaks.write(gap, block(0.3));
    expect(peaks.at(1)).toBeCloseTo(filled, 6);
    expect(peaks.at(Math.round(gap * 200))).toBeCloseTo(0.3, 6);
  });

  test('the track grows past its first 10 s and keeps what was written', () => {
    const peaks = new LivePeaks(0);
    for (let t = 0; t < 25; t += 0.25) peaks.write(t, block(t / 100));
    expect(peaks.length).toBe(4_951);
    expect(peaks.at(200)).toBeCloseTo(0.01, 6);
    expect(peaks.at(4_950)).toBeCloseTo(0.2475, 6);
  });

  test('columns hold the loudest slot under them, whatever the zoom, and −1 where none is written', () => {
    const peaks = new LivePeaks(10);
    // 10 s to 12 s written, the loudest block at 11.3 s.
    for (let t = 10; t < 12; t += 0.005)
      peaks.write(t, block(Math.abs(t - 11.3) < 0.001 ? 0.9 : 0.1));
    // Zoomed out: 400 slots in 4 columns of 0.5 s; the last two columns lie after the take.
    expect(Array.from(peaks.columns(10, 14, 8)).map((p) => +p.toFixed(2))).toEqual([
      0.1, 0.1, 0.9, 0.1, -1, -1, -1, -1,
    ]);
    // Zoomed in: a slot of 5 ms spreads over the columns under it.
    expect(Array.from(peaks.columns(11.295, 11.31, 6)).map((p) => +p.toFixed(2))).toEqual([
      0.1, 0.1, 0.9, 0.9, 0.1, 0.1,
    ]);
    // Before the take's start.
    expect(Array.from(peaks.columns(8, 9, 2))).toEqual([-1, -1]);
  });
});
