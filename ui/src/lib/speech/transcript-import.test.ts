import { describe, expect, it } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import { counter, role } from '$lib/editor/test-band';
import type { SpokenWord } from './segmentation';
import {
  applyImport,
  CREATED_ROLE_FONT,
  editRowText,
  importedCount,
  initRecap,
  merge,
  reassignRowToRole,
  setExistingRole,
  setName,
  toggleEnabled,
  unmerge,
  visibleRows,
  type TranscriptRecap,
} from './transcript-import';
import type { Transcript } from './transcription-job';

function word(text: string, startMs: number, endMs: number, speakerId: string): SpokenWord {
  return { text, startMs, endMs, confidence: 1, speakerId };
}

const transcript: Transcript = {
  language: 'fr',
  speakers: ['1', '2', '3'],
  words: [
    word('Bonjour', 0, 400, '1'),
    word('madame.', 450, 900, '1'),
    word('Entrez', 1500, 1900, '2'),
    word('donc,', 1950, 2300, '2'),
    word('je', 2700, 2800, '2'), // pause over 250 ms: a precise cut
    word('vous', 2850, 3000, '2'),
    word('attendais.', 3050, 3600, '2'),
    word('Merci.', 4200, 4700, '3'),
  ],
};

function project(): ZezeraProject {
  const doc = createProject({ name: 'Essai', newId: counter('p'), duration: 600 });
  return { ...doc, roles: [role('r-old', 4, { name: 'Marc' })] };
}

function recap(offset = 0): TranscriptRecap {
  return initRecap(transcript, project(), offset);
}

describe('transcript review', () => {
  it('starts with one row per phrase and one speaker to create per voice, tracks in turn', () => {
    const r = recap();
    expect(r.rows.map((row) => [row.speakerId, row.text])).toEqual([
      ['1', 'Bonjour madame.'],
      ['2', 'Entrez donc, je vous attendais.'],
      ['3', 'Merci.'],
    ]);
    expect(r.speakers.map((s) => [s.name, s.color, s.trackId, s.kind, s.enabled])).toEqual([
      ['Speaker 1', '#8b5cf6', 0, 'create', true],
      ['Speaker 2', '#06b6d4', 1, 'create', true],
      ['Speaker 3', '#f59e0b', 0, 'create', true],
    ]);
    expect(importedCount(r)).toBe(3);
  });

  it('counts only rows of enabled speakers that create or map a role', () => {
    let r = toggleEnabled(recap(), '3');
    expect(importedCount(r)).toBe(2);
    r = setExistingRole(r, '2', null); // mapped to nothing yet
    expect(importedCount(r)).toBe(1);
    r = setExistingRole(r, '2', 'r-old');
    expect(importedCount(r)).toBe(2);
  });

  it('follows merges, stops on a cycle, and filters rows by final speaker', () => {
    let r = merge(recap(), '2', '1');
    r = { ...r, filter: '1' };
    expect(visibleRows(r)).toEqual([0, 1]);
    r = merge(r, '1', '2'); // a cycle: each stops where it closes
    expect(() => visibleRows(r)).not.toThrow();
    r = unmerge(unmerge(r, '1'), '2');
    expect(visibleRows(r)).toEqual([0]);
  });
});

describe('applyImport', () => {
  const ids = () => counter('n');

  it('shifts phrases by the offset and creates roles after the existing ones', () => {
    const r = setName(recap(120), '1', '  Anne  ');
    const doc = applyImport(project(), r, ids());
    const created = doc.roles.slice(1);
    expect(created.map((x) => [x.name, x.color, x.font, x.sortOrder, x.isVisible])).toEqual([
      ['Anne', '#8b5cf6', CREATED_ROLE_FONT, 5, true],
      ['Speaker 2', '#06b6d4', CREATED_ROLE_FONT, 6, true],
      ['Speaker 3', '#f59e0b', CREATED_ROLE_FONT, 7, true],
    ]);
    expect(doc.phrases.map((p) => [p.text, p.startTime, p.endTime, p.trackId])).toEqual([
      ['Bonjour madame.', 120, 120.9, 0],
      ['Entrez donc, je vous attendais.', 121.5, 123.6, 1],
      ['Merci.', 124.2, 124.7, 0],
    ]);
    expect(doc.phrases[0].startTC).toBe('00:02:00:00');
    expect(doc.phrases[1].segments).toEqual([
      { text: 'Entrez donc, je vous attendais.', startTime: 121.5, endTime: 123.6 },
    ]);
    expect(doc.metadata.transcriptionLanguage).toBe('fr');
  });

  it('merging speaker 2 into speaker 1 gives one role with the phrases of both', () => {
    const doc = applyImport(project(), toggleEnabled(merge(recap(), '2', '1'), '3'), ids());
    expect(doc.roles.map((x) => x.name)).toEqual(['Marc', 'Speaker 1']);
    const roleId = doc.roles[1].id;
    expect(doc.phrases.map((p) => [p.text, p.roleId])).toEqual([
      ['Bonjour madame.', roleId],
      ['Entrez donc, je vous attendais.', roleId],
    ]);
  });

  it('cuts precise segments shifted by the offset, except for an edited row', () => {
    let r: TranscriptRecap = { ...recap(10), cutMode: 'precise', density: 0.5 };
    let doc = applyImport(project(), r, ids());
    const segments = doc.phrases[1].segments;
    expect(segments.length).toBeGreaterThan(1);
    expect(segments.map((s) => s.text).join('')).toBe('Entrez donc, je vous attendais.');
    expect(segments[0].startTime).toBe(11.5);
    expect(segments.at(-1)!.endTime).toBe(13.6);
    expect(segments.some((s) => s.startTime === 12.7)).toBe(true); // the forced cut before "je"

    r = editRowText(r, 1, 'Entrez, je vous attendais.');
    doc = applyImport(project(), r, ids());
    expect(doc.phrases[1].text).toBe('Entrez, je vous attendais.');
    expect(doc.phrases[1].segments).toHaveLength(1);
  });

  it('gives a row to an existing role through one mapping speaker', () => {
    const marc = { id: 'r-old', name: 'Marc', color: '#123456' };
    let r = reassignRowToRole(recap(), 0, marc, 1);
    r = reassignRowToRole(r, 2, marc, 1);
    expect(r.speakers.filter((s) => s.existingRoleId === 'r-old')).toHaveLength(1);
    const doc = applyImport(project(), r, ids());
    expect(doc.phrases.filter((p) => p.roleId === 'r-old').map((p) => p.text)).toEqual([
      'Bonjour madame.',
      'Merci.',
    ]);
    expect(doc.roles.map((x) => x.name)).toEqual(['Marc', 'Speaker 1', 'Speaker 2', 'Speaker 3']);
  });
});
