import { describe, expect, it } from 'vitest';
import { intersects, IntervalTree } from './interval-tree';

function random(seed: number) {
  let a = seed;
  return () => {
    a = (a * 1103515245 + 12345) % 2 ** 31;
    return a / 2 ** 31;
  };
}

describe('IntervalTree', () => {
  it.each([
    { seed: 1, count: 0 },
    { seed: 2, count: 1 },
    { seed: 3, count: 37 },
    { seed: 4, count: 2000 },
  ])('answers like a scan of every item ($count items)', ({ seed, count }) => {
    const next = random(seed);
    const items = Array.from({ length: count }, (_, id) => {
      const startTime = Math.round(next() * 600 * 10) / 10;
      const zero = next() < 0.1;
      return {
        id,
        startTime,
        endTime: zero ? startTime : startTime + Math.round(next() * 50) / 10,
      };
    });
    const tree = new IntervalTree(items);
    for (let q = 0; q < 300; q++) {
      const start = Math.round(next() * 620 * 10) / 10 - 10;
      const end = start + Math.round(next() * 200) / 10;
      const expected = items
        .filter((item) => intersects(item, start, end))
        .sort((a, b) => a.startTime - b.startTime || a.id - b.id);
      expect(tree.query(start, end)).toEqual(expected);
    }
  });

  it.each([
    { item: [2, 4], range: [4, 6], hit: false },
    { item: [2, 4], range: [0, 2], hit: false },
    { item: [2, 4], range: [3.9, 3.95], hit: true },
    { item: [3, 3], range: [3, 5], hit: true },
    { item: [3, 3], range: [1, 3], hit: true },
    { item: [3, 3], range: [3.01, 5], hit: false },
  ])('item $item in range $range: $hit', ({ item, range, hit }) => {
    const entry = { startTime: item[0], endTime: item[1] };
    expect(intersects(entry, range[0], range[1])).toBe(hit);
    expect(new IntervalTree([entry]).query(range[0], range[1]).length).toBe(hit ? 1 : 0);
  });
});
