import { describe, expect, it } from 'vitest';
import {
  cacheHeading,
  cacheSize,
  deleteOneText,
  GIB,
  limitGb,
  projectCount,
  purgeText,
  typedLimitBytes,
  usedPercent,
  type ProxyCacheEntry,
} from './proxy-cache';

const entry = (sizeBytes: number, projectIds: string[] = ['a']): ProxyCacheEntry => ({
  sourceKey: `k${sizeBytes}`,
  sourcePath: '/films/Épisode 3.mov',
  proxyPath: '/cache/p.mp4',
  sizeBytes,
  lastUsed: 0,
  projectIds,
});

describe('the video cache texts', () => {
  it.each([
    [0, '0 B'],
    [800, '1 KB'],
    [5 * 1024 * 1024 + 600_000, '6 MB'],
    [GIB, '1,00 GB'],
    [2.5 * GIB, '2,50 GB'],
  ])('%i bytes read %s', (bytes, text) => expect(cacheSize(bytes)).toBe(text));

  it('heads the list with the count and total, or says there is none', () => {
    expect(cacheHeading([])).toBe('AUCUN PROXY EN CACHE');
    expect(cacheHeading([entry(GIB)])).toBe('1 PROXY · 1,00 GB UTILISÉS');
    expect(cacheHeading([entry(GIB), entry(GIB / 2)])).toBe('2 PROXYS · 1,50 GB UTILISÉS');
  });

  it('words the confirmations with the file, the count and the size', () => {
    expect(deleteOneText(entry(1))).toBe(
      'Le proxy de Épisode 3.mov sera supprimé. Le projet associé devra re-transcoder à la prochaine ouverture.',
    );
    expect(purgeText([entry(3 * 1048576), entry(1048576)])).toBe(
      'Les 2 proxys en cache seront supprimés (4 MB). Les projets associés devront re-transcoder à la prochaine ouverture.',
    );
    expect([projectCount(entry(1, ['a'])), projectCount(entry(1, ['a', 'b']))]).toEqual([
      '1 projet',
      '2 projets',
    ]);
  });

  it('takes a typed limit of at least 1 GB only', () => {
    expect(['3', '1', '2,9', '0', '-4', 'dix', ''].map(typedLimitBytes)).toEqual([
      3 * GIB,
      GIB,
      2 * GIB,
      null,
      null,
      null,
      null,
    ]);
    expect([limitGb(0), limitGb(20 * GIB)]).toEqual([1, 20]);
    expect([usedPercent(3, 2), usedPercent(1, 4), usedPercent(1, 0)]).toEqual([100, 25, 0]);
  });
});
