/* A small project for the export tests: a 10 s video, two roles, two tracks. */
import { phrase } from '$lib/band/testing/phrases';
import { createProject } from '$lib/document/defaults';
import type { Loop, Phrase, Stem, ZezeraProject } from '$lib/document/types';
import { DEFAULT_APPEARANCE, type ExportAppearance } from '$lib/settings/export-settings';

export function testProject(change: Partial<ZezeraProject> = {}, duration = 10): ZezeraProject {
  let n = 0;
  const base = createProject({
    name: 'Le Grand Départ',
    videoPath: '/media/film.mp4',
    duration,
    newId: () => `id-${n++}`,
    now: () => new Date(0),
  });
  return {
    ...base,
    roles: [
      {
        id: 'r',
        name: 'Paul',
        color: '#ff0000',
        font: 'sans-serif',
        isVisible: true,
        sortOrder: 0,
      },
      { id: 's', name: 'Marie', color: '#ffff00', font: 'serif', isVisible: true, sortOrder: 1 },
    ],
    ...change,
  };
}

/** A ready stem of the video `src`, its file at `filePath`. */
export const readyStem = (id: string, kind: Stem['kind'], filePath: string): Stem => ({
  id,
  sourceId: 'src',
  kind,
  filePath,
  isMuted: false,
  isSolo: false,
  volume: 1,
  status: 'ready',
});

export const line = (id: string, start: number, end: number, fields: Partial<Phrase> = {}) =>
  phrase([{ text: `Texte ${id}` }], start, end, { id, ...fields });

export const loop = (id: string, start: number, end: number, fields: Partial<Loop> = {}): Loop => ({
  id,
  autoNumber: 1,
  label: '',
  startTime: start,
  endTime: end,
  startTC: '',
  endTC: '',
  roleIds: [],
  ...fields,
});

export const appearance = (change: Partial<ExportAppearance> = {}): ExportAppearance => ({
  ...DEFAULT_APPEARANCE,
  ...change,
});
