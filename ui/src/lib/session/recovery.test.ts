import { describe, expect, it } from 'vitest';
import { createProject } from '$lib/document';
import { recoveryDate, relativeAge, sameWork, workingCopyIsNewer } from './recovery';

const NOW = Date.UTC(2024, 2, 5, 14, 7);
const MINUTE = 60_000;

describe('recovery dialog texts', () => {
  it.each([
    [0, "à l'instant"],
    [59_999, "à l'instant"],
    [MINUTE, 'il y a 1 min'],
    [59 * MINUTE, 'il y a 59 min'],
    [60 * MINUTE, 'il y a 1h 0min'],
    [125 * MINUTE, 'il y a 2h 5min'],
  ])('%s ms ago reads "%s"', (ago, text) => {
    expect(relativeAge(NOW - ago, NOW)).toBe(text);
  });

  it('writes the date with day, short month, hour and minute', () => {
    const text = recoveryDate(new Date(2024, 2, 5, 9, 3).getTime());
    expect(text).toMatch(/^05 mars.*09:03$/);
  });
});

describe('newer work in the working copy', () => {
  it.each([
    [{ userMtime: 1000, backupMtime: 3001 }, true],
    [{ userMtime: 1000, backupMtime: 3000 }, false],
    [{ userMtime: 5000, backupMtime: 1000 }, false],
    [{ userMtime: null, backupMtime: 9000 }, false],
    [{ userMtime: 1000, backupMtime: null }, false],
  ])('%o: %s', (meta, newer) => {
    expect(workingCopyIsNewer(meta)).toBe(newer);
  });

  it('counts two documents as the same work whatever their save stamps, paths and key order', () => {
    const base = createProject({ name: 'Film', newId: () => 'id', now: () => new Date(NOW) });
    const stamped = {
      ...base,
      metadata: {
        lastSavePath: '/ailleurs.zezera',
        ...base.metadata,
        appDataPath: '/donnees/projects/Film_id.zezera',
        updatedAt: new Date(0),
      },
    };
    expect(sameWork(base, stamped)).toBe(true);
    expect(sameWork(base, { ...base, metadata: { ...base.metadata, name: 'Autre' } })).toBe(false);
  });
});
