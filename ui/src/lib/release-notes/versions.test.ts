import { describe, expect, it } from 'vitest';
import { APP_VERSION } from '$lib/session/build-info';
import { RELEASES } from './notes';
import {
  compareVersions,
  longDate,
  olderReleases,
  releaseEntries,
  releasesSince,
  whatsNewOnStart,
  type Release,
} from './versions';

const entry = (type: 'feature' | 'improvement' | 'fix', title: string, betaOnly = false) => ({
  type,
  title,
  description: title,
  ...(betaOnly && { betaOnly }),
});

const FIXTURE: Release[] = [
  { version: '1.13.1', date: '2026-12-14', sections: [entry('fix', 'a')] },
  { version: '1.13.0', date: '2026-12-01', fromBetas: true },
  {
    version: '1.13.0-beta.2',
    date: '2026-11-25',
    sections: [entry('fix', 'b2-fix'), entry('feature', 'b2-feature')],
  },
  {
    version: '1.13.0-beta.1',
    date: '2026-11-20',
    sections: [
      entry('fix', 'b1-fix'),
      entry('feature', 'b1-only', true),
      entry('improvement', 'b1-imp'),
    ],
  },
  { version: '1.12.2', date: '2026-11-05', sections: [] },
  { version: '1.12.2-beta.1', date: '2026-11-01', sections: [] },
  { version: '1.12.1', date: '2026-10-22', sections: [] },
  { version: '1.12.0', date: '2026-10-01', sections: [] },
  { version: '1.11.0', date: '2026-09-03', sections: [] },
];

const versions = (list: Release[]) => list.map((release) => release.version);

describe('version order', () => {
  it.each([
    ['1.10.0', '1.10.0-beta.6', 1],
    ['1.10.0-beta.6', '1.10.0-beta.5', 1],
    ['1.2.10', '1.2.8', 1],
    ['1.2.8', '1.2.10', -1],
    ['1.0.0-beta.1', '1.0.0-beta', 1],
    ['1.0.0-alpha', '1.0.0-1', 1],
    ['1.0.0-beta.10', '1.0.0-beta.9', 1],
    ['1.0', '1.0.0', 0],
    ['1.0.0+build.7', '1.0.0', 0],
    ['1.x.0', '1.0.0', 0],
  ])('%s against %s: %i', (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
    expect(compareVersions(b, a)).toBe(-order || 0);
  });
});

describe('the release notes to show', () => {
  it('after an update, lists the stable releases since the last seen, newest first', () => {
    expect(versions(releasesSince(FIXTURE, '1.12.0', '1.13.1'))).toEqual([
      '1.13.1',
      '1.13.0',
      '1.12.2',
      '1.12.1',
    ]);
  });

  it('shows a beta user only betas', () => {
    expect(versions(releasesSince(FIXTURE, '1.12.2-beta.1', '1.13.0-beta.2'))).toEqual([
      '1.13.0-beta.2',
      '1.13.0-beta.1',
    ]);
  });

  it.each([
    [null, '1.13.1', { show: false, record: true }],
    ['1.13.1', '1.13.1', { show: false, record: false }],
    ['1.13.1', '1.12.2', { show: false, record: true }],
  ])('from %s to %s: %o', (lastSeen, running, decision) => {
    expect(whatsNewOnStart(FIXTURE, lastSeen, running)).toEqual(decision);
  });

  it('gathers a release from its betas in beta order, by type, without beta-only entries', () => {
    expect(releaseEntries(FIXTURE[1], FIXTURE).map((e) => e.title)).toEqual([
      'b2-feature',
      'b1-imp',
      'b1-fix',
      'b2-fix',
    ]);
  });

  it('loads older releases of the same channel five at a time', () => {
    expect(versions(olderReleases(FIXTURE, '1.13.1', 5))).toEqual([
      '1.13.0',
      '1.12.2',
      '1.12.1',
      '1.12.0',
      '1.11.0',
    ]);
    expect(olderReleases(FIXTURE, '1.11.0', 5)).toEqual([]);
  });

  it('writes dates in French long form, and keeps a text that is not a date', () => {
    expect([longDate('2026-12-01'), longDate('bientôt')]).toEqual(['1 décembre 2026', 'bientôt']);
  });
});

describe("the studio's own notes", () => {
  it('are newest first, one per version, and every release has something to read', () => {
    const list = versions([...RELEASES]);
    expect(list).toEqual([...list].sort((a, b) => compareVersions(b, a)));
    expect(new Set(list).size).toBe(list.length);
    for (const release of RELEASES)
      expect(releaseEntries(release, RELEASES).length).toBeGreaterThan(0);
  });

  it('include the running version, for the menu', () => {
    expect(versions([...RELEASES])).toContain(APP_VERSION);
  });
});
