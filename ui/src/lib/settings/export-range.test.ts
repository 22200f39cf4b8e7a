import { describe, expect, it } from 'vitest';
import {
  dragRangeEdge,
  isPartialRange,
  minimumSpan,
  moveRange,
  normalizeRange,
  parseTypedTime,
  rulerTicks,
  snapPoints,
  snapTime,
  zoomOutRange,
  zoomRange,
  type TimeRange,
} from './export-range';

function expectRange(actual: TimeRange, [start, end]: [number, number]): void {
  expect(actual.startSec).toBeCloseTo(start, 9);
  expect(actual.endSec).toBeCloseTo(end, 9);
}

describe('minimum span', () => {
  it.each([
    [10, 25, 0, 0.04],
    [0.02, 25, 0, 0.02],
    [10, 25, 0.5, 0.5],
    [10, 0, 0, 0.04],
    [10, -3, 0, 0.04],
    [10, 0.5, 0, 1],
  ])('duration %s at %s fps with minimum %s is %s', (duration, fps, minimum, span) => {
    expect(minimumSpan(duration, fps, minimum)).toBeCloseTo(span, 12);
  });
});

describe('normalise', () => {
  it.each<[string, { startSec: number; endSec?: number }, number, [number, number]]>([
    ['widens 0.01 s to one frame', { startSec: 5, endSec: 5.01 }, 10, [5, 5.04]],
    [
      'ends at the duration when widening passes it',
      { startSec: 9.99, endSec: 10 },
      10,
      [9.96, 10],
    ],
    ['orders reversed edges', { startSec: 7, endSec: 3 }, 10, [3, 7]],
    ['clamps into the media', { startSec: -2, endSec: 12 }, 10, [0, 10]],
    ['takes the duration for a missing end', { startSec: 4 }, 10, [4, 10]],
    ['gives 0 … 0 for no duration', { startSec: 3, endSec: 4 }, 0, [0, 0]],
    ['reads a non-finite start as 0', { startSec: Number.NaN, endSec: 4 }, 10, [0, 4]],
  ])('%s', (_, range, duration, expected) => {
    expectRange(normalizeRange(range, duration, 25), expected);
  });
});

describe('move', () => {
  it.each<[number, [number, number]]>([
    [7, [8, 10]],
    [-5, [0, 2]],
    [1.5, [3.5, 5.5]],
  ])('by %s keeps the span inside the media', (delta, expected) => {
    expectRange(moveRange({ startSec: 2, endSec: 4 }, delta, 10), expected);
  });
});

describe('drag an edge', () => {
  const range = { startSec: 2, endSec: 6 };
  it.each<['start' | 'end', number, [number, number]]>([
    ['start', 3.013, [3, 6]],
    ['start', 5.99, [5.96, 6]],
    ['start', -3, [0, 6]],
    ['end', 1, [2, 2.04]],
    ['end', 12, [2, 10]],
    ['end', 7.318, [2, 7.32]],
  ])('%s to %s', (edge, time, expected) => {
    expectRange(dragRangeEdge(range, edge, time, 10, 25), expected);
  });

  it('keeps exact media ends unrounded', () => {
    expect(dragRangeEdge(range, 'end', 9.999, 9.999, 25).endSec).toBe(9.999);
  });
});

describe('typed times', () => {
  it.each<[string, number, number | null]>([
    ['00:01:02:24', 25, 62.96],
    ['00:01:02:25', 25, null],
    ['1,5', 25, 1.5],
    ['12.25', 25, 12.25],
    ['1:30', 25, 90],
    ['1:60', 25, null],
    ['100:00', 25, null],
    ['2:03:04', 25, 7384],
    ['123:00:00', 25, 442_800],
    ['1:60:00', 25, null],
    ['1:02:03:4', 25, 3723.16],
    ['0:0:0:100', 120, 100 / 120],
    ['0:0:0:024', 25, null],
    ['0:0:1:15', 29.97, 45 / 29.97],
    ['0:0:1:15', 0, 1.6],
    ['abc', 25, null],
    ['', 25, null],
    ['1.2.3', 25, null],
    ['-1', 25, null],
    ['1:2:3:4:5', 25, null],
  ])('%s at %s fps', (text, fps, seconds) => {
    const parsed = parseTypedTime(text, fps);
    if (seconds === null) expect(parsed).toBeNull();
    else expect(parsed).toBeCloseTo(seconds, 9);
  });
});

describe('zoom', () => {
  it.each<[TimeRange, number, number, number, [number, number]]>([
    [{ startSec: 0, endSec: 10 }, 5, 2, 20, [2.5, 7.5]],
    [{ startSec: 0, endSec: 10 }, 0, 2, 20, [0, 5]],
    [{ startSec: 0, endSec: 10 }, 5, 1000, 20, [4.98, 5.02]],
    [{ startSec: 0, endSec: 10 }, 5, 1000, 0.02, [0, 0.02]],
    [{ startSec: 0, endSec: 10 }, 5, 0.1, 20, [0, 20]],
  ])('%o around %s by %s in %s s', (range, at, factor, duration, expected) => {
    expectRange(zoomRange(range, at, factor, duration), expected);
  });

  it.each<[TimeRange, number, [number, number]]>([
    [{ startSec: 4, endSec: 6 }, 20, [3.5, 6.5]],
    [{ startSec: 0, endSec: 10 }, 12, [0, 12]],
    [{ startSec: 3, endSec: 3 }, 12, [2.98, 3.02]],
  ])('zooms %o out in %s s', (range, duration, expected) => {
    expectRange(zoomOutRange(range, duration), expected);
  });
});

describe('ruler ticks', () => {
  const DAY = 86_400;
  it.each<[TimeRange, number, number, number[]]>([
    [{ startSec: 0, endSec: 10 }, 700, 25, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
    [{ startSec: 0.5, endSec: 10.5 }, 700, 25, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]],
    [{ startSec: 0, endSec: 1 }, 700, 25, [0, 0.2, 0.4, 0.6, 0.8, 1]],
    [{ startSec: 0, endSec: 0.2 }, 700, 25, [0, 0.04, 0.08, 0.12, 0.16, 0.2]],
    [{ startSec: 0, endSec: 100 }, 140, 25, [0, 60]],
    [{ startSec: 0, endSec: 3 * DAY }, 70, 25, [0]],
    [{ startSec: 0, endSec: 30 * DAY }, 35, 25, [0]],
    [{ startSec: 0, endSec: 120 * DAY }, 140, 25, [0, 100 * DAY]],
  ])('%o over %s px', (range, width, fps, expected) => {
    const ticks = rulerTicks(range, width, fps);
    expect(ticks).toHaveLength(expected.length);
    ticks.forEach((tick, index) => expect(tick).toBeCloseTo(expected[index], 9));
  });

  it('never gives more than 101 ticks', () => {
    expect(rulerTicks({ startSec: 0, endSec: 100 }, 1_000_000, 25).length).toBeLessThanOrEqual(101);
  });
});

describe('snapping', () => {
  it('collects finite edges, sorted, without repeats', () => {
    const spans = [
      { start: 3, end: 1 },
      { start: 2, end: 3 },
      { start: Number.NaN, end: 5 },
    ];
    expect(snapPoints(spans)).toEqual([1, 2, 3, 5]);
  });

  it.each<[number, number[], number, number]>([
    [2.5, [2, 3], 0.5, 3],
    [2.5, [3, 2], 0.5, 3],
    [2.2, [2, 3], 0.1, 2.2],
    [2.05, [2, 3], 0.1, 2],
    [7, [], 1, 7],
  ])('%s among %o within %s snaps to %s', (time, points, threshold, snapped) => {
    expect(snapTime(time, points, threshold)).toBe(snapped);
  });
});

describe('partial ranges', () => {
  it.each<[TimeRange, boolean]>([
    [{ startSec: 0, endSec: 10 }, false],
    [{ startSec: 0.04, endSec: 10 }, false],
    [{ startSec: 0.05, endSec: 10 }, true],
    [{ startSec: 0, endSec: 9.95 }, true],
    [{ startSec: 0, endSec: 9.97 }, false],
  ])('%o of 10 s is partial: %s', (range, partial) => {
    expect(isPartialRange(range, 10, 25)).toBe(partial);
  });
});
