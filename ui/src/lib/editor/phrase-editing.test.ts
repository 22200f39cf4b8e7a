import { describe, expect, it } from 'vitest';
import type { TextRun } from '$lib/document';
import { normaliseRuns } from './segments';
import { band, editorOver, round, segmentSpans, spans, type BandSketch } from './test-band';
import { MIN_DURATION } from './time';

const THREE_SEGMENTS: BandSketch = {
  phrases: [
    {
      id: 'x',
      span: [1, 4],
      segments: [
        ['a', 1, 2],
        ['b', 2, 3.2],
        ['c', 3.2, 4],
      ],
    },
  ],
};

describe('creating phrases at the end of the band', () => {
  // A phrase created where less than the minimum is left would be shorter than any other rule
  // allows: it is moved back so that it keeps at least the minimum length.
  it.each([
    ['at the playhead', (e: Editor) => e.addPhraseAtPlayhead(), 59.98],
    ['at a time', (e: Editor) => e.addPhraseAtTime(60), 60],
    ['as a sign', (e: Editor) => e.addSignPhraseAtPlayhead('rire'), 59.99],
  ])('%s', (_case, add, playhead) => {
    const { editor } = editorOver(band(), { playhead: () => playhead });
    const phrase = add(editor)!;
    expect(round(phrase.endTime)).toBe(60);
    expect(round(phrase.endTime - phrase.startTime)).toBeGreaterThanOrEqual(MIN_DURATION);
    expect(round(phrase.segments[0].endTime - phrase.segments[0].startTime)).toBe(
      round(phrase.endTime - phrase.startTime),
    );
  });

  it('a copy needs the minimum left after its phrase', () => {
    const { editor } = editorOver(band({ phrases: [{ id: 'x', span: [58, 59.97] }] }));
    expect(editor.duplicatePhrase('x')).toBeNull();
    expect(editor.history.canUndo).toBe(false);
  });

  it('a band shorter than the minimum takes no phrase', () => {
    const { editor } = editorOver(band({ duration: 0.04, change: shortBand(0.04) }));
    expect(editor.addPhraseAtTime(0)).toBeNull();
  });
});

type Editor = ReturnType<typeof editorOver>['editor'];

function shortBand(seconds: number): BandSketch['change'] {
  return (p) => ({ ...p, timeline: { ...p.timeline, totalDuration: seconds } });
}

describe('new phrases', () => {
  it('take the bound role of the active track, else the active role, and are opened for text', () => {
    const project = band({
      change: (p) => ({
        ...p,
        timeline: {
          ...p.timeline,
          activeTrackId: 1,
          activeRoleId: 'a',
          tracks: p.timeline.tracks.map((t) => (t.id === 1 ? { ...t, roleId: 'b' } : t)),
        },
      }),
    });
    const { editor, track } = editorOver(project, { playhead: () => 12.345 });
    const phrase = editor.addPhraseAtPlayhead()!;
    expect([phrase.trackId, phrase.roleId, phrase.startTime, phrase.endTime]).toEqual([
      1,
      'b',
      12.32,
      14.32,
    ]);
    expect([editor.selectedPhraseId, editor.editingPhraseId]).toEqual([phrase.id, phrase.id]);
    expect(track).toHaveBeenCalledWith('editor.cue_created', { durationSeconds: 2 });
  });

  it('raise the role prompt in a project without roles', () => {
    const { editor } = editorOver(band({ roles: [] }));
    expect(editor.addPhraseAtPlayhead()).toBeNull();
    expect(editor.rolePromptOpen).toBe(true);
  });

  it('are refused in preview mode', () => {
    const { editor, session } = editorOver(band());
    session.editorMode = 'preview';
    expect(editor.addPhraseAtPlayhead()).toBeNull();
  });

  it('a sign phrase reads "(code)" and lasts the preferred sign duration', () => {
    const { editor } = editorOver(band(), {
      playhead: () => 2,
      preferences: () => ({
        undoHistorySize: 50,
        defaultSignDurationSec: 9,
        preRollSec: 2,
        postRollSec: 2,
      }),
    });
    const phrase = editor.addSignPhraseAtPlayhead(' rire ')!;
    expect([phrase.text, phrase.endTime - phrase.startTime]).toEqual(['(rire)', 5]);
    expect(editor.addSignPhraseAtPlayhead('  ')).toBeNull();
  });
});

describe('a sign placed over a line', () => {
  // A sign drawn over a line's text makes both unreadable ("(BF)hut !"): it takes the nearest
  // track where it covers nothing, a new one when every track is taken there, its own track
  // when it covers nothing or when all eight are taken.
  const line = (id: string, track: number) => ({ id, span: [1, 3] as [number, number], track });
  it.each([
    ['nothing under it: its own track', 2, [], 0, 2],
    ['a line under it: the track below', 2, [line('x', 0)], 1, 2],
    ['lines on both tracks: a third track', 2, [line('x', 0), line('y', 1)], 2, 3],
    ['the second track active and taken: the free one above', 2, [line('y', 1)], 0, 2, 1],
    [
      'eight tracks all taken: its own track',
      8,
      Array.from({ length: 8 }, (_, i) => line(`l${i}`, i)),
      0,
      8,
    ],
  ])('%s', (_case, trackCount, phrases, track, tracks, active = 0) => {
    const { editor } = editorOver(
      band({
        tracks: trackCount,
        phrases,
        change: (p) => ({ ...p, timeline: { ...p.timeline, activeTrackId: active } }),
      }),
      { playhead: () => 2 },
    );
    const sign = editor.addSignPhraseAtPlayhead('BF')!;
    expect([sign.text, sign.trackId, editor.project!.timeline.tracks.length]).toEqual([
      '(BF)',
      track,
      tracks,
    ]);
    expect(editor.project!.phrases.find((p) => p.id === sign.id)?.trackId).toBe(track);
    // One step back removes the sign and the track made for it.
    editor.undo();
    expect(editor.project!.timeline.tracks.length).toBe(trackCount);
  });
});

describe('re-timing segments', () => {
  it.each([
    [
      'end to 3.5: only the last segment shrinks',
      3.5,
      [
        ['a', 1, 2],
        ['b', 2, 3.2],
        ['c', 3.2, 3.5],
      ],
    ],
    [
      'end to 3.1: the middle one gives way',
      3.1,
      [
        ['a', 1, 2],
        ['b', 2, 3.05],
        ['c', 3.05, 3.1],
      ],
    ],
    [
      'end to 1.12: below three minimums, all scale',
      1.12,
      [
        ['a', 1, 1.04],
        ['b', 1.04, 1.088],
        ['c', 1.088, 1.12],
      ],
    ],
  ])('%s', (_case, end, expected) => {
    const { editor } = editorOver(band(THREE_SEGMENTS));
    editor.resizePhraseEnd('x', (end as number) - 4);
    expect(segmentSpans(editor.project!.phrases[0])).toEqual(expected);
  });

  it('resizing the start never passes the end less the minimum', () => {
    const { editor } = editorOver(band(THREE_SEGMENTS));
    editor.resizePhraseStart('x', 10);
    expect(spans(editor.project).x).toEqual([3.95, 4]);
  });
});

describe('moving phrases', () => {
  it.each([
    ['is reduced at the start of the band', 0.3, -1, [0, 1]],
    ['is reduced at its end', 59, 5, [59, 60]],
  ])('a move %s', (_case, start, delta, expected) => {
    const { editor } = editorOver(band({ phrases: [{ id: 'x', span: [start, start + 1] }] }));
    editor.movePhrase('x', delta);
    expect(spans(editor.project).x).toEqual(expected);
  });

  it('a move clamped to nothing records nothing', () => {
    const { editor } = editorOver(band({ phrases: [{ id: 'x', span: [0, 1] }] }));
    expect(editor.movePhrase('x', -1)).toBe(false);
    expect(editor.history.canUndo).toBe(false);
  });

  it('a selection moves as one, kept inside the band by its earliest item', () => {
    const project = band({
      phrases: [
        { id: 'x', span: [0.2, 1] },
        { id: 'y', span: [5, 6] },
      ],
      change: (p) => ({
        ...p,
        bookmarks: [{ id: 'm', timecode: 3, timecodeString: '', label: '', source: 'manual' }],
      }),
    });
    const { editor } = editorOver(project);
    editor.nudgeSelection(-1, { phraseIds: ['x', 'y'], loopIds: [], bookmarkIds: ['m'] });
    expect(spans(editor.project)).toEqual({ x: [0, 0.8], y: [4.8, 5.8] });
    expect(round(editor.project!.bookmarks[0].timecode)).toBe(2.8);
  });
});

describe('merging phrases', () => {
  it.each([
    [
      'a short pause gets a trailing space',
      2.02,
      [
        ['Bonjour ', 1, 2],
        ['toi', 2.02, 3],
      ],
    ],
    [
      'a real pause gets a space segment',
      2.5,
      [
        ['Bonjour', 1, 2],
        [' ', 2, 2.5],
        ['toi', 2.5, 3],
      ],
    ],
  ])('%s', (_case, secondStart, expected) => {
    const { editor } = editorOver(
      band({
        phrases: [
          { id: 'x', span: [1, 2], text: 'Bonjour' },
          { id: 'y', span: [secondStart as number, 3], text: 'toi' },
        ],
      }),
    );
    expect(editor.mergePhrases(['y', 'x'])).toEqual({ ok: true, phraseId: 'x' });
    const merged = editor.project!.phrases;
    expect(merged.length).toBe(1);
    expect(merged[0].text).toBe('Bonjour toi');
    expect(segmentSpans(merged[0])).toEqual(expected);
    expect(editor.selectedPhraseId).toBe('x');
  });

  it.each([
    ['one phrase', ['x'], 'Sélectionnez au moins deux répliques à fusionner'],
    ['two tracks', ['x', 't'], 'Les répliques doivent être sur la même piste'],
    ['two roles', ['x', 'r'], 'Les répliques doivent avoir le même rôle'],
    [
      'a phrase between',
      ['x', 'y'],
      'Une autre réplique se trouve entre les répliques sélectionnées',
    ],
  ])('refuses %s and changes nothing', (_case, ids, reason) => {
    const { editor } = editorOver(
      band({
        phrases: [
          { id: 'x', span: [1, 2] },
          { id: 'y', span: [8, 9] },
          { id: 'between', span: [4, 5], role: 'a' },
          { id: 't', span: [3, 4], track: 1 },
          { id: 'r', span: [2, 3], role: 'b' },
        ],
      }),
    );
    const before = editor.project;
    expect(editor.mergePhrases(ids)).toEqual({ ok: false, reason });
    expect(editor.project).toBe(before);
  });
});

describe('slicing and splitting', () => {
  it('a slice inside a pause cuts at that pause, whatever the time', () => {
    const sketch: BandSketch = {
      phrases: [
        {
          id: 'x',
          span: [1, 3],
          segments: [
            ['ab', 1, 1.8],
            ['cd', 2.2, 3],
          ],
        },
      ],
    };
    for (const time of [1.8, 2, 2.2]) {
      const { editor } = editorOver(band(sketch));
      expect(editor.slicePhrase('x', time)).toBe(true);
      const [left, right] = editor.project!.phrases;
      expect([left.text, spans(editor.project)[left.id], right.text]).toEqual([
        'ab',
        [1, 1.8],
        'cd',
      ]);
      expect(editor.selectedPhraseId).toBe(left.id);
    }
  });

  it('a slice inside a segment cuts the text where its measured width matches the time', () => {
    const wide = (text: string) => [...text].reduce((w, c) => w + (c === 'W' ? 3 : 1), 0);
    const { editor } = editorOver(band({ phrases: [{ id: 'x', span: [0, 1], text: 'WWab' }] }), {
      measureText: wide,
    });
    editor.slicePhrase('x', 0.75);
    expect(editor.project!.phrases.map((p) => p.text)).toEqual(['WW', 'ab']);
  });

  it('a split keeps the styles with their characters and refuses a part under the minimum', () => {
    const project = band({ phrases: [{ id: 'x', span: [0, 1], text: 'abcd' }] });
    project.phrases[0].segments[0].runs = [{ start: 1, end: 3, bold: true }];
    const { editor } = editorOver(project);
    expect(editor.splitPhrase('x', 0.03, 2)).toBeNull();
    expect(editor.splitPhrase('x', 0.5, 2)).toBe(0);
    const [left, right] = editor.project!.phrases[0].segments;
    expect([left.text, left.runs, right.text, right.runs]).toEqual([
      'ab',
      [{ start: 1, end: 2, bold: true }],
      'cd',
      [{ start: 0, end: 1, bold: true }],
    ]);
  });
});

describe('pauses', () => {
  it.each([
    ['centred when both sides have room', ['left', 1, 2], ['right', 2, 3], [1.96, 2.04]],
    [
      'taken from the right when the left has no room',
      ['left', 1.95, 2],
      ['right', 2, 3],
      [2, 2.08],
    ],
  ])('at 25 fps a pause is %s', (_case, left, right, [leftEnd, rightStart]) => {
    const sketch = {
      phrases: [{ id: 'x', span: [left[1], 3], segments: [left, right] }],
    } as BandSketch;
    const { editor } = editorOver(band(sketch));
    editor.insertSegmentGap('x', 0);
    const [a, b] = editor.project!.phrases[0].segments;
    expect([round(a.endTime), round(b.startTime)]).toEqual([leftEnd, rightStart]);
  });

  it('moving a boundary with a pause moves the pause, each side keeping its minimum', () => {
    const { editor } = editorOver(
      band({
        phrases: [
          {
            id: 'x',
            span: [1, 3],
            segments: [
              ['a', 1, 1.5],
              ['b', 2, 3],
            ],
          },
        ],
      }),
    );
    editor.moveSegmentBoundary('x', 0, -1);
    expect(segmentSpans(editor.project!.phrases[0])).toEqual([
      ['a', 1, 1.05],
      ['b', 1.55, 3],
    ]);
    expect(editor.history.presentLabel).toBe('Pause déplacée');
  });
});

describe('pasting', () => {
  it.each([
    ['from one track, lands on the track asked for', [0, 0, 0], [1, 1, 1]],
    ['from two tracks, keeps their tracks', [0, 1, 0], [0, 1, 0]],
  ])('three phrases copied %s', (_case, from, expected) => {
    const { editor } = editorOver(
      band({
        phrases: [
          { id: 'x', span: [1, 2], track: from[0] },
          { id: 'y', span: [3, 4], track: from[1] },
          { id: 'z', span: [5, 6], track: from[2] },
        ],
      }),
    );
    editor.copyPhrases(['z', 'x', 'y']);
    const ids = editor.pastePhrases(10, 1);
    const pasted = editor.project!.phrases.filter((p) => ids.includes(p.id));
    expect(pasted.map((p) => p.trackId)).toEqual(expected);
    expect(pasted.map((p) => p.startTime)).toEqual([10, 12, 14]);
  });
});

describe('text and styles', () => {
  it('replacing text counts every occurrence, and refuses an empty search', () => {
    const { editor } = editorOver(
      band({ phrases: [{ id: 'x', span: [1, 2], text: 'Oui, oui, OUI' }] }),
    );
    expect(editor.replaceAllPhrasesText('', 'non')).toBe(0);
    expect(editor.replaceAllPhrasesText('oui', 'non')).toBe(3);
    expect(editor.project!.phrases[0].text).toBe('non, non, non');
  });

  it('a style is applied to the whole text unless all of it has it, then removed', () => {
    const project = band({
      phrases: [
        {
          id: 'x',
          span: [0, 1],
          segments: [
            ['ab', 0, 0.5],
            ['cd', 0.5, 1],
          ],
        },
      ],
    });
    project.phrases[0].segments[0].bold = true;
    const { editor } = editorOver(project);
    editor.togglePhraseStyle('x', 'isBold');
    expect(editor.phrasesAllFullyStyled(['x'], 'isBold')).toBe(true);
    editor.togglePhraseStyle('x', 'isBold');
    expect(editor.project!.phrases[0].formatting.isBold).toBe(false);
    expect(editor.project!.phrases[0].segments[0].bold).toBeUndefined();
  });

  it('normalises overlapping style ranges into a partition', () => {
    expect(
      normaliseRuns(
        [
          { start: 4, end: 1, bold: true },
          { start: 2, end: 9, italic: true },
          { start: 6, end: 8, italic: true },
          { start: 7, end: 7, underline: true },
        ],
        6,
      ),
    ).toEqual([
      { start: 1, end: 2, bold: true },
      { start: 2, end: 4, bold: true, italic: true },
      { start: 4, end: 6, italic: true },
    ]);
  });

  it('normalises a partition as it is, and many ranges in time proportional to their count', () => {
    const cases: [string, TextRun[], number, TextRun[]][] = [
      [
        'a partition',
        [
          { start: 0, end: 2, bold: true, italic: false },
          { start: 3, end: 5, italic: true },
        ],
        5,
        [
          { start: 0, end: 2, bold: true },
          { start: 3, end: 5, italic: true },
        ],
      ],
      [
        'equal neighbours',
        [
          { start: 0, end: 2, bold: true },
          { start: 2, end: 4, bold: true },
        ],
        5,
        [{ start: 0, end: 4, bold: true }],
      ],
      [
        'out of order and nested',
        [
          { start: 3, end: 5, underline: true },
          { start: 0, end: 5, bold: true },
        ],
        5,
        [
          { start: 0, end: 3, bold: true },
          { start: 3, end: 5, bold: true, underline: true },
        ],
      ],
    ];
    for (const [name, runs, length, expected] of cases) {
      expect(normaliseRuns(runs, length), name).toEqual(expected);
    }
    const count = 200_000;
    const alternate = Array.from({ length: count }, (_, i) => ({
      start: 2 * i,
      end: 2 * i + 1,
      italic: true,
    }));
    const overlapping = alternate.map((run) => ({ ...run, end: run.end + 1 }));
    for (const [name, runs, pieces] of [
      ['apart', alternate, count],
      ['overlapping', overlapping, 1],
    ] as const) {
      const at = performance.now();
      const normalised = normaliseRuns(runs, 2 * count + 1);
      // Each piece against every range, 200,000 ranges took minutes; sorted once, milliseconds.
      expect(performance.now() - at, name).toBeLessThan(5_000);
      expect(normalised, name).toHaveLength(pieces);
    }
  });
});

describe('roles of phrases', () => {
  it('cycling wraps along the sorted roles; moving to a bound track takes its role', () => {
    const project = band({
      phrases: [{ id: 'x', span: [1, 2], role: 'b' }],
      change: (p) => ({
        ...p,
        timeline: {
          ...p.timeline,
          tracks: p.timeline.tracks.map((t) => (t.id === 1 ? { ...t, roleId: 'a' } : t)),
        },
      }),
    });
    const { editor } = editorOver(project);
    editor.cyclePhraseRole('x', 'next');
    expect(editor.project!.phrases[0].roleId).toBe('a');
    editor.setPhraseRole('x', 'b');
    editor.updatePhrase('x', { trackId: 1 });
    expect(editor.project!.phrases[0].roleId).toBe('a');
  });
});

describe('navigation', () => {
  it('steps through phrases by start and seeks to each; plays with the rolls', () => {
    const seek: number[] = [];
    const played: [number, number][] = [];
    const { editor } = editorOver(
      band({
        phrases: [
          { id: 'late', span: [9, 10] },
          { id: 'early', span: [1, 2] },
        ],
      }),
      {
        playhead: () => 8,
        seek: (t) => seek.push(t),
        play: (from, to) => played.push([from, to]),
      },
    );
    expect(editor.selectNextPhraseInActiveRole()?.id).toBe('late');
    expect(editor.selectNextPhraseInActiveRole()?.id).toBe('early');
    expect(seek).toEqual([9, 1]);
    editor.playCueWithRolls();
    expect(played).toEqual([[0, 4]]);
  });

  it('cycles the focused boundary of the selected phrase', () => {
    const project = band(THREE_SEGMENTS);
    const { editor } = editorOver(project);
    editor.selectPhrase('x');
    editor.selectPrevSegmentBoundary();
    expect(editor.selectedSegmentBoundary).toEqual({ phraseId: 'x', index: 1 });
    editor.selectNextSegmentBoundary();
    expect(editor.selectedSegmentBoundary).toEqual({ phraseId: 'x', index: 0 });
    editor.mergeSelectedSegmentBoundary();
    expect(editor.selectedSegmentBoundary).toBeNull();
    expect(editor.project!.phrases[0].segments.map((s) => s.text)).toEqual(['ab', 'c']);
  });
});
