import { describe, expect, it } from 'vitest';
import type { Phrase, Segment } from '$lib/document/types';
import {
  editedSegments,
  inlineFields,
  joinedField,
  pastedText,
  splitField,
  type InlineField,
} from './inline-text';
import { piece } from './pieces';

const bold: Segment = {
  text: 'Bon',
  startTime: 1,
  endTime: 2,
  runs: [{ start: 0, end: 3, bold: true }],
};
const plain: Segment = { text: 'jour', startTime: 2, endTime: 3 };
const fields = inlineFields([bold, plain]);
const phrase = { startTime: 1, endTime: 3 } as Phrase;

/** The field's pieces as typed: texts with their styles. */
const typed = (field: InlineField, ...pieces: [string, ('bold' | 'italic')?][]) => ({
  ...field,
  pieces: pieces.map(([text, style]) => piece(text, style ? { [style]: true } : {})),
});

describe('text typed on the band', () => {
  it('keeps unchanged segments, drops emptied ones, and leaves one empty segment at worst', () => {
    expect(editedSegments(fields, phrase)).toEqual([bold, plain]);
    expect(editedSegments([typed(fields[0], ['B', 'bold']), typed(fields[1])], phrase)).toEqual([
      { text: 'B', startTime: 1, endTime: 2, runs: [{ start: 0, end: 1, bold: true }] },
    ]);
    expect(editedSegments([typed(fields[0]), typed(fields[1], [''])], phrase)).toEqual([
      { text: '', startTime: 1, endTime: 3 },
    ]);
  });

  it('keeps the styles on the characters that carry them, wherever the typing went', () => {
    // "x" typed before the bold word: the bold stays on "Bon", not on "xBo".
    const edited = typed(fields[0], ['x'], ['Bon', 'bold'], ['!', 'italic']);
    expect(editedSegments([edited], phrase)).toEqual([
      {
        text: 'xBon!',
        startTime: 1,
        endTime: 2,
        runs: [
          { start: 1, end: 4, bold: true },
          { start: 4, end: 5, italic: true },
        ],
      },
    ]);
  });

  it('joins two fields with their styles over both spans', () => {
    const [joined] = joinedField(fields, 0);
    expect(editedSegments([joined], phrase)).toEqual([
      { text: 'Bonjour', startTime: 1, endTime: 3, runs: [{ start: 0, end: 3, bold: true }] },
    ]);
    expect(joinedField(fields, 1)).toEqual(fields);
  });

  it.each([
    // offset, share of the span, expected cut time, or null when nothing is cut
    { offset: 2, share: 0.5, time: 2.5 },
    { offset: 1, share: 0.01, time: 2.05 },
    { offset: 3, share: 0.99, time: 2.95 },
    { offset: 1, share: NaN, time: 2.25 },
    { offset: 0, share: 0, time: null },
    { offset: 4, share: 1, time: null },
  ])('cuts a field at character $offset, $share of its span', ({ offset, share, time }) => {
    const cut = splitField(fields, 1, offset, share);
    if (time === null) return expect(cut).toBeNull();
    expect(editedSegments(cut!, phrase)).toEqual([
      bold,
      { text: 'jour'.slice(0, offset), startTime: 2, endTime: time },
      { text: 'jour'.slice(offset), startTime: time, endTime: 3 },
    ]);
  });

  it('cuts the styles with the text and refuses a field too short for two segments', () => {
    const cut = splitField(fields, 0, 1, 0.4)!;
    expect(editedSegments(cut, phrase).slice(0, 2)).toEqual([
      { text: 'B', startTime: 1, endTime: 1.4, runs: [{ start: 0, end: 1, bold: true }] },
      { text: 'on', startTime: 1.4, endTime: 2, runs: [{ start: 0, end: 2, bold: true }] },
    ]);
    const short = inlineFields([{ text: 'ab', startTime: 1, endTime: 1.08 }]);
    expect(splitField(short, 0, 1, 0.5)).toBeNull();
  });

  it('pastes on one line', () => {
    expect(pastedText('Bon \n\r\n  jour\ttoi')).toBe('Bon jour\ttoi');
  });
});
