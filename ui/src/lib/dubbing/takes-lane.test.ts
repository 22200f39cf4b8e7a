import { describe, expect, test } from 'vitest';
import type { DubbingTake } from '$lib/document/types';
import { dubbingOf } from './takes';
import {
  dragTake,
  draggedTake,
  LANE_MIN_PX,
  laneHeight,
  laneHit,
  laneLayout,
  laneTakes,
} from './takes-lane';
import { phrase, project, take } from './testing';

/** A take sounding over [start, end] (anchor at start, no offset, no trims). */
const at = (id: string, start: number, end: number): DubbingTake => ({
  ...take(id, id, ''),
  anchorTime: start,
  duration: end - start,
});

describe('the takes lane', () => {
  test('takes go to the first row free by their start, touching ones side by side', () => {
    const { items, rows } = laneLayout([
      at('c', 4, 6),
      at('a', 0, 2),
      at('b', 1, 3),
      at('d', 2.0005, 5),
      at('e', 6, 7),
    ]);
    expect(items.map((item) => [item.take.id, item.row])).toEqual([
      ['a', 0],
      ['b', 1],
      ['d', 0],
      ['c', 1],
      ['e', 0],
    ]);
    expect(rows).toBe(2);
    expect(laneHeight(rows)).toBe(74);
    expect(laneHeight(0)).toBe(LANE_MIN_PX);
  });

  test('only the role’s retained takes, and those of phrases gone, are in the lane', () => {
    const takes = [at('t1', 0, 1), at('t2', 1, 2), at('t3', 2, 3), at('t4', 3, 4)];
    const doc = project('p', [phrase('a', 0, 1), phrase('b', 1, 2, 'r2')], takes);
    const section = dubbingOf(doc);
    section.selectedTakeByPhrase = { a: 't1', b: 't2', gone: 't3' };
    expect(laneTakes(doc, 'r1').map((t) => t.id)).toEqual(['t1', 't3']);
  });

  test('a press grips the nearer edge within 6 px, the body inside, nothing elsewhere', () => {
    // 100 px per second; b touches a at 2 s on row 0, c is on row 1.
    const { items } = laneLayout([at('a', 0, 2), at('b', 2, 3), at('c', 1, 4)]);
    const toX = (t: number) => t * 100;
    const hit = (x: number, y: number) => {
      const found = laneHit(items, x, y, toX);
      return found && `${found.item.take.id}:${found.grip}`;
    };
    expect(hit(3, 10)).toBe('a:trim-start');
    expect(hit(100, 10)).toBe('a:move');
    expect(hit(197, 10)).toBe('a:trim-end');
    expect(hit(203, 10)).toBe('b:trim-start');
    expect(hit(306, 10)).toBe('b:trim-end');
    expect(hit(307, 10)).toBe(null);
    expect(hit(250, 50)).toBe('c:move');
    expect(hit(50, 50)).toBe(null);
  });

  test.each<[string, 'move' | 'trim-start' | 'trim-end', number, Partial<DubbingTake>]>([
    ['moving changes the offset only', 'move', 0.25, { offset: 0.25, trimStart: 0, trimEnd: 0 }],
    ['the start edge trims the head', 'trim-start', 1, { offset: 0, trimStart: 1, trimEnd: 0 }],
    ['the end edge trims the tail', 'trim-end', -2, { offset: 0, trimStart: 0, trimEnd: 2 }],
    ['a trim never goes below 0', 'trim-start', -3, { trimStart: 0 }],
    ['a trim leaves 50 ms of sound', 'trim-end', -9, { trimStart: 0, trimEnd: 5.95 }],
  ])('%s', (_name, grip, seconds, expected) => {
    const dragged = draggedTake({ ...at('t', 10, 16), trimStart: 0, trimEnd: 0 }, grip, seconds);
    expect(dragged).toMatchObject(expected);
    expect(dragged.anchorTime).toBe(10);
  });

  test('letting go changes that take of the section alone', () => {
    const doc = project('p', [phrase('a', 0, 1)], [at('t1', 0, 1), at('t2', 2, 3)]);
    const moved = dragTake(dubbingOf(doc), 't2', 'move', -0.5);
    expect(moved.takes.map((t) => t.offset)).toEqual([0, -0.5]);
  });
});
