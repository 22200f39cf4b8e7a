import { describe, expect, it } from 'vitest';
import {
  appliedText,
  conflictsText,
  conversationsText,
  CONVERSATION_GAP_KEY,
  planTrackDistribution,
  readConversationGap,
  type TrackDistributionPlan,
} from './distribution';
import { inProximity, overlaps, TrackIndex } from './overlaps';
import { band, editorOver, role, type PhraseSketch } from './test-band';

const span = (startTime: number, endTime: number) => ({ startTime, endTime });

describe('overlap rules', () => {
  it.each([
    [[0, 1], [1, 2], false, 0.5, true],
    [[0, 1], [0.9, 2], true, 0.5, true],
    [[0, 1], [3, 4], false, 1.5, false],
    [[0, 1], [3, 4], false, 2.5, true],
  ])('%j and %j overlap: %s; in proximity within %f: %s', (a, b, overlap, gap, near) => {
    expect(overlaps(span(a[0], a[1]), span(b[0], b[1]))).toBe(overlap);
    expect(inProximity(span(a[0], a[1]), span(b[0], b[1]), gap)).toBe(near);
  });

  it('a track index answers fits, interlocutors and slack', () => {
    const index = new TrackIndex([
      { id: 'p', roleId: 'a', startTime: 0, endTime: 10 },
      { id: 'q', roleId: 'b', startTime: 12, endTime: 13 },
      { id: 'r', roleId: 'a', startTime: 20, endTime: 21 },
    ]);
    const probe = { id: 's', roleId: 'a', startTime: 15, endTime: 16 };
    expect(index.fits(probe)).toBe(true);
    expect(index.fits(span(9, 11))).toBe(false);
    expect([index.interlocutors(probe, 2), index.interlocutors(probe, 3)]).toEqual([0, 1]);
    expect(index.slack(probe)).toBe(2 + 4);
    expect(index.slack(span(30, 31))).toBe(9 + 1e9);
  });
});

function project(phrases: PhraseSketch[], tracks = 2, roles = ['a', 'b', 'c']) {
  return band({ tracks, phrases, roles: roles.map((id, i) => role(id, i)) });
}

/** Every track's phrases, after the plan is applied, overlap nothing but conflicts. */
function overlapsLeft(
  phrases: { id: string; trackId: number; startTime: number; endTime: number }[],
  plan: TrackDistributionPlan,
) {
  return phrases.filter(
    (p) =>
      phrases.some((q) => q.id !== p.id && q.trackId === p.trackId && overlaps(p, q)) &&
      !plan.conflicts.includes(p.id),
  );
}

describe('track distribution', () => {
  it('touching phrases of two roles make a discussion, not an overlap', () => {
    const doc = project([
      { id: 'x', span: [0, 1], role: 'a' },
      { id: 'y', span: [1, 2], role: 'b' },
    ]);
    const plan = planTrackDistribution(doc, null, 4);
    expect(plan.conversations).toBe(1);
    expect(plan.conflicts).toEqual([]);
  });

  it.each([
    [2, 3, 1],
    [8, 8, 0],
  ])(
    'three roles alternating within 2 s on %i tracks use %i tracks (%i added)',
    (tracks, used, added) => {
      const phrases: PhraseSketch[] = ['a', 'b', 'c', 'a', 'b', 'c'].map((r, i) => ({
        id: `p${i}`,
        span: [i * 1.5, i * 1.5 + 1],
        role: r,
        track: 0,
      }));
      const plan = planTrackDistribution(project(phrases, tracks), null, 2);
      expect([plan.trackCount, plan.addedTracks]).toEqual([used, added]);
      expect(new Set(Object.values(plan.homes)).size).toBe(3);
    },
  );

  it('a phrase already on a free track that suits its role stays there', () => {
    const doc = project([
      { id: 'x', span: [0, 3], role: 'a', track: 0 },
      { id: 'y', span: [10, 12], role: 'b', track: 1 },
      { id: 'z', span: [20, 22], role: 'a', track: 0 },
    ]);
    const plan = planTrackDistribution(doc, null, 4);
    expect(plan.moves).toEqual([]);
    expect(plan.bindings).toEqual([
      { track: 0, roleId: 'a' },
      { track: 1, roleId: 'b' },
    ]);
  });

  it('when all eight tracks are taken at a time, the phrase lands home as a conflict', () => {
    const fixed: PhraseSketch[] = Array.from({ length: 8 }, (_, k) => ({
      id: `f${k}`,
      span: [0, 10],
      role: 'a',
      track: k,
    }));
    const doc = project([...fixed, { id: 'late', span: [2, 3], role: 'b', track: 0 }], 8);
    const plan = planTrackDistribution(doc, new Set(['late']), 4);
    expect(plan.conflicts).toEqual(['late']);
    expect(plan.moves).toEqual([]);
    const { editor } = editorOver(doc);
    expect(editor.applyTrackDistribution(plan)).toBe(true);
  });

  it('optimising a selection never moves the other phrases and avoids them', () => {
    const doc = project([
      { id: 'fixed', span: [0, 5], role: 'a', track: 0 },
      { id: 'mine', span: [1, 2], role: 'a', track: 0 },
      { id: 'other', span: [3, 4], role: 'b', track: 1 },
    ]);
    const plan = planTrackDistribution(doc, new Set(['mine']), 4);
    expect(plan.moves.map((m) => m.phraseId)).toEqual(['mine']);
    expect(plan.moves[0].to).not.toBe(0);
    const { editor } = editorOver(doc);
    editor.applyTrackDistribution(plan);
    const after = editor.project!.phrases;
    expect(after.find((p) => p.id === 'fixed')!.trackId).toBe(0);
    expect(after.find((p) => p.id === 'other')!.trackId).toBe(1);
    expect(overlapsLeft(after, plan)).toEqual([]);
  });

  it('a crowded band leaves no overlap but the conflicts, and binds tracks to their roles', () => {
    const roles = ['a', 'b', 'c', 'd'];
    const phrases: PhraseSketch[] = Array.from({ length: 40 }, (_, i) => ({
      id: `p${String(i).padStart(2, '0')}`,
      span: [(i * 7) % 23, ((i * 7) % 23) + 1 + (i % 3)],
      role: roles[i % 4],
      track: i % 2,
    }));
    const doc = project(phrases, 2, roles);
    const plan = planTrackDistribution(doc, null, 3);
    const { editor } = editorOver(doc);
    editor.applyTrackDistribution(plan);
    const after = editor.project!;
    expect(after.timeline.tracks.length).toBe(plan.trackCount);
    expect(plan.trackCount).toBeLessThanOrEqual(8);
    expect(overlapsLeft(after.phrases, plan)).toEqual([]);
    expect(after.phrases.map((p) => p.roleId)).toEqual(doc.phrases.map((p) => p.roleId));
    for (const { track, roleId } of plan.bindings) {
      expect(after.timeline.tracks[track].roleId).toBe(roleId ?? undefined);
    }
    expect(planTrackDistribution(after, null, 3).moves).toEqual([]);
  });

  it('an empty scope gives an empty plan, and applying it changes nothing', () => {
    const doc = project([{ id: 'x', span: [0, 1] }]);
    const plan = planTrackDistribution(doc, new Set(), 4);
    expect(plan.moves).toEqual([]);
    const { editor } = editorOver(doc);
    expect(editor.applyTrackDistribution(plan)).toBe(false);
  });

  it.each([
    [null, 4],
    ['abc', 4],
    ['0.5', 4],
    ['11', 4],
    ['6.5', 6.5],
  ])('a stored gap %j reads as %f', (stored, gap) => {
    const storage = { getItem: (key: string) => (key === CONVERSATION_GAP_KEY ? stored : null) };
    expect(readConversationGap(storage)).toBe(gap);
  });

  it.each([
    [0, 'Aucune discussion détectée'],
    [1, '1 discussion détectée'],
    [3, '3 discussions détectées'],
  ])('%i discussions read "%s"', (count, text) => {
    expect(conversationsText(count)).toBe(text);
  });

  it('words the conflicts and the applied notice in the singular and the plural', () => {
    expect(conflictsText(1)).toMatch(/^1 réplique chevauchera encore/);
    expect(conflictsText(2)).toMatch(/^2 répliques chevaucheront encore/);
    const plan = (moves: number, addedTracks: number) =>
      ({
        moves: Array.from({ length: moves }, (_, i) => ({ phraseId: `${i}`, from: 0, to: 1 })),
        addedTracks,
      }) as TrackDistributionPlan;
    expect(appliedText(plan(1, 0))).toBe('Répartition optimisée : 1 réplique déplacée.');
    expect(appliedText(plan(3, 2))).toBe(
      'Répartition optimisée : 3 répliques déplacées, 2 lignes ajoutées.',
    );
  });
});
