import { describe, expect, it } from 'vitest';
import type { Segment, TextRun } from '$lib/document';
import {
  commitPieces,
  phrasePieces,
  piece,
  rangeHasStyle,
  segmentPieces,
  stylesAt,
  toggledWholeText,
  withRangeStyle,
  type Piece,
} from './pieces';

const seg = (text: string, startTime: number, endTime: number, runs?: TextRun[]): Segment =>
  runs ? { text, startTime, endTime, runs } : { text, startTime, endTime };
const b = (text: string) => piece(text, { bold: true });
const i = (text: string) => piece(text, { italic: true });
const p = (text: string) => piece(text);
/** The segments as [text, start, end, runs?], times to the microsecond. */
const sketch = (segments: Segment[]) =>
  segments.map((s) => {
    const times = [s.startTime, s.endTime].map((t) => Math.round(t * 1e6) / 1e6);
    return s.runs ? [s.text, ...times, s.runs] : [s.text, ...times];
  });
const time = { fps: 25, offset: 3600, totalDuration: 60 };

describe('the pieces of a phrase', () => {
  it.each<[string, Segment[], Piece[]]>([
    ['an unstyled segment', [seg('Bonjour', 0, 1)], [p('Bonjour')]],
    [
      'a segment cut where its styles change',
      [seg('Bonjour', 0, 1, [{ start: 0, end: 3, bold: true }])],
      [b('Bon'), p('jour')],
    ],
    [
      'overlapping runs resolved to their union',
      [
        seg('Bonjour', 0, 1, [
          { start: 0, end: 5, bold: true },
          { start: 3, end: 7, italic: true },
        ]),
      ],
      [b('Bon'), piece('jo', { bold: true, italic: true }), i('ur')],
    ],
    [
      "an older document's whole-segment flag",
      [{ text: 'toi', startTime: 0, endTime: 1, underline: true }],
      [piece('toi', { underline: true })],
    ],
    ['an empty segment', [seg('', 0, 1)], [p('')]],
    [
      'two segments of the same style stay two pieces',
      [seg('Bon', 0, 1), seg('jour', 1, 2)],
      [p('Bon'), p('jour')],
    ],
  ])('%s', (_, segments, pieces) => {
    expect(phrasePieces(segments)).toEqual(pieces);
  });

  it('sets and takes off a style on characters across pieces, keeping the others', () => {
    const pieces = [p('Bonjour '), i('toi')];
    const styled = withRangeStyle(pieces, 3, 9, 'bold', true);
    expect(styled).toEqual([
      p('Bon'),
      b('jour '),
      piece('t', { bold: true, italic: true }),
      i('oi'),
    ]);
    expect([rangeHasStyle(styled, 3, 9, 'bold'), rangeHasStyle(styled, 2, 9, 'bold')]).toEqual([
      true,
      false,
    ]);
    expect(withRangeStyle(styled, 0, 11, 'bold', false).map((x) => x.bold)).toEqual([
      false,
      false,
      false,
      false,
    ]);
  });

  it.each<[string, Piece[], boolean[]]>([
    ['some pieces bold: all become bold', [b('Bon'), p('jour')], [true, true]],
    ['every piece bold: none stays bold', [b('Bon'), b('jour')], [false, false]],
    ['an empty piece does not count', [b('Bonjour'), p('')], [false, false]],
  ])('toggles the whole text: %s', (_, pieces, bold) => {
    expect(toggledWholeText(pieces, 'bold').map((x) => x.bold)).toEqual(bold);
  });

  it.each<[number, boolean]>([
    [0, true],
    [3, true],
    [4, false],
    [7, false],
  ])('the caret at %d stands in bold: %s', (offset, bold) => {
    expect(stylesAt([b('Bon'), p('jour')], offset).bold).toBe(bold);
  });
});

describe('the commit of edited pieces', () => {
  const three = [seg('Un ', 1, 1.5), seg('deux ', 1.6, 2.4), seg('trois', 2.4, 3)];
  const styledToi = [seg('Bonjour', 1, 2), seg('toi', 2.2, 3, [{ start: 0, end: 3, bold: true }])];

  it.each<[string, Piece[], number, number, Segment[], (string | number | TextRun[])[][]]>([
    [
      'a style change keeps every segment and cuts the styles per segment',
      [p('Un de'), b('ux tr'), p('ois')],
      1,
      3,
      three,
      [
        ['Un ', 1, 1.5],
        ['deux ', 1.6, 2.4, [{ start: 2, end: 5, bold: true }]],
        ['trois', 2.4, 3, [{ start: 0, end: 2, bold: true }]],
      ],
    ],
    [
      'an entry moved earlier keeps every segment (the phrase starts with a pause)',
      [p('Un deux trois')],
      0.5,
      3,
      three,
      [
        ['Un ', 1, 1.5],
        ['deux ', 1.6, 2.4],
        ['trois', 2.4, 3],
      ],
    ],
    [
      'a segment a hair outside the span still counts as inside',
      [p('Un deux trois')],
      1.0000005,
      3,
      three,
      [
        ['Un ', 1, 1.5],
        ['deux ', 1.6, 2.4],
        ['trois', 2.4, 3],
      ],
    ],
    [
      'an entry moved past the first segment spreads the text by its characters',
      [p('Un '), p('deux '), p('trois')],
      1.7,
      3,
      three,
      [
        ['Un ', 1.7, 2],
        ['deux ', 2, 2.5],
        ['trois', 2.5, 3],
      ],
    ],
    [
      'one piece typed in among single-style segments keeps every time',
      [p('Un '), p('quatre '), p('trois')],
      1,
      3,
      three,
      [
        ['Un ', 1, 1.5],
        ['quatre ', 1.6, 2.4],
        ['trois', 2.4, 3],
      ],
    ],
    [
      'a typed bold segment keeps its times and its style over its new length',
      [p('Bonjour'), b('va')],
      1,
      3,
      styledToi,
      [
        ['Bonjour', 1, 2],
        ['va', 2.2, 3, [{ start: 0, end: 2, bold: true }]],
      ],
    ],
    [
      'two pieces typed in share the span out',
      [p('Deux '), p('deux '), p('troi')],
      1,
      3.8,
      three,
      [
        ['Deux ', 1, 2],
        ['deux ', 2, 3],
        ['troi', 3, 3.8],
      ],
    ],
    [
      'a segment that held two styles keeps no times: the span is shared out by pieces',
      [b('a'), p('b'), p('')],
      0,
      2,
      [seg('ab', 0, 1.5, [{ start: 0, end: 1, bold: true }]), seg('b', 1.5, 2)],
      [
        ['a', 0, 1, [{ start: 0, end: 1, bold: true }]],
        ['b', 1, 2],
      ],
    ],
    [
      'an emptied piece leaves the others sharing the span',
      [p('Un '), p(''), p('trois')],
      1,
      2.6,
      three,
      [
        ['Un ', 1, 1.6],
        ['trois', 1.6, 2.6],
      ],
    ],
    ['all text removed leaves one empty segment over the span', [p('')], 1, 3, three, [['', 1, 3]]],
  ])('%s', (_, pieces, entry, exit, previous, expected) => {
    const fields = commitPieces(pieces, entry, exit, previous, time);
    expect(sketch(fields.segments)).toEqual(expected);
    expect(fields.segments.at(-1)!.endTime).toBe(exit);
    expect(fields.text).toBe(pieces.map((x) => x.text).join(''));
  });

  it('ends the last segment exactly at the exit however the shares round', () => {
    const fields = commitPieces([p('a'), p('b'), p('c')], 0.1, 0.7, [seg('x', 0, 1)], time);
    expect(fields.segments.map((s) => s.endTime)).toEqual([
      expect.closeTo(0.3, 9),
      expect.closeTo(0.5, 9),
      0.7,
    ]);
    expect(fields.segments.map((s) => s.startTime).slice(1)).toEqual(
      fields.segments.map((s) => s.endTime).slice(0, -1),
    );
  });

  it('gives the phrase its times, timecodes with the start offset, text and formatting', () => {
    expect(commitPieces([p('Bonjour '), i('toi')], 1, 2.48, [seg('x', 1, 2)], time)).toEqual({
      text: 'Bonjour toi',
      startTime: 1,
      endTime: 2.48,
      startTC: '01:00:01:00',
      endTC: '01:00:02:12',
      segments: expect.any(Array),
      formatting: { isBold: false, isItalic: true, hasUnderline: false },
    });
  });
});

describe('a segment split into pieces and back', () => {
  it('commits unchanged pieces to the very segments they came from', () => {
    const previous = [
      seg('Bonjour ', 1, 2, [{ start: 0, end: 3, bold: true, italic: true }]),
      seg('toi', 2.5, 3, [{ start: 1, end: 3, underline: true }]),
    ];
    const fields = commitPieces(phrasePieces(previous), 1, 3, previous, { ...time, offset: 0 });
    expect(fields.segments).toEqual(previous);
    expect(segmentPieces(previous[1])).toEqual([p('t'), piece('oi', { underline: true })]);
  });
});
