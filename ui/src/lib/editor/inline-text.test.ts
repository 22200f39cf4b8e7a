import { describe, expect, it } from 'vitest';
import type { Phrase } from '$lib/document/types';
import { editedSegments, joinedField, pastedText, type InlineField } from './inline-text';

const bold = { text: 'Bon', startTime: 1, endTime: 2, runs: [{ start: 0, end: 3, bold: true }] };
const plain = { text: 'jour', startTime: 2, endTime: 3 };
const fields: InlineField[] = [
  { ...bold, source: bold },
  { ...plain, source: plain },
];
const phrase = { startTime: 1, endTime: 3 } as Phrase;

describe('text typed on the band', () => {
  it('keeps unchanged segments, drops emptied ones, and leaves one empty segment at worst', () => {
    expect(editedSegments(fields, phrase)).toEqual([bold, plain]);
    expect(
      editedSegments(
        [
          { ...fields[0], text: 'B' },
          { ...fields[1], text: '' },
        ],
        phrase,
      ),
    ).toEqual([{ text: 'B', startTime: 1, endTime: 2, runs: [{ start: 0, end: 1, bold: true }] }]);
    expect(
      editedSegments(
        fields.map((f) => ({ ...f, text: '' })),
        phrase,
      ),
    ).toEqual([{ text: '', startTime: 1, endTime: 3 }]);
  });

  it('joins two fields with their styles over both spans', () => {
    const [joined] = joinedField(fields, 0);
    expect(editedSegments([joined], phrase)).toEqual([
      { text: 'Bonjour', startTime: 1, endTime: 3, runs: [{ start: 0, end: 3, bold: true }] },
    ]);
    expect(joinedField(fields, 1)).toEqual(fields);
  });

  it('pastes on one line', () => {
    expect(pastedText('Bon \n\r\n  jour\ttoi')).toBe('Bon jour\ttoi');
  });
});
