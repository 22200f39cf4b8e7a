import { describe, expect, it } from 'vitest';
import { LABEL_SIZE, placeLabel, RECORDING_WINDOW, SMALL_LABEL_SIZE, stripSpan } from './strip';

/** 7 px a character at 14 px, 5.5 px at 11 px. */
const measure = (text: string, size: number) => text.length * size * 0.5;
const TEXT = 'Bonjour, qui êtes-vous ?'; // 24 characters: 168 px, 132 px small

describe('the span the dubbing strip shows', () => {
  const rolls = { preRoll: 2, postRoll: 2 };
  it.each([
    { what: 'the current phrase with its rolls', take: null, time: 9, span: [8, 14] },
    {
      what: 'a short take from its start to its stop',
      take: { from: 8, stopAt: 14 },
      time: 12,
      span: [8, 14],
    },
    {
      what: 'a take without a stop yet, 2 s past the picture',
      take: { from: 8, stopAt: null },
      time: 13,
      span: [8, 15],
    },
    {
      what: 'a long take at its start',
      take: { from: 8, stopAt: 60 },
      time: 9,
      span: [8, 8 + RECORDING_WINDOW],
    },
    {
      what: 'a long take scrolling with the picture',
      take: { from: 8, stopAt: 60 },
      time: 30,
      span: [27.5, 37.5],
    },
  ])('$what', ({ take, time, span }) => {
    const current = { startTime: 10, endTime: 12 };
    expect(stripSpan({ ...rolls, time, current, take })).toEqual(span);
  });

  it('shows the picture from 2 s before to 6 s after without a phrase', () => {
    expect(stripSpan({ ...rolls, time: 5, current: null, take: null })).toEqual([3, 11]);
  });
});

describe("where a phrase's text is written", () => {
  it.each([
    {
      what: 'a text that fits in its box stays at its size',
      left: 100,
      next: 400,
      lines: [TEXT],
      size: LABEL_SIZE,
      maxWidth: null,
    },
    {
      what: 'a text longer than its box runs on into the free space after it',
      left: 100,
      next: 290,
      lines: [TEXT],
      size: LABEL_SIZE,
      maxWidth: null,
    },
    {
      what: 'a text a little longer than the free space is narrowed to it',
      left: 100,
      next: 240,
      lines: [TEXT],
      size: LABEL_SIZE,
      maxWidth: 132,
    },
    {
      what: 'a text much longer goes on two small lines',
      left: 100,
      next: 180,
      lines: ['Bonjour, qui', 'êtes-vous ?'],
      size: SMALL_LABEL_SIZE,
      maxWidth: 72,
    },
    {
      what: 'a box begun before the strip writes from the strip start',
      left: -50,
      next: null,
      lines: [TEXT],
      size: LABEL_SIZE,
      maxWidth: null,
    },
  ])('$what', ({ left, next, lines, size, maxWidth }) => {
    const place = placeLabel(TEXT, measure, left, next, 600);
    expect(place).toEqual({ x: Math.max(left, 0) + 4, size, lines, maxWidth });
  });

  it('writes nothing without room or without text, and never past the strip', () => {
    expect(placeLabel(TEXT, measure, 100, 110, 600)).toBeNull();
    expect(placeLabel('', measure, 100, 400, 600)).toBeNull();
    expect(placeLabel(TEXT, measure, 500, null, 600)?.maxWidth).toBe(92);
  });
});
