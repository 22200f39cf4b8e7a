import { describe, expect, it, vi } from 'vitest';
import { testRecord } from '$lib/projects/test-records';
import { recoverVideoPaths, startHome, type HomeStartPorts } from './home.svelte';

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

describe('video paths of older index rows', () => {
  it('reads them from the files that have one and keeps them; others are left alone', async () => {
    const rows = [
      { ...testRecord('old-video', new Date(2026, 0, 1)), path: '/p/a.zezera', videoPath: '' },
      { ...testRecord('no-media', new Date(2026, 0, 1)), path: '/p/b.zezera', videoPath: '' },
      { ...testRecord('unreadable', new Date(2026, 0, 1)), path: '/p/c.zezera', videoPath: '' },
      { ...testRecord('known', new Date(2026, 0, 1)), path: '/p/d.zezera', videoPath: '/v.mp4' },
    ];
    const documents: Record<string, { video: { source?: { path: string } } }> = {
      '/p/a.zezera': { video: { source: { path: '/films/a.mov' } } },
      '/p/b.zezera': { video: {} },
    };
    const keep = vi.fn(async () => {});
    const documentOf = vi.fn(async (_id: string, path: string) => {
      if (!documents[path]) throw new Error('illisible');
      return documents[path];
    });
    await recoverVideoPaths(rows, { documentOf, keep });
    expect(keep.mock.calls).toEqual([['old-video', '/films/a.mov']]);
    expect(documentOf.mock.calls.map(([id]) => id)).toEqual([
      'old-video',
      'no-media',
      'unreadable',
    ]);
  });
});
