import { describe, expect, it } from 'vitest';
import type { ZezeraProject } from '$lib/document/types';
import { counter } from '$lib/editor/test-band';
import { createCueAtCursor, deleteCues, mergeCues, sliceCue, wordBoundaryNear } from './cue-edits';
import { adapted, statuses, version, withVoText } from './test-versions';
import { cueStatus, setCueTexts, validateCues } from './versions';

describe('a new adapted line at the cursor', () => {
  it.each<[string, number, string | null, (p: ZezeraProject) => ZezeraProject, unknown]>([
    [
      'on the selected line’s track and role',
      10.01,
      'v3',
      (p) => p,
      { start: 10, end: 12, role: 'b', track: 0 },
    ],
    [
      'cut at the end of the band',
      59.5,
      null,
      (p) => p,
      { start: 59.52, end: 60, role: 'a', track: 0 },
    ],
    ['refused at the very end', 60, null, (p) => p, 'Placez le curseur avant la fin de la bande.'],
    [
      'refused without an unlocked track',
      1,
      null,
      (p) => ({
        ...p,
        adaptation: {
          ...p.adaptation!,
          versions: [
            { ...version(p), tracks: version(p).tracks.map((t) => ({ ...t, isLocked: true })) },
          ],
        },
      }),
      'Ajoutez ou déverrouillez une piste avant de créer une réplique.',
    ],
  ])('is placed %s', (_name, time, selected, prepare, expected) => {
    const project = prepare(adapted().project);
    const run = () => createCueAtCursor(project, 'v1', time, selected, counter('n'));
    if (typeof expected === 'string') {
      expect(run).toThrow(expected);
      return;
    }
    const added = version(run()).phrases.find((p) => p.id === 'n1')!;
    expect({
      start: added.startTime,
      end: added.endTime,
      role: added.roleId,
      track: added.trackId,
    }).toEqual(expected);
    expect(version(run()).cues.n1).toEqual({
      sourceIds: [],
      sourceFingerprints: {},
      validated: false,
    });
  });
});

describe('deleting adapted lines', () => {
  it('removes the lines and their links, leaving the VO and the other lines', () => {
    const { project } = adapted();
    const next = deleteCues(project, 'v1', ['v2', 'v4']);
    const v = version(next);
    expect(v.phrases.map((p) => p.id)).toEqual(
      version(project)
        .phrases.map((p) => p.id)
        .filter((id) => id !== 'v2' && id !== 'v4'),
    );
    expect(Object.keys(v.cues).sort()).toEqual(v.phrases.map((p) => p.id).sort());
    expect(next.phrases).toBe(project.phrases);
    expect(deleteCues(project, 'v1', [])).toBe(project);
  });

  it('refuses an unknown line and changes nothing', () => {
    const { project } = adapted();
    const before = structuredClone(project);
    expect(() => deleteCues(project, 'v1', ['v2', 'gone'])).toThrow(
      'Une réplique à supprimer est introuvable.',
    );
    expect(project).toEqual(before);
  });
});

describe('merging adapted lines', () => {
  /** Alice's two lines (1–2 s and 5–6 s) on one track, Bob's between them on another. */
  function apart(): ZezeraProject {
    const { project } = adapted();
    const v = version(project);
    const moved = v.phrases.map((p) => (p.roleId === 'b' ? { ...p, trackId: 1 } : p));
    return {
      ...project,
      adaptation: { ...project.adaptation!, versions: [{ ...v, phrases: moved }] },
    };
  }

  it('links the union of the sources and keeps the stored fingerprints', () => {
    const project = setCueTexts(
      apart(),
      'v1',
      new Map([
        ['v2', 'Hello.'],
        ['v4', 'Bye.'],
      ]),
    );
    const merged = mergeCues(withVoText(project, 'p1', 'Bonjour !'), 'v1', ['v4', 'v2']);
    const v = version(merged);
    expect(v.phrases.map((p) => [p.id, p.startTime, p.endTime, p.text])).toEqual([
      ['v2', 1, 6, 'Hello. Bye.'],
      ['v3', 3, 4, ''],
    ]);
    expect(v.cues.v2.sourceIds).toEqual(['p1', 'p3']);
    expect(v.cues).not.toHaveProperty('v4');
    // p1 changed before the merge: the merged line must still be reviewed.
    expect(cueStatus(merged, v, v.phrases[0])).toBe('source-changed');
  });

  it.each([
    ['one line', ['v2'], 'Sélectionnez au moins deux répliques à fusionner'],
    ['two tracks', ['v2', 'v3'], 'Les répliques doivent être sur la même piste'],
  ])('refuses %s', (_name, ids, message) => {
    expect(() => mergeCues(apart(), 'v1', ids)).toThrow(message);
  });

  it('refuses two roles and a line between', () => {
    const { project } = adapted();
    expect(() => mergeCues(project, 'v1', ['v2', 'v3'])).toThrow(
      'Les répliques doivent avoir le même rôle',
    );
    expect(() => mergeCues(project, 'v1', ['v2', 'v4'])).toThrow(
      'Une autre réplique se trouve entre les répliques sélectionnées',
    );
  });
});

describe('cutting an adapted line', () => {
  it('gives two halves that translate the same VO line', () => {
    const { project, ids } = adapted();
    const written = validateCues(
      setCueTexts(project, 'v1', new Map([[ids[0], 'Hello there friend']])),
      'v1',
      [ids[0]],
      true,
    );
    const cut = sliceCue(
      written,
      'v1',
      ids[0],
      1.4,
      wordBoundaryNear('Hello there friend', 0.4),
      counter('n'),
    );
    const v = version(cut);
    expect(v.phrases.slice(0, 2).map((p) => [p.id, p.startTime, p.endTime, p.text])).toEqual([
      [ids[0], 1, 1.4, 'Hello'],
      ['n1', 1.4, 2, 'there friend'],
    ]);
    expect(v.cues.n1.sourceIds).toEqual(['p1']);
    expect(statuses(cut).slice(0, 2)).toEqual(['draft', 'draft']);
    expect(() => sliceCue(written, 'v1', ids[0], 1.98, 3, counter('m'))).toThrow(
      "Le playhead n'est pas dans la réplique sélectionnée",
    );
  });

  it.each([
    ['Hello there friend', 0, 0],
    ['Hello there friend', 0.5, 6],
    ['Hello there friend', 1, 18],
    ['Unmot', 0.5, 5],
  ])('cuts %j at %s near index %i', (text, share, index) => {
    expect(wordBoundaryNear(text, share)).toBe(index);
  });
});
