import { describe, expect, it } from 'vitest';
import { exportedDuration, exportedLabel, exportedRuns, type ExportedFile } from './exported-files';

const file = (path: string, extra: Partial<ExportedFile> = {}): ExportedFile => ({
  path,
  loopIndex: null,
  loopLabel: null,
  durationSec: 0,
  ...extra,
});

describe('exported files', () => {
  it.each([
    [file('/x/a.mp4', { loopIndex: 2, loopLabel: 'B003 · Entrée' }), 'B003 · Entrée'],
    [file('/x/a.mp4', { loopIndex: 2 }), 'Boucle 3'],
    [file('/x/dossier/film final.mp4'), 'film final.mp4'],
    [file('C:\\exports\\film.mp4'), 'film.mp4'],
    [file(''), '-'],
  ])('labels %o as %s', (f, label) => {
    expect(exportedLabel(f)).toBe(label);
  });

  it.each([
    [65.9, '01:05'],
    [0, '--:--'],
    [Number.NaN, '--:--'],
    [3725, '62:05'],
  ])('shows %s s as %s', (seconds, text) => {
    expect(exportedDuration(seconds)).toBe(text);
  });

  it('groups files in runs of the same loop, headed by the loop label, keeping their order', () => {
    const runs = exportedRuns([
      file('/a', { loopIndex: 0, loopLabel: 'Entrée' }),
      file('/b', { loopIndex: 0, loopLabel: 'Entrée' }),
      file('/c', { loopIndex: 1 }),
      file('/d', { loopIndex: 0, loopLabel: 'Entrée' }),
    ]);
    expect(runs.map((r) => [r.heading, r.items.map((i) => i.index)])).toEqual([
      ['Entrée', [0, 1]],
      ['Boucle 2', [2]],
      ['Entrée', [3]],
    ]);
    expect(exportedRuns([file('/a'), file('/b')])).toEqual([
      { heading: null, items: [0, 1].map((index) => ({ index, file: file(['/a', '/b'][index]) })) },
    ]);
  });
});
