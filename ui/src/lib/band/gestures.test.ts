import { describe, expect, it } from 'vitest';
import {
  autoScrollSpeed,
  evaluateDrag,
  marqueePhrases,
  snapTime,
  type PhraseDrag,
  type SnapSources,
} from './gestures';
import type { Phrase } from '$lib/document/types';

const sources: SnapSources = {
  enabled: true,
  toCues: true,
  toBookmarks: true,
  toFrames: true,
  fps: 25,
  pixelsPerSecond: 200,
  playhead: 5,
  phrases: [
    { id: 'a', startTime: 1, endTime: 2 },
    { id: 'b', startTime: 8, endTime: 9 },
  ],
  bookmarks: [12],
};

describe('snapping', () => {
  it.each([
    ['near the playhead', 5.04, { time: 5, kind: 'playhead' }],
    ['beyond 10 px', 5.06, { time: 5.04, kind: null }],
    ['to a phrase end', 2.03, { time: 2, kind: 'phrase' }],
    ['to a plan', 11.97, { time: 12, kind: 'bookmark' }],
    ['to the frame otherwise', 1.513, { time: 1.52, kind: null }],
  ] as const)('%s', (_, t, expected) => {
    expect(snapTime(t, sources)).toEqual({ ...expected, time: expect.closeTo(expected.time, 9) });
  });

  it('keeps the nearer of two candidates and leaves excluded phrases and Alt alone', () => {
    const close = { ...sources, playhead: 8.04, phrases: [{ id: 'b', startTime: 8, endTime: 9 }] };
    expect(snapTime(8.01, close).kind).toBe('phrase');
    expect(snapTime(8.01, { ...close, exclude: new Set(['b']) }).kind).toBe('playhead');
    expect(snapTime(8.013, { ...close, enabled: false }).time).toBe(8.013);
    const framesOnly = { ...sources, toCues: false, toBookmarks: false, playhead: 40 };
    expect(snapTime(1.013, framesOnly).time).toBeCloseTo(1.0, 9);
  });
});

describe('phrase drags', () => {
  const drag = (extra: Partial<PhraseDrag> = {}): PhraseDrag => ({
    type: 'move',
    lead: { id: 'a', startTime: 1, endTime: 2, trackId: 0, roleId: 'r' },
    others: [],
    startX: 100,
    startScroll: 0,
    verticalAllowed: true,
    totalDuration: 60,
    ...extra,
  });
  const pointer = { x: 100, scroll: 0, trackId: 0, shift: false, alt: false };
  const far = { ...sources, playhead: 40, phrases: [], bookmarks: [] };

  it('moves by the pointer and the scroll, snapped, clamped, onto the track under it', () => {
    const moved = evaluateDrag(drag(), { ...pointer, x: 300, scroll: 40, trackId: 1 }, far);
    expect(moved.positions.get('a')).toEqual({ startTime: 2.2, endTime: 3.2, trackId: 1 });
    const early = evaluateDrag(drag(), { ...pointer, x: -900 }, far);
    expect(early.positions.get('a')?.startTime).toBe(0);
    const toPlayhead = evaluateDrag(drag(), { ...pointer, x: 100 + 4 * 200 - 8 }, sources);
    expect(toPlayhead.snap.kind).toBe('playhead');
    expect(toPlayhead.positions.get('a')?.startTime).toBe(5);
    const free = evaluateDrag(drag(), { ...pointer, x: 100 + 4 * 200 - 8, alt: true }, sources);
    expect(free.positions.get('a')?.startTime).toBeCloseTo(4.96, 9);
  });

  it('returns to the start with Shift within 40 px, and keeps tracks of a two-track selection', () => {
    const back = evaluateDrag(drag(), { ...pointer, x: 135, trackId: 1, shift: true }, far);
    expect(back.snap.kind).toBe('origin');
    expect(back.positions.get('a')).toEqual({ startTime: 1, endTime: 2, trackId: 1 });
    const multi = drag({
      verticalAllowed: false,
      others: [{ id: 'b', startTime: 59, endTime: 59.5, trackId: 1, roleId: 'r' }],
    });
    const moved = evaluateDrag(multi, { ...pointer, x: 300, trackId: 3 }, far);
    expect(moved.positions.get('a')).toEqual({ startTime: 2, endTime: 3, trackId: 0 });
    expect(moved.positions.get('b')).toEqual({ startTime: 59.5, endTime: 60, trackId: 1 });
  });

  it('resizes each edge no closer than 0.05 s to the other', () => {
    const left = evaluateDrag(drag({ type: 'resize-left' }), { ...pointer, x: 900 }, far);
    expect(left.positions.get('a')?.startTime).toBeCloseTo(1.95, 9);
    const right = evaluateDrag(drag({ type: 'resize-right' }), { ...pointer, x: 190 }, far);
    expect(right.positions.get('a')).toEqual({ startTime: 1, endTime: 2.44, trackId: 0 });
  });
});

describe('automatic scrolling and the marquee', () => {
  it.each([
    [500, 1000, 0],
    [96, 1000, 0],
    [0, 1000, -2400],
    [1000 - 48, 1000, 90 + 2310 * 0.25],
    [-200, 1000, -4500],
  ])('pointer at %d of %d scrolls at %d px/s', (x, width, speed) => {
    expect(autoScrollSpeed(x, width)).toBeCloseTo(speed, 6);
  });

  it('selects the phrases the rectangle meets, with a pixel of tolerance in time', () => {
    const phrase = (id: string, startTime: number, endTime: number, trackId: number) =>
      ({ id, startTime, endTime, trackId }) as Phrase;
    const list = [phrase('a', 1, 2, 0), phrase('b', 2.004, 3, 0), phrase('c', 1, 2, 1)];
    const top = (p: Phrase) => p.trackId * 56;
    const rect = { start: 0.5, end: 2, top: 10, bottom: 40 };
    expect(marqueePhrases(list, rect, 200, top, 51)).toEqual(['a', 'b']);
    expect(marqueePhrases(list, { ...rect, bottom: 70 }, 1000, top, 51)).toEqual(['a', 'c']);
  });
});
