import { describe, expect, it } from 'vitest';
import type { Segment } from '$lib/document';
import { rangeStyled, stylesAtCaret, withRangeStyle } from './segments';

const plain: Segment = { text: 'Bonjour toi', startTime: 1, endTime: 3 };

describe('styling part of a segment', () => {
  it('sets a style over the chosen characters and keeps the times', () => {
    const bold = withRangeStyle(plain, 0, 7, 'isBold', true);
    expect(bold).toEqual({ ...plain, runs: [{ start: 0, end: 7, bold: true }] });
    const both = withRangeStyle(bold, 3, 11, 'isItalic', true);
    expect(both.runs).toEqual([
      { start: 0, end: 3, bold: true },
      { start: 3, end: 7, bold: true, italic: true },
      { start: 7, end: 11, italic: true },
    ]);
    expect([rangeStyled(both, 3, 7, 'isBold'), rangeStyled(both, 3, 8, 'isBold')]).toEqual([
      true,
      false,
    ]);
  });

  it('takes a style off the middle of a run, and off a whole-segment flag', () => {
    const bold = withRangeStyle(plain, 0, 11, 'isBold', true);
    expect(withRangeStyle(bold, 3, 5, 'isBold', false).runs).toEqual([
      { start: 0, end: 3, bold: true },
      { start: 5, end: 11, bold: true },
    ]);
    const flagged: Segment = { ...plain, underline: true };
    const cut = withRangeStyle(flagged, 0, 8, 'hasUnderline', false);
    expect(cut).toEqual({ ...plain, runs: [{ start: 8, end: 11, underline: true }] });
    expect(withRangeStyle(bold, 0, 11, 'isBold', false)).toEqual(plain);
  });

  it.each([
    [0, true],
    [2, true],
    [3, true],
    [4, false],
    [11, false],
  ])('the caret at %d stands in bold: %s', (offset, bold) => {
    const styled = withRangeStyle(plain, 0, 3, 'isBold', true);
    expect(stylesAtCaret(styled, offset).isBold).toBe(bold);
  });
});
