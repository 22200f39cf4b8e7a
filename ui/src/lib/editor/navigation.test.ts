import { describe, expect, it } from 'vitest';
import {
  dialogueRows,
  filteredPhrases,
  loopCode,
  rangeBetween,
  roleFilterChoices,
} from './dialogue-rows';
import { goToTime, INVALID_TIMECODE, zoomFromPercent } from './navigation';
import { isLastShown, parsePanes, sidePanelTabOf, withPane } from './panes';
import type { Loop, Phrase } from '$lib/document/types';
import { band, role } from './test-band';

describe('go to timecode', () => {
  it.each([
    ['1:00:00:00', 3600, 7200, { ok: true, time: 0 }],
    ['01:00:01:12', 3600, 7200, { ok: true, time: 1.48 }],
    ['0:59:59:24', 3600, 7200, { ok: false, error: INVALID_TIMECODE }],
    ['100:00:00:00', 0, 7200, { ok: false, error: INVALID_TIMECODE }],
    ['00:10:00', 0, 7200, { ok: false, error: INVALID_TIMECODE }],
    ['02:00:00:00', 0, 60, { ok: true, time: 60 }],
  ] as [string, number, number, { ok: true; time: number } | { ok: false; error: string }][])(
    '%s with offset %d',
    (entry, offset, duration, expected) => {
      const result = goToTime(entry, 25, offset, duration);
      if ('time' in expected) {
        expect(result).toEqual({ ok: true, time: expect.closeTo(expected.time, 9) });
      } else expect(result).toEqual(expected);
    },
  );
});

describe('custom zoom', () => {
  it.each([
    ['1000', 5],
    ['150', 1.5],
    ['12,4', 0.5],
    ['abc', null],
    ['', null],
    ['-50', null],
  ])('%s gives %s', (entry, zoom) => {
    expect(zoomFromPercent(entry)).toBe(zoom);
  });
});

describe('pane visibility', () => {
  it.each([
    [null, { sidePanel: true, video: true, inspector: true, timeline: true }],
    ['{', { sidePanel: true, video: true, inspector: true, timeline: true }],
    [
      '{"sidePanel":false,"video":false,"inspector":false,"timeline":false}',
      { sidePanel: true, video: true, inspector: true, timeline: true },
    ],
    [
      '{"video":false,"inspector":"no"}',
      { sidePanel: true, video: false, inspector: true, timeline: true },
    ],
  ])('%s', (stored, expected) => {
    expect(parsePanes(stored)).toEqual(expected);
  });

  it('never hides the last pane shown', () => {
    let panes = parsePanes(null);
    for (const pane of ['timeline', 'video', 'sidePanel'] as const)
      panes = withPane(panes, pane, false);
    expect(isLastShown(panes, 'inspector')).toBe(true);
    expect(withPane(panes, 'inspector', false)).toBe(panes);
  });
});

describe('Dialogues rows', () => {
  const phrase = (id: string, start: number, extra: Partial<Phrase> = {}) =>
    ({
      id,
      startTime: start,
      endTime: start + 1,
      text: id,
      roleId: 'a',
      startTC: '',
      endTC: '',
      ...extra,
    }) as Phrase;
  const loop = (id: string, start: number, end: number, n: number) =>
    ({ id, startTime: start, endTime: end, autoNumber: n }) as Loop;

  it('groups under the first loop holding the start; a start at the loop end stands alone', () => {
    const phrases = [phrase('p1', 1), phrase('p2', 5), phrase('p3', 10), phrase('p4', 12)];
    const rows = dialogueRows(phrases, [loop('L2', 4, 12, 2), loop('L1', 0, 10, 1)]);
    expect(rows.map((r) => (r.kind === 'loop-header' ? loopCode(r.loop) : r.phrase.id))).toEqual([
      'B001',
      'p1',
      'p2',
      'B002',
      'p3',
      'p4',
    ]);
    expect(rows.map((r) => r.kind)).toEqual([
      'loop-header',
      'loop-phrase',
      'loop-phrase',
      'loop-header',
      'loop-phrase',
      'standalone',
    ]);
  });

  it('filters by role and by text or timecode, and ranges in list order', () => {
    const phrases = [
      phrase('b', 2, { text: 'Salut', startTC: '00:01:00:00' }),
      phrase('a', 1, { text: 'Bonjour', roleId: 'x' }),
    ];
    expect(filteredPhrases(phrases, 'all', '01:00').map((p) => p.id)).toEqual(['b']);
    expect(filteredPhrases(phrases, 'x', '').map((p) => p.id)).toEqual(['a']);
    expect(filteredPhrases(phrases, '', 'BON').map((p) => p.id)).toEqual(['a']);
    const ordered = [phrase('1', 1), phrase('2', 2), phrase('3', 3), phrase('4', 4)];
    expect(rangeBetween(ordered, '3', '1')).toEqual(['1', '2', '3']);
  });
});

describe('the Dialogues role filter', () => {
  const episode = (() => {
    const doc = band({ roles: [role('a', 0, { name: 'Éloïse' }), role('b', 1), role('c', 2)] });
    return {
      ...doc,
      metadata: { ...doc.metadata, seriesId: 's' },
      ui: { ...doc.ui, hiddenRoleIds: ['c'] },
    };
  })();

  it.each([
    // filter, search, roles offered
    ['all', '', ['a', 'b']],
    ['c', '', ['a', 'b', 'c']],
    ['all', 'elo', ['a']],
    ['c', 'C', ['c']],
  ])('with the filter %s, %j offers %j', (filter, search, ids) => {
    expect(roleFilterChoices(episode, filter, search).map((r) => r.id)).toEqual(ids);
  });
});

describe('the side panel tab kept with the project', () => {
  it.each([
    ['reperes', false, 'reperes'],
    ['commentaires', false, 'dialogues'],
    ['commentaires', true, 'commentaires'],
    ['nimporte', true, 'dialogues'],
    [undefined, false, 'dialogues'],
  ] as const)('%s (collaborative %s) opens on %s', (stored, collaborative, tab) => {
    expect(sidePanelTabOf(stored, collaborative)).toBe(tab);
  });
});
