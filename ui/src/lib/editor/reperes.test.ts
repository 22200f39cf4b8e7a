import { describe, expect, it } from 'vitest';
import type { Bookmark, Loop } from '$lib/document';
import {
  deleteSelectedText,
  lastRunText,
  listedLoops,
  listedPlans,
  loopConcerns,
  planFilterCounts,
  typedLoopTime,
} from './reperes';

const plan = (id: string, timecode: number, source: 'auto' | 'manual', label = ''): Bookmark => ({
  id,
  timecode,
  timecodeString: `00:00:${String(timecode).padStart(2, '0')}:00`,
  label,
  source,
});
const PLANS = [plan('c', 9, 'manual', 'Fin'), plan('a', 2, 'auto'), plan('b', 4, 'auto', 'Porte')];

const loop = (id: string, autoNumber: number, startTime: number, label = ''): Loop => ({
  id,
  autoNumber,
  label,
  startTime,
  endTime: startTime + 5,
  startTC: '',
  endTC: '',
  roleIds: [],
});

describe('the Repères lists', () => {
  it('counts the plans of each kind', () => {
    expect(planFilterCounts(PLANS)).toEqual({ all: 3, auto: 2, manual: 1 });
  });

  it.each([
    // filter, search, ids listed
    ['all', '', ['a', 'b', 'c']],
    ['auto', '', ['a', 'b']],
    ['manual', '', ['c']],
    ['all', 'PORTE', ['b']],
    ['all', '00:09', ['c']],
    ['manual', 'porte', []],
  ] as const)('%s plans searched for %j: %j', (filter, search, ids) => {
    expect(listedPlans(PLANS, filter, search).map((b) => b.id)).toEqual(ids);
  });

  it.each([
    ['', ['x', 'y']],
    ['b002', ['y']],
    ['DISP', ['x']],
  ])('loops searched for %j: %j', (search, ids) => {
    const loops = [loop('y', 2, 10), loop('x', 1, 0, 'Dispute')];
    expect(listedLoops(loops, search).map((l) => l.id)).toEqual(ids);
  });

  it.each([
    // edge, typed, time (null: the field goes back)
    ['start', '00:00:02:00', 2],
    ['start', '00:00:10:00', null],
    ['start', '2', null],
    ['end', '00:00:12:12', 12.5],
    ['end', '00:00:03:00', null],
    ['end', '00:00:xx:00', null],
  ] as const)('%s typed %s gives %j', (edge, text, time) => {
    expect(typedLoopTime({ startTime: 4, endTime: 10 }, edge, text, 0, 24)).toBe(time);
  });

  it('names the deletion and the role toggles', () => {
    expect(deleteSelectedText(2, 'plans')).toBe('Supprimer les 2 sélectionnés');
    expect(deleteSelectedText(3, 'loops')).toBe('Supprimer les 3 sélectionnées');
    expect(loopConcerns({ roleIds: [] }, 'r')).toBe(true);
    expect(loopConcerns({ roleIds: ['s'] }, 'r')).toBe(false);
    expect(lastRunText(undefined)).toBeNull();
    expect(lastRunText('2024-03-05T10:20:00Z')).toMatch(/^Dernière détection : 5 mars 2024/);
  });
});
