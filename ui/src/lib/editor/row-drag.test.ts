import { describe, expect, it } from 'vitest';
import {
  clampedDragOffset,
  edgeScrollStep,
  easeToward,
  reorderedIds,
  reorderTarget,
  slideOffsets,
  slotTop,
} from './row-drag';

// Three rows of 56 px under a 24 px ruler.
const rows = [0, 1, 2].map((i) => ({ top: 24 + i * 56, height: 56 }));

describe('track row drag', () => {
  it.each([
    // index, offset, target
    [0, 0, 0],
    [0, 27, 0], // bottom at 107: the second row's centre (108) is not above it yet
    [0, 29, 1],
    [0, 112, 2],
    [2, 0, 2],
    [2, -29, 1],
    [2, -27, 2],
    [2, -112, 0],
    [1, 29, 2],
    [1, -29, 0],
  ])('row %i moved by %i px lands at %i', (index, offset, target) => {
    expect(reorderTarget(rows, index, offset)).toBe(target);
  });

  it('keeps the dragged row between the first top and the last bottom', () => {
    expect(clampedDragOffset(rows, 0, -40)).toBe(0);
    expect(clampedDragOffset(rows, 0, 500)).toBe(112);
    expect(clampedDragOffset(rows, 1, 20)).toBe(20);
    expect(clampedDragOffset(rows, 2, -500)).toBe(-112);
  });

  it.each([
    [0, 2, [0, -56, -56]],
    [2, 0, [56, 56, 0]],
    [1, 1, [0, 0, 0]],
    [0, 1, [0, -56, 0]],
  ])('from %i to %i the other rows slide by %j', (index, target, offsets) => {
    expect(slideOffsets(rows, index, target)).toEqual(offsets);
  });

  it('marks the slot where the row lands', () => {
    expect(slotTop(rows, 0, 2)).toBe(rows[2].top);
    expect(slotTop(rows, 2, 0)).toBe(rows[0].top);
  });

  it.each([
    // count, from, to, old ids in the new order
    [3, 0, 2, [1, 2, 0]],
    [3, 2, 0, [2, 0, 1]],
    [4, 1, 3, [0, 2, 3, 1]],
  ])('%i tracks, %i moved to %i, give %j', (count, from, to, ids) => {
    expect(reorderedIds(count, from, to)).toEqual(ids);
  });

  it('eases by 35 % of the distance and snaps within half a pixel', () => {
    expect(easeToward(0, 100, false)).toBeCloseTo(35);
    expect(easeToward(99.6, 100, false)).toBe(100);
    expect(easeToward(0, 100, true)).toBe(100);
  });
});

describe('scrolling a list near its edges', () => {
  it.each([
    // pointer y in a list from 100 to 400, scroll step
    [250, 0],
    [136, 0],
    [118, -7],
    [100, -14],
    [60, -14],
    [382, 7],
    [400, 14],
  ])('at %i px the list scrolls by %i px', (y, step) => {
    expect(edgeScrollStep(y, 100, 400)).toBeCloseTo(step);
  });
});
