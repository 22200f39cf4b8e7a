import { describe, expect, it } from 'vitest';
import { markerCursor, markerDragTimes, type MarkerDragOrigin } from './marker-drag';

const loop = (kind: 'loop' | 'loop-start' | 'loop-end'): MarkerDragOrigin => ({
  hit: { kind, id: 'l' },
  start: 4,
  end: 8,
});
const plan: MarkerDragOrigin = { hit: { kind: 'bookmark', id: 'p' }, start: 3, end: 3 };
const none = (t: number) => t;

describe('marker drags', () => {
  it.each([
    // origin, delta (s), start, end
    [loop('loop'), 1.5, 5.5, 9.5],
    [loop('loop'), -10, 0, 4],
    [loop('loop'), 20, 16, 20],
    [loop('loop-start'), -1, 3, 8],
    [loop('loop-start'), 6, 7.95, 8],
    [loop('loop-start'), -9, 0, 8],
    [loop('loop-end'), 2, 4, 10],
    [loop('loop-end'), -6, 4, 4.05],
    [loop('loop-end'), 30, 4, 20],
    [plan, 2, 5, 5],
    [plan, -5, 0, 0],
    [plan, 40, 20, 20],
  ])('%j moved by %d s: [%d, %d]', (origin, delta, start, end) => {
    const times = markerDragTimes(origin, delta, 20, none);
    expect(times.start).toBeCloseTo(start);
    expect(times.end).toBeCloseTo(end);
  });

  it('snaps the dragged edge, the loop keeping its length', () => {
    const toWhole = (t: number) => Math.round(t);
    expect(markerDragTimes(loop('loop'), 1.3, 20, toWhole)).toEqual({ start: 5, end: 9 });
    expect(markerDragTimes(loop('loop-end'), 1.3, 20, toWhole)).toEqual({ start: 4, end: 9 });
  });

  it.each([
    [{ kind: 'loop-start', id: 'l' }, 'ew-resize'],
    [{ kind: 'loop-end', id: 'l' }, 'ew-resize'],
    [{ kind: 'loop', id: 'l' }, 'grab'],
    [{ kind: 'bookmark', id: 'p' }, 'grab'],
    [null, null],
  ] as const)('over %j the cursor is %s', (hit, cursor) => {
    expect(markerCursor(hit)).toBe(cursor);
  });
});
