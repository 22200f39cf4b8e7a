import { describe, expect, it } from 'vitest';
import { createAdaptationVersion } from '$lib/document/adaptation';
import type { ZezeraProject } from '$lib/document/types';
import { band, counter, role } from '$lib/editor/test-band';
import {
  bandProject,
  copySourceSelection,
  focusRoles,
  NO_PHRASE_TRACK,
  targetsOfSources,
  toggledFilter,
  versionView,
  type ViewFilters,
} from './version-view';
import { completion, createMissingCues, relinkSources } from './versions';

/*
 * A VO of four phrases on three tracks and one version of two tracks
 * "v1" translating p1→v2, p2→v3, p3→v4; p4, on the track the version lacks, is untranslated.
 */
function twoTracks(): ZezeraProject {
  const vo = band({
    tracks: 3,
    roles: [role('a', 1, { name: 'Alice' }), role('b', 0, { name: 'Bob' })],
    phrases: [
      { id: 'p1', span: [1, 2], role: 'a', track: 0, text: 'Un' },
      { id: 'p2', span: [3, 4], role: 'b', track: 1, text: 'Deux' },
      { id: 'p3', span: [5, 6], role: 'a', track: 1, text: 'Trois' },
      { id: 'p4', span: [7, 8], role: 'b', track: 2, text: 'Quatre' },
    ],
  });
  const withoutP4 = { ...vo, phrases: vo.phrases.slice(0, 3) };
  const project = createAdaptationVersion(withoutP4, 'fr', 'en', 'English', counter('v'));
  const [version] = project.adaptation!.versions;
  return {
    ...project,
    phrases: vo.phrases,
    adaptation: {
      ...project.adaptation!,
      versions: [{ ...version, tracks: version.tracks.slice(0, 2) }],
    },
  };
}

const FILTERS: ViewFilters = {
  compareSource: true,
  timelineOverview: false,
  focusMode: 'role',
  roleIds: null,
  trackIds: null,
};
const ids = (phrases: { id: string }[]) => phrases.map((p) => p.id);
const versionOf = (p: ZezeraProject) => p.adaptation!.versions[0];

describe('what the adaptation workspace shows', () => {
  it.each<[string, Partial<ViewFilters>, string[], string[]]>([
    ['no filter', {}, ['v2', 'v3', 'v4'], ['p1', 'p2', 'p3', 'p4']],
    ['one role', { roleIds: new Set(['a']) }, ['v2', 'v4'], ['p1', 'p3']],
    // The untranslated p4 lies on a track the version lacks: it counts as the first one.
    ['first track', { focusMode: 'track', trackIds: new Set([0]) }, ['v2'], ['p1', 'p4']],
    ['second track', { focusMode: 'track', trackIds: new Set([1]) }, ['v3', 'v4'], ['p2', 'p3']],
    [
      'the overview',
      { timelineOverview: true, roleIds: new Set(['zz']) },
      ['v2', 'v3', 'v4'],
      ['p1', 'p2', 'p3', 'p4'],
    ],
    [
      'no VO band',
      { compareSource: false, roleIds: new Set(['zz']) },
      ['v2', 'v3', 'v4'],
      ['p1', 'p2', 'p3', 'p4'],
    ],
  ])('filters both bands: %s', (_, filters, target, source) => {
    const project = twoTracks();
    const view = versionView(project, versionOf(project), { ...FILTERS, ...filters });
    expect(ids(view.target)).toEqual(target);
    expect(ids(view.source)).toEqual(source);
  });

  it('shows on a track the VO phrases its adapted phrases translate, from any track', () => {
    const project = twoTracks();
    // v2 (track 0) now translates p2, which lies on track 1 and is left by v3.
    const moved = relinkSources(relinkSources(project, 'v1', 'v2', ['p1', 'p2']), 'v1', 'v3', []);
    const view = versionView(moved, versionOf(moved), {
      ...FILTERS,
      focusMode: 'track',
      trackIds: new Set([1]),
    });
    expect(ids(view.target)).toEqual(['v3', 'v4']);
    // p2 is translated from a hidden phrase: it stays off this track's VO band.
    expect(ids(view.source)).toEqual(['p3']);
  });

  it('creates the missing lines of the tracks shown, a VO track the version lacks as its first', () => {
    const project = twoTracks();
    expect(createMissingCues(project, 'v1', null, new Set([1]), counter('n'))).toBe(project);
    const created = createMissingCues(project, 'v1', null, new Set([0]), counter('n'));
    const cue = versionOf(created).phrases.find((p) => p.id === 'n1')!;
    expect([cue.trackId, cue.startTime, versionOf(created).cues.n1.sourceIds]).toEqual([
      0,
      7,
      ['p4'],
    ]);
  });

  it('counts the completion of the shown part only', () => {
    const project = twoTracks();
    const view = versionView(project, versionOf(project), {
      ...FILTERS,
      focusMode: 'track',
      trackIds: new Set([0]),
    });
    // v2, and p4 which nothing translates yet.
    expect(completion(project, versionOf(project), view)).toMatchObject({ total: 2, written: 0 });
  });

  it('offers the roles by sort order, then the ones the project lacks', () => {
    const project = twoTracks();
    const stray: ZezeraProject = {
      ...project,
      phrases: [
        ...project.phrases,
        { ...project.phrases[0], id: 'p8', roleId: 'ghost' },
        { ...project.phrases[0], id: 'p9', roleId: '' },
      ],
    };
    expect(focusRoles(stray, versionOf(stray))).toEqual([
      { id: 'b', name: 'Bob' },
      { id: 'a', name: 'Alice' },
      { id: 'ghost', name: 'Rôle absent' },
      { id: '', name: 'Sans rôle' },
    ]);
  });

  it('selects the adapted phrases of VO phrases, by start, and copies VO texts by start', () => {
    const project = twoTracks();
    const merged = relinkSources(project, 'v1', 'v4', ['p3', 'p1']);
    expect(targetsOfSources(versionOf(merged), ['p1'])).toEqual(['v2', 'v4']);
    expect(targetsOfSources(versionOf(merged), ['p4'])).toEqual([]);
    expect(copySourceSelection(project, ['p3', 'p1'])).toBe('Un\nTrois');
  });

  it.each<[string[] | null, string, string[] | null]>([
    [null, 'a', ['a']],
    [['a'], 'b', ['a', 'b']],
    [['a', 'b'], 'a', ['b']],
    [['a'], 'a', null],
  ])('toggles %j with %s into %j', (filter, key, next) => {
    const result = toggledFilter(filter && new Set(filter), key);
    expect(result && [...result]).toEqual(next);
  });

  it('draws a band without phrases as one placeholder track', () => {
    const project = twoTracks();
    const empty = bandProject(project, [], project.timeline.tracks);
    expect(empty.timeline.tracks.map((t) => t.name)).toEqual([NO_PHRASE_TRACK]);
    const selected = { ...project.phrases[0], isSelected: true };
    const drawn = bandProject(project, [selected], project.timeline.tracks);
    expect(drawn.phrases[0].isSelected).toBe(false);
    expect(drawn.timeline.tracks).toHaveLength(3);
  });
});
