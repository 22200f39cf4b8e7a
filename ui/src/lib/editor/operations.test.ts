import { describe, expect, it, vi } from 'vitest';
import { COALESCE_MS } from './history.svelte';
import type { EditorStore } from './editor-store.svelte';
import { takeSnapshot } from './snapshot';
import { band, editorOver, type BandSketch } from './test-band';

/*
 * Every editing operation, one row each: it changes the content, records one entry with its
 * label, undo gives back the content as it was and redo the content as it became.
 */

const PHRASES: BandSketch = {
  phrases: [
    {
      id: 'x',
      span: [1, 3],
      role: 'a',
      track: 0,
      segments: [
        ['Bon', 1, 2],
        ['jour', 2, 3],
      ],
    },
    { id: 'y', span: [4, 5], role: 'a', track: 0, text: 'toi' },
    {
      id: 'z',
      span: [6, 7],
      role: 'b',
      track: 1,
      segments: [
        ['a', 6, 6.4],
        ['b', 6.6, 7],
      ],
    },
  ],
};

const MARKERS: BandSketch = {
  ...PHRASES,
  change: (p) => ({
    ...p,
    bookmarks: [
      { id: 'm1', timecode: 5, timecodeString: '00:00:05:00', label: '', source: 'manual' },
      { id: 'm2', timecode: 8, timecodeString: '00:00:08:00', label: '', source: 'auto' },
    ],
    loops: [
      {
        id: 'l1',
        autoNumber: 1,
        label: '',
        startTime: 10,
        endTime: 20,
        startTC: '',
        endTC: '',
        roleIds: [],
      },
      {
        id: 'l2',
        autoNumber: 2,
        label: '',
        startTime: 30,
        endTime: 40,
        startTC: '',
        endTC: '',
        roleIds: [],
      },
    ],
    customSigns: [{ code: 'toux', label: 'Toux' }],
  }),
};

interface Row {
  label: string;
  run: (editor: EditorStore) => unknown;
  band?: BandSketch;
  /** Edits made before, not part of the row's entry. */
  setup?: (editor: EditorStore) => void;
}

const ROWS: Record<string, Row> = {
  addPhrase: {
    label: 'Réplique ajoutée',
    run: (e) => e.addPhrase({ startTime: 8, endTime: 9, roleId: 'a', trackId: 1 }),
  },
  addPhraseAtTime: { label: 'Réplique ajoutée', run: (e) => e.addPhraseAtTime(10) },
  addPhraseAtPlayhead: { label: 'Réplique ajoutée', run: (e) => e.addPhraseAtPlayhead() },
  addSignPhraseAtPlayhead: {
    label: 'Réplique ajoutée',
    run: (e) => e.addSignPhraseAtPlayhead('rire'),
  },
  duplicatePhrase: { label: 'Réplique ajoutée', run: (e) => e.duplicatePhrase('x') },
  updatePhrase: { label: 'Réplique modifiée', run: (e) => e.updatePhrase('x', { endTime: 3.5 }) },
  typePhrase: {
    label: 'Réplique modifiée',
    run: (e) => {
      e.typePhrase('x', { segments: [{ text: 'B', startTime: 1, endTime: 3 }] });
      return e.typePhrase('x', { segments: [{ text: 'Bo', startTime: 1, endTime: 3 }] });
    },
  },
  updateMultiplePhrases: {
    label: 'Plusieurs répliques modifiées',
    run: (e) => e.updateMultiplePhrases([{ id: 'y', startTime: 4.5, endTime: 5.5, trackId: 1 }]),
  },
  movePhrase: { label: 'Déplacement de réplique', run: (e) => e.movePhrase('y', 1) },
  nudgeSelection: {
    label: 'Déplacement de la sélection',
    run: (e) => e.nudgeSelection(0.5, { phraseIds: ['x', 'y'], loopIds: [], bookmarkIds: [] }),
  },
  resizePhraseStart: {
    label: 'Début de réplique ajusté',
    run: (e) => e.resizePhraseStart('x', -0.5),
  },
  resizePhraseEnd: { label: 'Fin de réplique ajustée', run: (e) => e.resizePhraseEnd('x', -0.5) },
  deletePhrase: { label: 'Réplique supprimée', run: (e) => e.deletePhrase('y') },
  deletePhrases: { label: 'Répliques supprimées', run: (e) => e.deletePhrases(['x', 'y']) },
  deletePhrasesBookmarksAndLoops: {
    label: 'Sélection supprimée',
    run: (e) => e.deletePhrasesBookmarksAndLoops(['x'], [], []),
  },
  cutPhrases: { label: 'Sélection supprimée', run: (e) => e.cutPhrases(['z']) },
  pastePhrases: {
    label: 'Coller la sélection',
    run: (e) => {
      e.copyPhrases(['x', 'y']);
      return e.pastePhrases(20, 1);
    },
  },
  pastePhrase: {
    label: 'Réplique ajoutée',
    run: (e) => {
      e.copyPhrases(['y']);
      return e.pastePhrase(20);
    },
  },
  replaceAllPhrasesText: { label: 'Texte remplacé', run: (e) => e.replaceAllPhrasesText('o', '0') },
  setPhraseRole: { label: 'Rôle de réplique changé', run: (e) => e.setPhraseRole('x', 'b') },
  setPhrasesRole: {
    label: 'Rôle de plusieurs répliques changé',
    run: (e) => e.setPhrasesRole(['x', 'y'], 'b'),
  },
  cyclePhraseRole: { label: 'Rôle de réplique changé', run: (e) => e.cyclePhraseRole('x', 'next') },
  cyclePhrasesRole: {
    label: 'Rôle de plusieurs répliques changé',
    run: (e) => e.cyclePhrasesRole(['x', 'z'], 'prev'),
  },
  setPhraseRoleByIndex: {
    label: 'Rôle de réplique changé',
    run: (e) => e.setPhraseRoleByIndex('x', 1),
  },
  togglePhraseStyle: { label: 'Réplique modifiée', run: (e) => e.togglePhraseStyle('x', 'isBold') },
  setPhrasesFormat: {
    label: 'Style de plusieurs répliques changé',
    run: (e) => e.setPhrasesFormat(['x', 'y'], 'isItalic', true),
  },
  splitPhrase: { label: 'Réplique divisée', run: (e) => e.splitPhrase('y', 4.5, 1) },
  slicePhrase: { label: 'Réplique séparée', run: (e) => e.slicePhrase('x', 2) },
  slicePhraseAtBoundary: { label: 'Réplique séparée', run: (e) => e.slicePhraseAtBoundary('z', 0) },
  mergeSegments: { label: 'Segments fusionnés', run: (e) => e.mergeSegments('x', 0) },
  resizeSegmentBoundary: {
    label: 'Limite de segment déplacée',
    run: (e) => e.resizeSegmentBoundary('x', 0, 2.5),
  },
  moveSegmentBoundary: {
    label: 'Limite de segment déplacée',
    run: (e) => e.moveSegmentBoundary('x', 0, -0.2),
  },
  insertSegmentGap: { label: 'Pause insérée', run: (e) => e.insertSegmentGap('x', 0) },
  closeSegmentGap: { label: 'Pause fermée', run: (e) => e.closeSegmentGap('z', 0) },
  resizeSegmentEdge: {
    label: 'Pause ajustée',
    run: (e) => e.resizeSegmentEdge('z', 0, 'left', 6.5),
  },
  nudgeSegmentGapEdge: {
    label: 'Pause ajustée',
    run: (e) => e.nudgeSegmentGapEdge('z', 0, 'right', -0.1),
  },
  moveSegmentGap: { label: 'Pause déplacée', run: (e) => e.moveSegmentGap('z', 0, 0.1) },
  mergePhrases: { label: 'Répliques fusionnées', run: (e) => e.mergePhrases(['x', 'y']) },

  addTrack: { label: 'Piste ajoutée', run: (e) => e.addTrack() },
  renameTrack: { label: 'Piste renommée', run: (e) => e.renameTrack(1, ' Voix off ') },
  assignRoleToTrack: { label: 'Rôle assigné à la piste', run: (e) => e.assignRoleToTrack(1, 'a') },
  setTrackColor: { label: 'Couleur de piste changée', run: (e) => e.setTrackColor(0, '#ef4444') },
  resetTrackRolePreset: {
    label: 'Piste réinitialisée',
    setup: (e) => {
      e.assignRoleToTrack(1, 'b');
    },
    run: (e) => e.resetTrackRolePreset(1),
  },
  applyTrackRoleToAllCues: {
    label: 'Rôle appliqué aux répliques de la piste',
    setup: (e) => {
      e.assignRoleToTrack(0, 'b');
    },
    run: (e) => e.applyTrackRoleToAllCues(0),
  },
  removeTrack: {
    label: 'Piste supprimée',
    band: { ...PHRASES, tracks: 3 },
    run: (e) => e.removeTrack(2),
  },
  moveTrackPhrasesTo: {
    label: 'Répliques déplacées vers une piste',
    run: (e) => e.moveTrackPhrasesTo(0, 1),
  },
  reorderTracks: { label: 'Ordre des pistes modifié', run: (e) => e.reorderTracks([1, 0]) },
  assignPhraseToTrack: {
    label: 'Réplique changée de piste',
    run: (e) => e.assignPhraseToTrack('x', 1),
  },
  movePhraseTrack: { label: 'Réplique changée de piste', run: (e) => e.movePhraseTrack('z', -1) },
  moveSelectedPhrasesTrack: {
    label: 'Plusieurs répliques changées de piste',
    run: (e) => e.moveSelectedPhrasesTrack(['x', 'y'], 1),
  },
  assignPhrasesToTrack: {
    label: 'Plusieurs répliques changées de piste',
    run: (e) => e.assignPhrasesToTrack(['x', 'z'], 1),
  },
  applyTrackDistribution: {
    label: 'Répartition des répliques optimisée',
    band: {
      phrases: [
        { id: 'x', span: [1, 3], role: 'a', track: 0 },
        { id: 'y', span: [2, 4], role: 'b', track: 0 },
      ],
    },
    run: (e) => e.applyTrackDistribution(e.planTrackDistribution(null, 4)!),
  },

  addRole: {
    label: 'Rôle ajouté',
    run: (e) =>
      e.addRole({ name: 'ZOÉ', color: '#22c55e', font: 'Arial', isVisible: true, sortOrder: 2 }),
  },
  updateRole: { label: 'Rôle modifié', run: (e) => e.updateRole('a', { name: 'ANNA' }) },
  deleteRole: { label: 'Rôle supprimé', run: (e) => e.deleteRole('a') },
  updateRolesOrder: {
    label: 'Ordre des rôles modifié',
    run: (e) => e.updateRolesOrder(['b', 'a']),
  },
  setFontForAllRoles: {
    label: 'Police de tous les rôles changée',
    run: (e) => e.setFontForAllRoles("Georgia, 'Times New Roman', serif"),
  },
  fixRoleColorsContrast: {
    label: 'Contraste des rôles corrigé',
    band: {
      ...PHRASES,
      change: (p) => ({ ...p, export: { ...p.export, previewTimelineBgColor: '#ffffff' } }),
    },
    run: (e) => e.fixRoleColorsContrast(),
  },
  setRolePerformer: {
    label: 'Comédien du rôle modifié',
    run: (e) => e.setRolePerformer('a', ' Léa '),
  },
  setRoleCategory: {
    label: 'Catégorie du rôle modifiée',
    setup: (e) => {
      e.addRoleCategory('Famille');
    },
    run: (e) => e.setRoleCategory('a', 'n1'),
  },
  addRoleCategory: { label: 'Catégorie ajoutée', run: (e) => e.addRoleCategory('Famille') },
  renameRoleCategory: {
    label: 'Catégorie renommée',
    setup: (e) => {
      e.addRoleCategory('Famille');
    },
    run: (e) => e.renameRoleCategory('n1', 'Voisins'),
  },
  reorderRoleCategories: {
    label: 'Ordre des catégories modifié',
    setup: (e) => {
      e.addRoleCategory('Famille');
      e.addRoleCategory('Voisins');
    },
    run: (e) => e.reorderRoleCategories(['n2', 'n1']),
  },
  deleteRoleCategory: {
    label: 'Catégorie supprimée',
    setup: (e) => {
      e.addRoleCategory('Famille');
      e.setRoleCategory('a', 'n1');
    },
    run: (e) => e.deleteRoleCategory('n1'),
  },

  addBookmark: { label: 'Repère ajouté', run: (e) => e.addBookmark({ timecode: 12 }) },
  updateBookmark: {
    label: 'Repère modifié',
    band: MARKERS,
    run: (e) => e.updateBookmark('m1', { label: 'Porte' }),
  },
  deleteBookmark: { label: 'Repère supprimé', band: MARKERS, run: (e) => e.deleteBookmark('m1') },
  deleteBookmarks: {
    label: 'Repères supprimés',
    band: MARKERS,
    run: (e) => e.deleteBookmarks(['m1', 'm2']),
  },
  addLoop: { label: 'Boucle créée', run: (e) => e.addLoop({ startTime: 2, endTime: 4 }) },
  addLoopAtTime: { label: 'Boucle créée', run: (e) => e.addLoopAtTime(30) },
  addLoopAtPlayhead: { label: 'Boucle créée', run: (e) => e.addLoopAtPlayhead() },
  updateLoop: {
    label: 'Boucle modifiée',
    band: MARKERS,
    run: (e) => e.updateLoop('l1', { startTime: 35, endTime: 45 }),
  },
  deleteLoop: { label: 'Boucle supprimée', band: MARKERS, run: (e) => e.deleteLoop('l1') },
  deleteLoops: {
    label: 'Boucles supprimées',
    band: MARKERS,
    run: (e) => e.deleteLoops(['l1', 'l2']),
  },
  addCustomSign: {
    label: 'Signe personnalisé ajouté',
    run: (e) => e.addCustomSign('toux', 'Toux'),
  },
  renameCustomSign: {
    label: 'Signe personnalisé renommé',
    band: MARKERS,
    run: (e) => e.renameCustomSign('toux', 'tousse'),
  },
  removeCustomSign: {
    label: 'Signe personnalisé supprimé',
    band: MARKERS,
    run: (e) => e.removeCustomSign('toux'),
  },
  setStartTimecodeOffset: {
    label: 'TC de début modifié',
    run: (e) => e.setStartTimecodeOffset(3600),
  },
  applyDetectedShots: {
    label: 'Détection de plans appliquée',
    band: MARKERS,
    run: (e) => e.applyDetectedShots([3, 9], 0.3, 60),
  },
  commitZezeraShift: {
    label: 'Décalage temporel appliqué',
    band: MARKERS,
    run: (e) => {
      e.beginZezeraShift();
      e.setZezeraShiftOffset(0.5);
      return e.commitZezeraShift();
    },
  },
};

const content = (editor: EditorStore) => JSON.stringify(takeSnapshot(editor.project));

describe('every editing operation is one labelled, undoable entry', () => {
  it.each(Object.entries(ROWS))('%s', (_name, row) => {
    const { editor } = editorOver(band(row.band ?? PHRASES));
    row.setup?.(editor);
    editor.history.reset();
    const before = content(editor);
    row.run(editor);
    editor.history.flushCoalescedHistory();
    const after = content(editor);
    expect(after).not.toBe(before);
    expect(editor.history.presentLabel).toBe(row.label);
    expect(editor.history.past.length).toBe(1);
    expect(editor.undo()).toBe(true);
    expect(content(editor)).toBe(before);
    expect(editor.redo()).toBe(true);
    expect(content(editor)).toBe(after);
  });
});

describe('edits and the session', () => {
  it('mark the project modified and stamp its update time', () => {
    const { editor, session } = editorOver(band(PHRASES));
    editor.movePhrase('x', 1);
    expect(session.isDirty).toBe(true);
    expect(session.currentProject?.metadata.updatedAt.toISOString()).toBe(
      '2024-01-02T00:00:00.000Z',
    );
  });

  it('never change the arrays of the previous document', () => {
    const { editor } = editorOver(band(PHRASES));
    const before = editor.project!;
    const frozen = JSON.stringify(before);
    editor.resizePhraseEnd('x', 1);
    editor.deletePhrase('y');
    editor.mergeSegments('z', 0);
    expect(JSON.stringify(before)).toBe(frozen);
  });

  it('are refused in read-only access, and record nothing', () => {
    const { editor } = editorOver(band(PHRASES), { readOnly: () => true });
    expect(editor.movePhrase('x', 1)).toBe(false);
    expect(editor.history.canUndo).toBe(false);
  });

  it('refuse undo while a band gesture runs', () => {
    const { editor } = editorOver(band(PHRASES));
    editor.movePhrase('x', 1);
    const end = editor.beginGesture();
    expect(editor.undo()).toBe(false);
    end();
    expect(editor.undo()).toBe(true);
  });

  it('keep as many entries as the preference says, following its changes', () => {
    const preferences = {
      undoHistorySize: 3,
      defaultSignDurationSec: 0.5,
      preRollSec: 2,
      postRollSec: 2,
    };
    const { editor } = editorOver(band(PHRASES), { preferences: () => preferences });
    for (let i = 0; i < 5; i++) editor.movePhrase('y', 1);
    expect(editor.history.past.length).toBe(3);
    preferences.undoHistorySize = 1;
    editor.movePhrase('y', 1);
    expect(editor.history.past.length).toBe(1);
    editor.undo();
    expect(editor.undo()).toBe(false);
    expect(editor.project!.phrases[1].startTime).toBe(9);
  });

  it('restart the history when another project is installed', () => {
    const { editor, session } = editorOver(band(PHRASES));
    editor.movePhrase('x', 1);
    session.install(band(), { userPath: null, workingCopy: null });
    expect(editor.history.canUndo).toBe(false);
    expect(editor.history.presentLabel).toBe('Ouverture du projet');
  });

  it('keep the duration of a replaced video when undoing', () => {
    const { editor, session } = editorOver(band(PHRASES));
    editor.movePhrase('x', 1);
    session.update((doc) => ({
      ...doc,
      video: {
        ...doc.video,
        source: { ...doc.video.source!, path: '/films/autre.mp4', duration: 90 },
      },
      timeline: { ...doc.timeline, totalDuration: 90 },
    }));
    editor.undo();
    expect(editor.project?.timeline.totalDuration).toBe(90);
    expect(editor.project?.phrases[0].startTime).toBe(1);
  });

  it('jump across several entries and report it once', () => {
    const { editor, track } = editorOver(band(PHRASES));
    editor.movePhrase('x', 1);
    editor.movePhrase('y', 1);
    editor.deletePhrase('z');
    expect(editor.jumpHistory(0)).toBe(true);
    expect(editor.project?.phrases.map((p) => p.startTime)).toEqual([1, 4, 6]);
    expect(editor.history.future.length).toBe(3);
    expect(editor.jumpHistory(2)).toBe(true);
    expect(editor.project?.phrases.map((p) => p.startTime)).toEqual([2, 5, 6]);
    expect(track.mock.calls.filter(([event]) => event === 'editor.history_jump').length).toBe(2);
  });

  it('make a three-second drag one entry that undo takes back whole', () => {
    vi.useFakeTimers();
    const { editor } = editorOver(band(PHRASES));
    const end = editor.beginGesture();
    for (let ms = 0; ms < 3000; ms += 50) {
      editor.movePhrase('y', 0.05, true);
      vi.advanceTimersByTime(50);
    }
    expect(editor.undo()).toBe(false);
    end();
    vi.advanceTimersByTime(COALESCE_MS);
    expect(editor.history.past.length).toBe(1);
    expect(editor.history.presentLabel).toBe('Déplacement de réplique');
    editor.undo();
    expect(editor.project!.phrases[1].startTime).toBe(4);
    vi.useRealTimers();
  });

  it('put every step of a refused jump back', () => {
    const notices: string[] = [];
    const { editor, session } = editorOver(band(PHRASES), {
      adaptationRefusal: () => 'verrou',
      notify: (message) => notices.push(message),
    });
    editor.movePhrase('x', 1);
    session.update((doc) => ({ ...doc, adaptation: { sourceLanguage: 'fr', versions: [] } }));
    editor.movePhrase('y', 1);
    const before = editor.history.timeline;
    expect(editor.jumpHistory(0)).toBe(false);
    expect(notices).toEqual(['verrou']);
    expect(editor.history.timeline).toEqual(before);
    expect(editor.project!.phrases.map((p) => p.startTime)).toEqual([2, 5, 6]);
  });

  it('put the history back when the adaptation may not be replaced', () => {
    const refusal = 'Piste verrouillée par Zoé';
    const notices: string[] = [];
    const { editor, session } = editorOver(band(PHRASES), {
      adaptationRefusal: () => refusal,
      notify: (message) => notices.push(message),
    });
    session.update((doc) => ({ ...doc, adaptation: { sourceLanguage: 'fr', versions: [] } }));
    editor.history.pushUndoSnapshot('Adaptation');
    session.update((doc) => ({ ...doc, adaptation: { sourceLanguage: 'en', versions: [] } }));
    expect(editor.undo()).toBe(false);
    expect(notices).toEqual([refusal]);
    expect(editor.history.past.length).toBe(1);
    expect(editor.project?.adaptation?.sourceLanguage).toBe('en');
  });
});
