/* Small projects and takes for the dubbing tests. */
import { createProject } from '$lib/document/defaults';
import type { DubbingTake, Phrase, ZezeraProject } from '$lib/document/types';

export function phrase(id: string, startTime: number, endTime: number, roleId = 'r1'): Phrase {
  return {
    id,
    startTime,
    endTime,
    startTC: '',
    endTC: '',
    text: id,
    roleId,
    trackId: 0,
    formatting: { isBold: false, isItalic: false, hasUnderline: false },
    segments: [{ text: id, startTime, endTime }],
  } as Phrase;
}

export function take(
  id: string,
  phraseId: string,
  recordedAt: string,
  filePath = `/rec/p/${id}.wav`,
): DubbingTake {
  return {
    id,
    phraseId,
    roleId: 'r1',
    filePath,
    anchorTime: 0,
    duration: 6,
    source: 'adr',
    offset: 0,
    gain: 1,
    recordedAt,
  };
}

export function project(id: string, phrases: Phrase[], takes: DubbingTake[] = []): ZezeraProject {
  const created = createProject({ name: id, newId: () => id });
  const roles = ['r1', 'r2'].map((roleId, sortOrder) => ({
    id: roleId,
    name: roleId,
    color: '#e11d48',
    font: 'Arial',
    isVisible: true,
    sortOrder,
  }));
  return {
    ...created,
    metadata: { ...created.metadata, id },
    roles,
    phrases,
    dubbing: { takes, selectedTakeByPhrase: {}, latencyOffset: 0, mixBase: 'vo' },
  };
}
