import { describe, expect, it } from 'vitest';
import type { TrackDistributionPlan } from './distribution';
import { exceptionsText, lockRefusal, movesText, planLines } from './distribution-summary';
import { role } from './test-band';

const PLAN: TrackDistributionPlan = {
  moves: [
    { phraseId: 'p1', from: 0, to: 2 },
    { phraseId: 'p2', from: 1, to: 0 },
  ],
  trackCount: 3,
  addedTracks: 1,
  homes: { b: 0, a: 0, c: 2 },
  bindings: [],
  exceptions: ['p3'],
  conflicts: [],
  conversations: 1,
};

describe('the distribution summary', () => {
  it('lists every line with the roles at home there, the added ones marked', () => {
    const lines = planLines(PLAN, [role('a', 1), role('b', 0), role('c', 2)], 2);
    expect(lines.map((l) => [l.label, l.isNew, l.roles.map((r) => r.id)])).toEqual([
      ['Ligne 1', false, ['b', 'a']],
      ['Ligne 2', false, []],
      ['Ligne 3', true, ['c']],
    ]);
  });

  it.each([
    [1, '1 réplique déplacée', '1 hors de leur ligne'],
    [3, '3 répliques déplacées', '3 hors de leur ligne'],
    [0, '0 répliques déplacées', null],
  ])('%i: %s, %s', (count, moves, exceptions) => {
    expect(movesText(count)).toBe(moves);
    expect(exceptionsText(count)).toBe(exceptions);
  });

  it('refuses while another member edits a phrase the plan moves', () => {
    expect(lockRefusal(PLAN, (id) => (id === 'p2' ? 'Zoé' : null))).toBe(
      'Zoé édite une réplique à déplacer. Réessayez une fois son édition terminée.',
    );
    expect(lockRefusal(PLAN, (id) => (id === 'p3' ? 'Zoé' : null))).toBeNull();
    expect(lockRefusal(PLAN, undefined)).toBeNull();
  });
});
