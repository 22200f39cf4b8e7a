import { describe, expect, it } from 'vitest';
import { keyDelta, phraseBlocks, spanOf, timeAtPointer } from './range-strip';
import type { ZezeraProject } from '$lib/document/types';

const project = {
  roles: [
    { id: 'r1', color: '#ff0000', isVisible: true },
    { id: 'r2', color: '#00ff00', isVisible: false },
  ],
  timeline: { tracks: [{ id: 0 }, { id: 1 }] },
  phrases: [
    { id: 'a', roleId: 'r1', trackId: 1, startTime: 2, endTime: 4, text: 'Bonjour' },
    { id: 'b', roleId: 'r2', trackId: 0, startTime: 5, endTime: 6, text: 'caché' },
    { id: 'c', roleId: 'r1', trackId: 0, startTime: 8, endTime: 12, text: 'au-delà' },
  ],
} as unknown as ZezeraProject;

describe('the range strip', () => {
  it('places the phrases of visible roles on their track rows, cut at the end', () => {
    expect(phraseBlocks(project, 10)).toEqual([
      { id: 'a', text: 'Bonjour', color: '#ff0000', row: 1, left: 20, width: 20 },
      { id: 'c', text: 'au-delà', color: '#ff0000', row: 0, left: 80, width: 20 },
    ]);
    expect(spanOf(1, 2, 0)).toEqual({ left: 0, width: 0 });
  });

  it.each([
    [100, 0],
    [150, 5],
    [250, 10],
    [400, 10],
  ])('a pointer at x = %d over 100 … 200 px of 10 s is at %d s', (x, time) =>
    expect(timeAtPointer(x, 100, 100, 10)).toBe(time),
  );

  it.each([
    ['ArrowRight', false, 0.04],
    ['ArrowLeft', false, -0.04],
    ['ArrowUp', true, 1],
    ['ArrowDown', true, -1],
    ['Enter', false, null],
  ])('%s (Shift %s) moves an edge by %s s at 25 i/s', (key, shift, delta) =>
    expect(keyDelta(key, shift, 25)).toBe(delta),
  );
});
