import { describe, expect, it } from 'vitest';
import { band, role } from '$lib/editor/test-band';
import { MemoryFileSystem } from '$lib/files/memory-file-system';
import type { Loop, ZezeraProject } from '$lib/document';
import {
  exportDetx,
  exportSubtitles,
  subtitleCountText,
  subtitleJobs,
  textExportMessage,
  type SubtitleScope,
} from './text-exports';
import { ExportOutputDirMissingError } from './video-export';

const loop = (
  id: string,
  n: number,
  start: number,
  end: number,
  roleIds: string[] = [],
  label = '',
): Loop => ({
  id,
  autoNumber: n,
  label,
  startTime: start,
  endTime: end,
  startTC: '',
  endTC: '',
  roleIds,
});

function project(): ZezeraProject {
  return band({
    duration: 20,
    roles: [role('a', 0), role('b', 1), role('h', 2, { isVisible: false })],
    phrases: [
      { id: 'p1', span: [1, 2], role: 'a', track: 0, text: 'Un' },
      { id: 'p2', span: [3, 4], role: 'b', track: 1, text: 'Deux' },
      { id: 'p3', span: [5, 6], role: 'h', track: 0, text: 'Caché' },
      { id: 'p4', span: [15, 25], role: 'a', track: 0, text: 'Long' },
    ],
    change: (p) => ({
      ...p,
      loops: [
        loop('l1', 1, 0, 4, [], 'Entrée en scène'),
        loop('l2', 2, 4.5, 7, ['h']),
        loop('l3', 3, 9, 9),
        loop('l4', 4, 14, 16, ['a']),
      ],
    }),
  });
}

const scope = (change: Partial<SubtitleScope>): SubtitleScope => ({
  exportMode: 'whole',
  selectedLoopIds: [],
  selectedTrackIds: ['0', '1'],
  inPoint: null,
  outPoint: null,
  ...change,
});

const summary = (p: ZezeraProject, s: SubtitleScope) =>
  subtitleJobs(p, s, '/out', 'essai', 'srt').map((j) => [
    j.outputPath,
    j.phrases.map((x) => x.id),
    j.inPoint,
    j.outPoint,
    j.loopIndex,
  ]);

describe('subtitle export scope', () => {
  it('cuts the project into files by scope, leaving hidden roles out', () => {
    const p = project();
    expect(summary(p, scope({}))).toEqual([['/out/essai.srt', ['p1', 'p2', 'p4'], 0, 20, null]]);
    expect(summary(p, scope({ selectedTrackIds: ['1'] }))).toEqual([
      ['/out/essai.srt', ['p2'], 0, 20, null],
    ]);
    expect(summary(p, scope({ exportMode: 'range', inPoint: 2.5 }))).toEqual([
      ['/out/essai-plage.srt', ['p2', 'p4'], 2.5, 20, null],
    ]);
    // The loop of a hidden role and the empty loop write nothing; indexes count kept loops.
    expect(
      summary(p, scope({ exportMode: 'loops', selectedLoopIds: ['l1', 'l2', 'l3', 'l4'] })),
    ).toEqual([
      ['/out/essai-Entree-en-scene.srt', ['p1', 'p2'], 0, 4, 0],
      ['/out/essai-boucle-4.srt', ['p4'], 14, 16, 2],
    ]);
    expect(
      subtitleCountText(subtitleJobs(p, scope({ selectedTrackIds: ['1'] }), '/o', 'e', 'srt')),
    ).toBe('1 réplique sera exportée');
    expect(subtitleCountText(subtitleJobs(p, scope({}), '/o', 'e', 'srt'))).toBe(
      '3 répliques seront exportées',
    );
  });

  it('writes UTF-8 files without byte-order mark into an existing folder only', async () => {
    const fs = new MemoryFileSystem();
    fs.mkdir('/out');
    const p = project();
    const result = await exportSubtitles(
      fs,
      p,
      {
        ...scope({ exportMode: 'loops', selectedLoopIds: ['l1', 'l4'] }),
        format: 'ass',
        rolePrefix: true,
      },
      '/out',
      'essai',
    );
    expect(result).toEqual({
      files: [
        {
          path: '/out/essai-Entree-en-scene.ass',
          loopLabel: 'Entrée en scène',
          loopIndex: 0,
          durationSec: 4,
        },
        { path: '/out/essai-boucle-4.ass', loopLabel: 'boucle-4', loopIndex: 1, durationSec: 2 },
      ],
      directory: '/out',
    });
    expect(fs.text('/out/essai-boucle-4.ass')).toMatch(/^\[Script Info\]/);
    expect(fs.text('/out/essai-boucle-4.ass')).toContain(',,[A] : Long');
    const detx = await exportDetx(fs, p, '/out', 'essai');
    expect(detx).toEqual({
      files: [{ path: '/out/essai.detx', loopLabel: null, loopIndex: null, durationSec: 0 }],
      directory: null,
    });
    expect(fs.text('/out/essai.detx')).toMatch(
      /^<\?xml version="1.0" encoding="UTF-8" standalone="no" \?>\n<detx>/,
    );
    await expect(exportDetx(fs, p, '/nulle-part', 'essai')).rejects.toBeInstanceOf(
      ExportOutputDirMissingError,
    );
    expect([
      textExportMessage('srt', 1),
      textExportMessage('ass', 3),
      textExportMessage('detx', 1),
    ]).toEqual(['SRT exporté', '3 fichiers ASS exportés', 'DETX exporté']);
  });
});
