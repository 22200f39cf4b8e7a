import { describe, expect, it } from 'vitest';
import {
  clampPanelPosition,
  findMatches,
  indexAfterReplace,
  initialPanelPosition,
  matchStatus,
  stepMatchIndex,
} from './find-replace';
import { band, editorOver } from './test-band';

const project = () =>
  band({
    phrases: [
      { id: 'late', span: [8, 9], text: 'le lendemain' },
      {
        id: 'early',
        span: [1, 3],
        segments: [
          ['aaaa', 1, 2],
          ['Le loup', 2, 3],
        ],
      },
    ],
  });

describe('find and replace', () => {
  it.each([
    [
      'aa',
      [
        ['early', 0, 0],
        ['early', 0, 2],
      ],
    ],
    [
      'LE',
      [
        ['early', 1, 0],
        ['late', 0, 0],
        ['late', 0, 3],
      ],
    ],
    ['', []],
    ['zz', []],
  ])('finds %j case-insensitively, in band order, without overlaps', (search, expected) => {
    const found = findMatches(project().phrases, search).map((m) => [
      m.phraseId,
      m.segmentIndex,
      m.offset,
    ]);
    expect(found).toEqual(expected);
  });

  it('replaces one occurrence with the styles of its piece and moves past the inserted text', () => {
    const doc = band({
      phrases: [{ id: 'p', span: [0, 2], segments: [['le le le', 0, 2]] }],
      change: (p) => ({
        ...p,
        phrases: p.phrases.map((ph) => ({
          ...ph,
          segments: [{ ...ph.segments[0], runs: [{ start: 3, end: 5, bold: true }] }],
        })),
      }),
    });
    const { editor, track } = editorOver(doc);
    const before = findMatches(editor.project!.phrases, 'le');
    expect(before).toHaveLength(3);
    expect(editor.replacePhraseOccurrence({ ...before[1], length: 2 }, 'Les')).toBe(true);
    const phrase = editor.project!.phrases[0];
    expect(phrase.text).toBe('le Les le');
    expect(phrase.segments[0].runs).toEqual([{ start: 3, end: 6, bold: true }]);
    expect(editor.history.timeline.at(-1)?.label).toBe('Réplique modifiée');
    expect(track).toHaveBeenCalledWith('editor.replace_used', { mode: 'one' });

    const after = findMatches(editor.project!.phrases, 'le');
    // "Les" matches again at 3: the index goes on to the occurrence at 7.
    expect(after.map((m) => m.offset)).toEqual([0, 3, 7]);
    expect(indexAfterReplace(after, 1, before[1], 3)).toBe(2);
    // The last one replaced wraps to the first.
    expect(indexAfterReplace(after, 2, { ...before[2], offset: 7 }, 3)).toBe(0);
  });

  it('replaces everything in one entry, and nothing is recorded without an occurrence', () => {
    const { editor, track } = editorOver(project());
    const entries = editor.history.timeline.length;
    expect(editor.replaceAllPhrasesText('zz', 'y')).toBe(0);
    expect(editor.history.timeline.length).toBe(entries);
    expect(editor.replaceAllPhrasesText('aa', 'b')).toBe(2);
    expect(editor.project!.phrases.find((p) => p.id === 'early')!.text).toBe('bbLe loup');
    expect(editor.history.timeline.at(-1)?.label).toBe('Texte remplacé');
    expect(track).toHaveBeenCalledWith('editor.replace_used', { mode: 'all', count: 2 });
  });

  it.each([
    [0, 0, null, 'Aucune correspondance'],
    [1, 4, null, '2 / 4 correspondances'],
    [0, 0, 3, '3 remplacement(s) effectué(s)'],
  ])('status for index %i of %i', (index, count, replaced, text) => {
    expect(matchStatus(index, count, replaced)).toBe(text);
  });

  it('steps through the matches, wrapping', () => {
    expect([stepMatchIndex(2, 3, 1), stepMatchIndex(0, 3, -1), stepMatchIndex(0, 0, 1)]).toEqual([
      0, 2, 0,
    ]);
  });

  it('keeps the panel inside the window', () => {
    const window = { width: 1280, height: 720 };
    expect(initialPanelPosition(window)).toEqual({ x: 928, y: 96 });
    expect(clampPanelPosition({ x: 2000, y: -50 }, window)).toEqual({ x: 928, y: 12 });
    expect(clampPanelPosition({ x: 0, y: 700 }, window, 200)).toEqual({ x: 12, y: 508 });
  });
});
