import { describe, expect, it, vi } from 'vitest';
import { testRecord } from '$lib/projects/test-records';
import { startHome, type HomeStartPorts } from './home.svelte';

const last = testRecord('last', new Date(2026, 0, 2));
const older = testRecord('older', new Date(2026, 0, 1));

function ports(extra: Partial<HomeStartPorts> = {}): HomeStartPorts {
  return {
    outsideFiles: async () => ({ handedOver: false }),
    preferencesLoaded: async () => {},
    reopenLast: () => true,
    rows: async () => [last, older],
    exists: async () => true,
    open: vi.fn(async () => {}),
    ...extra,
  };
}

describe('first display of the home', () => {
  it('lets a file handed over by the system win over reopening the last project', async () => {
    const given = ports({ outsideFiles: async () => ({ handedOver: true }) });
    expect(await startHome(given)).toBe('handed-over');
    expect(given.open).not.toHaveBeenCalled();
  });

  it.each<[string, Partial<HomeStartPorts>, string, string[]]>([
    ['reopens the last project when asked', {}, 'reopened', ['last']],
    ['shows the list when not asked', { reopenLast: () => false }, 'list', []],
    ['shows the list when the last file is gone', { exists: async () => false }, 'list', []],
    ['shows the list without projects', { rows: async () => [] }, 'list', []],
    [
      'shows the list when the database cannot be read',
      { rows: () => Promise.reject(new Error('locked')) },
      'list',
      [],
    ],
    [
      'counts a failed hand-over as none',
      { outsideFiles: () => Promise.reject(new Error('x')) },
      'reopened',
      ['last'],
    ],
  ])('%s', async (_, extra, outcome, opened) => {
    const given = ports(extra);
    expect(await startHome(given)).toBe(outcome);
    expect(vi.mocked(given.open).mock.calls.map(([id]) => id)).toEqual(opened);
  });
});
