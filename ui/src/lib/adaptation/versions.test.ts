import { describe, expect, it, vi } from 'vitest';
import { createAdaptationVersion } from '$lib/document/adaptation';
import type { ZezeraProject } from '$lib/document/types';
import { actionEnabled, editorAction } from '$lib/editor/actions';
import { actionContext, band, counter, editorOver } from '$lib/editor/test-band';
import {
  AdaptationView,
  adaptationView,
  changeEditorMode,
  SOURCE_CHOICE,
} from './adaptation-view.svelte';
import {
  acceptSource,
  applyPaste,
  completion,
  completionSummary,
  copyAdaptation,
  createCueForSource,
  createMissingCues,
  cueStatus,
  currentLanguageChoices,
  pendingCue,
  previewPaste,
  projectForVersion,
  projectInLanguage,
  relinkSources,
  renameVersion,
  replaceVersionTracks,
  setCueTexts,
  setSourceLanguage,
  standaloneProjectFromVersion,
  validateCues,
  versionTracksFromSource,
  withNewVersionTrack,
} from './versions';
import { ACCESS_TEXTS, adaptationRefusal } from './access';
import { versionView, type ViewFilters } from './version-view';
import { adapted, statuses, version, withVoText } from './test-versions';

const ALL: ViewFilters = {
  compareSource: true,
  timelineOverview: false,
  focusMode: 'role',
  roleIds: null,
  trackIds: null,
};

describe('adapted phrases and their states', () => {
  it('goes from "À adapter" to "Brouillon" to "Validée", and back to draft when edited', () => {
    const { project, ids } = adapted();
    expect(statuses(project)).toEqual(['empty', 'empty', 'empty']);
    const written = setCueTexts(project, 'v1', new Map([[ids[0], 'Hello.']]));
    const validated = validateCues(written, 'v1', [ids[0]], true);
    expect(statuses(validated)).toEqual(['validated', 'empty', 'empty']);
    const edited = setCueTexts(validated, 'v1', new Map([[ids[0], 'Hi.']]));
    expect(statuses(edited)[0]).toBe('draft');
    expect(setCueTexts(edited, 'v1', new Map([[ids[0], 'Hi.']]))).toBe(edited);
  });

  it('refuses to validate an empty phrase or one whose VO changed', () => {
    const { project, ids } = adapted();
    expect(() => validateCues(project, 'v1', [ids[1]], true)).toThrow(
      'Complétez le texte et vérifiez sa source avant validation.',
    );
    const written = setCueTexts(project, 'v1', new Map([[ids[1], 'Hi!']]));
    const voChanged = withVoText(written, 'p2', 'Salut, toi !');
    expect(statuses(voChanged)[1]).toBe('source-changed');
    expect(() => validateCues(voChanged, 'v1', [ids[1]], true)).toThrowError(
      expect.objectContaining({ code: 'REVIEW_REQUIRED' }),
    );
    const accepted = acceptSource(voChanged, 'v1', [ids[1]]);
    expect(statuses(accepted)[1]).toBe('draft');
    expect(version(accepted).cues[ids[1]].validated).toBe(false);
  });

  it('refuses a version name equal to another of the same language but for case', () => {
    const { project } = adapted();
    const second = createAdaptationVersion(project, 'fr', 'en', 'Second', counter('w'));
    expect(() => renameVersion(second, 'w1', ' english ')).toThrowError(
      expect.objectContaining({ code: 'INVALID_NAME' }),
    );
    expect(version(renameVersion(second, 'v1', 'UK')).name).toBe('UK');
  });

  it('counts completion and creates the missing phrases of new VO lines', () => {
    const { project, ids } = adapted();
    const written = setCueTexts(project, 'v1', new Map([[ids[0], 'Hello.']]));
    const withNewVo: ZezeraProject = {
      ...written,
      phrases: [
        ...written.phrases,
        {
          ...written.phrases[0],
          id: 'p4',
          startTime: 7,
          endTime: 8,
          segments: [{ text: 'Encore', startTime: 7, endTime: 8 }],
        },
      ],
    };
    const before = completion(withNewVo, version(withNewVo));
    expect(before).toEqual({
      total: 4,
      written: 1,
      validated: 0,
      review: 0,
      remaining: 3,
      percent: 25,
    });
    expect(completionSummary(before)).toBe('1 textes renseignés sur 4, 0 répliques validées');
    // Alice's part only: her two adapted lines and her new VO line.
    const alice = versionView(withNewVo, version(withNewVo), {
      ...ALL,
      roleIds: new Set(['a']),
    });
    expect(completion(withNewVo, version(withNewVo), alice)).toMatchObject({
      total: 3,
      written: 1,
      percent: 33,
    });
    const created = createMissingCues(withNewVo, 'v1', null, null, counter('n'));
    expect(version(created).phrases.map((p) => [p.id, p.startTime])).toEqual([
      [ids[0], 1],
      [ids[1], 3],
      [ids[2], 5],
      ['n1', 7],
    ]);
    expect(createMissingCues(created, 'v1', null, null, counter('m'))).toBe(created);
  });
});

describe('clipboard of a version', () => {
  it('copies adapted and VO texts as lines or as an identified document', () => {
    const { project, ids } = adapted();
    const written = setCueTexts(
      project,
      'v1',
      new Map([
        [ids[0], 'Hello.'],
        [ids[2], 'Bye.'],
      ]),
    );
    expect(copyAdaptation(written, 'v1', [ids[2], ids[0]], 'target', 'plain')).toBe('Hello.\nBye.');
    expect(copyAdaptation(written, 'v1', [ids[0], ids[2]], 'source', 'plain')).toBe(
      'Bonjour.\nAu revoir.',
    );
    const identified = JSON.parse(copyAdaptation(written, 'v1', [ids[0]], 'target', 'identified'));
    expect(identified).toEqual({
      format: 'velmiran-adaptation/1',
      versionId: 'v1',
      rows: [
        {
          cueId: ids[0],
          role: 'Alice',
          startTC: '00:00:01:00',
          endTC: '00:00:02:00',
          text: 'Hello.',
        },
      ],
    });
  });

  it.each([
    [
      'three lines on two phrases',
      'a\nb\nc',
      'plain',
      '3 lignes pour 2 répliques sélectionnées. Une ligne est attendue par réplique.',
    ],
    [
      'text that is no JSON',
      '{',
      'identified',
      'Le texte identifié doit être un document JSON valide.',
    ],
    [
      'another version',
      '{"format":"velmiran-adaptation/1","versionId":"v9","rows":[{}]}',
      'identified',
      'Le texte identifié ne correspond pas à cette version.',
    ],
    [
      'a row without text',
      '{"format":"velmiran-adaptation/1","versionId":"v1","rows":[{"cueId":"v2"}]}',
      'identified',
      'Une ligne identifiée est invalide.',
    ],
    [
      'a row outside the selection',
      '{"format":"velmiran-adaptation/1","versionId":"v1","rows":[{"cueId":"v4","text":"x"}]}',
      'identified',
      'Une réplique est inconnue, répétée ou absente de la sélection.',
    ],
  ] as const)('refuses %s', (_name, text, format, message) => {
    const { project, ids } = adapted();
    expect(() => previewPaste(project, 'v1', [ids[0], ids[1]], text, format)).toThrow(message);
  });

  it('pastes lines in order, as drafts, and refuses a preview gone stale', () => {
    const { project, ids } = adapted();
    const preview = previewPaste(project, 'v1', [ids[1], ids[0]], 'Hello.\r\nHi!\n', 'plain');
    expect(preview.rows.map((r) => [r.cueId, r.before, r.after])).toEqual([
      [ids[0], '', 'Hello.'],
      [ids[1], '', 'Hi!'],
    ]);
    const pasted = applyPaste(project, preview, { versionId: 'v1', ids: [ids[0], ids[1]] });
    expect(version(pasted).phrases.map((p) => p.text)).toEqual(['Hello.', 'Hi!', '']);
    expect(statuses(pasted)).toEqual(['draft', 'draft', 'empty']);
    const changed = setCueTexts(project, 'v1', new Map([[ids[0], 'Other']]));
    expect(() => applyPaste(changed, preview, null)).toThrow(
      'Une réplique a changé. Recalculez l’aperçu avant de coller.',
    );
    expect(() => applyPaste(project, preview, { versionId: 'v1', ids: [ids[0]] })).toThrow(
      'La langue ou la sélection a changé. Recalculez l’aperçu avant de coller.',
    );
  });
});

describe('projection of a version for exports', () => {
  it('takes the version’s phrases and tracks, names the files and drops the adaptation', () => {
    const { project, ids } = adapted();
    const written = setCueTexts(project, 'v1', new Map([[ids[0], 'Hello.']]));
    const projected = projectForVersion(written, { kind: 'adaptation', versionId: 'v1' });
    expect(projected.phrases.map((p) => p.text)).toEqual(['Hello.', '', '']);
    expect(projected).not.toHaveProperty('adaptation');
    expect(projected.export.outputFilename).toBe('essai-en-english');
    const source = projectForVersion(written, { kind: 'source' });
    expect(source.phrases.map((p) => p.text)).toEqual(['Bonjour.', 'Salut !', 'Au revoir.']);
    expect(source).not.toHaveProperty('adaptation');
  });
});

describe('moving between lines to adapt', () => {
  it.each<[string, string | null, number, 1 | -1, string | null]>([
    ['the next pending one', 'v2', 0, 1, 'v4'],
    ['around the end', 'v4', 0, 1, 'v4'],
    ['the previous one, around the start', 'v2', 0, -1, 'v4'],
    ['from the cursor inside a phrase', null, 1.5, 1, 'v4'],
    ['from the cursor before a phrase', null, 4.5, 1, 'v4'],
    ['backwards from the cursor', null, 4.5, -1, 'v4'],
  ])('finds %s', (_name, from, time, direction, expected) => {
    const { project, ids } = adapted();
    // v2 written and validated, v3 validated: only v4 is pending.
    let p = setCueTexts(
      project,
      'v1',
      new Map([
        [ids[0], 'Hello.'],
        [ids[1], 'Hi!'],
      ]),
    );
    p = validateCues(p, 'v1', [ids[0], ids[1]], true);
    expect(pendingCue(p, version(p), from, time, direction)).toBe(expected);
  });

  it('cycles through every pending line and answers none when all are validated', () => {
    const { project, ids } = adapted();
    expect(pendingCue(project, version(project), ids[0], 0, 1)).toBe(ids[1]);
    expect(pendingCue(project, version(project), ids[2], 0, 1)).toBe(ids[0]);
    expect(pendingCue(project, version(project), null, 3.5, -1)).toBe(ids[0]);
    let p = setCueTexts(project, 'v1', new Map(ids.map((id) => [id, 'x'])));
    p = validateCues(p, 'v1', ids, true);
    expect(pendingCue(p, version(p), null, 0, 1)).toBeNull();
  });
});

describe('a project made of a version', () => {
  it('is a version 2.7.0 project of its own with the version’s text and language', () => {
    const { project, ids } = adapted();
    const written = setCueTexts(project, 'v1', new Map([[ids[0], 'Hello.']]));
    const placed = {
      ...written,
      metadata: { ...written.metadata, lastSavePath: '/p/essai.zezera', seriesId: 's1' },
    };
    const now = new Date(Date.UTC(2025, 0, 2));
    const own = standaloneProjectFromVersion(
      placed,
      { kind: 'adaptation', versionId: 'v1' },
      'new-id',
      now,
    );
    expect(own.metadata).toMatchObject({
      id: 'new-id',
      name: 'Essai · English',
      version: '2.7.0',
      kind: 'full',
      transcriptionLanguage: 'en',
      createdAt: now,
    });
    expect(own.metadata).not.toHaveProperty('lastSavePath');
    expect(own.metadata).not.toHaveProperty('seriesId');
    expect(own).not.toHaveProperty('adaptation');
    expect(own.phrases.map((p) => p.text)).toEqual(['Hello.', '', '']);
  });
});

describe('the sheet import while an adaptation is shown', () => {
  it('is offered in the band only', () => {
    const { ctx } = actionContext(adapted().project);
    const action = editorAction('importDialogueSheet')!;
    expect(actionEnabled(action, ctx)).toBe(true);
    adaptationView.open(['v1']);
    expect(actionEnabled(action, ctx)).toBe(false);
    adaptationView.reset();
  });
});

describe('links and tracks of a version', () => {
  it('creates the adaptation of one VO line on its track, else on the first unlocked one', () => {
    const { project } = adapted();
    const withNewVo: ZezeraProject = {
      ...project,
      phrases: [...project.phrases, { ...project.phrases[0], id: 'p4', trackId: 1 }],
    };
    const created = createCueForSource(withNewVo, 'v1', 'p4', counter('n'));
    const cue = version(created).phrases.find((p) => p.id === 'n1')!;
    expect([cue.trackId, cue.roleId, cue.startTime, cue.text]).toEqual([1, 'a', 1, '']);
    expect(version(created).cues.n1.sourceIds).toEqual(['p4']);
    expect(cueStatus(created, version(created), cue)).toBe('empty');
    // Already translated: nothing changes.
    expect(createCueForSource(created, 'v1', 'p4', counter('m'))).toBe(created);

    const lockedTrack1 = replaceVersionTracks(
      withNewVo,
      'v1',
      version(withNewVo).tracks.map((t) => ({ ...t, isLocked: t.id === 1 })),
      version(withNewVo).phrases,
    );
    const moved = createCueForSource(lockedTrack1, 'v1', 'p4', counter('n'));
    expect(version(moved).phrases.find((p) => p.id === 'n1')!.trackId).toBe(0);

    const allLocked = replaceVersionTracks(
      withNewVo,
      'v1',
      version(withNewVo).tracks.map((t) => ({ ...t, isLocked: true })),
      version(withNewVo).phrases,
    );
    expect(() => createCueForSource(allLocked, 'v1', 'p4', counter('n'))).toThrow(
      'Choisissez une piste déverrouillée.',
    );
    expect(() => createCueForSource(project, 'v1', 'gone', counter('n'))).toThrow(
      'Cette réplique VO n’existe plus.',
    );
  });

  it('relinks a line: kept sources keep their fingerprint, new ones take the current VO', () => {
    const { project, ids } = adapted();
    const written = validateCues(
      setCueTexts(project, 'v1', new Map([[ids[0], 'Hello.']])),
      'v1',
      [ids[0]],
      true,
    );
    // The VO of p1 changes: the line waits for review, and relinking keeps that.
    const changed = withVoText(written, 'p1', 'Bonjour à tous.');
    const relinked = relinkSources(changed, 'v1', ids[0], ['p1', 'p2', 'p2']);
    const link = version(relinked).cues[ids[0]];
    expect(link.sourceIds).toEqual(['p1', 'p2']);
    expect(link.validated).toBe(false);
    expect(link.sourceFingerprints.p1).toBe(version(changed).cues[ids[0]].sourceFingerprints.p1);
    expect(statuses(relinked)[0]).toBe('source-changed');
    // Dropping the changed source leaves a draft.
    expect(statuses(relinkSources(changed, 'v1', ids[0], ['p2']))[0]).toBe('draft');
    expect(() => relinkSources(changed, 'v1', ids[0], ['p1', 'nowhere'])).toThrow(
      'Une nouvelle source est introuvable.',
    );
    expect(() => relinkSources(changed, 'v1', 'nowhere', ['p1'])).toThrow(
      'Cette réplique n’existe plus.',
    );
  });

  it('replaces the tracks of a version, and takes back the VO tracks', () => {
    const { project } = adapted();
    const added = replaceVersionTracks(
      project,
      'v1',
      withNewVersionTrack(version(project)),
      version(project).phrases,
    );
    expect(version(added).tracks.map((t) => [t.id, t.name, t.isLocked])).toEqual([
      [0, 'Piste 1', false],
      [1, 'Piste 2', false],
      [2, 'Piste 3', false],
    ]);
    expect(project.timeline.tracks).toHaveLength(2);
    const onThird = replaceVersionTracks(
      added,
      'v1',
      version(added).tracks,
      version(added).phrases.map((p, i) => (i === 0 ? { ...p, trackId: 2 } : p)),
    );
    const back = versionTracksFromSource(onThird, version(onThird));
    expect(back.tracks).toEqual(project.timeline.tracks);
    expect(back.phrases[0].trackId).toBe(0);
    // A phrase on a track that does not exist is refused by the document checks.
    expect(() =>
      replaceVersionTracks(onThird, 'v1', project.timeline.tracks, version(onThird).phrases),
    ).toThrow('La piste ou le rôle de la réplique est introuvable.');
  });
});

describe('adaptation changes refused by the access to the project', () => {
  it.each([
    [{ readOnly: true, kit: true, cloud: true }, 'Ce projet est en lecture seule.'],
    [
      { readOnly: false, kit: true, cloud: true },
      'Les kits de doublage ne permettent pas l’adaptation.',
    ],
    [
      { readOnly: false, kit: false, cloud: true },
      'L’adaptation de ce projet cloud nécessite un serveur compatible. Vous pouvez travailler sur une copie locale.',
    ],
    [{ readOnly: false, kit: false, cloud: false }, null],
  ])('%o gives %j', (access, text) => {
    expect(adaptationRefusal(access)).toBe(text);
  });

  it('stops the editor before any change, with the code ACCESS_DENIED', () => {
    const cloudIds = new Set<string>();
    let readOnly = false;
    const { project } = adapted();
    const notices: string[] = [];
    const { editor } = editorOver(project, {
      isCloud: (id) => cloudIds.has(id),
      readOnly: () => readOnly,
      notify: (message) => notices.push(message),
    });
    const rename = () => editor.changeAdaptation('R', (doc) => renameVersion(doc, 'v1', 'UK'));
    cloudIds.add(project.metadata.id);
    expect(rename).toThrow(
      expect.objectContaining({ code: 'ACCESS_DENIED', message: ACCESS_TEXTS.cloud }),
    );
    readOnly = true;
    expect(rename).toThrow(ACCESS_TEXTS.readOnly);
    expect(editor.project).toBe(project);
    readOnly = false;
    cloudIds.clear();
    expect(rename()).toBe(true);
    expect(version(editor.project!).name).toBe('UK');
    // Undoing a change of a kit's adaptation is refused as well, and the user is told why.
    editor.session.update((doc) => ({
      ...doc,
      metadata: { ...doc.metadata, kind: 'dubbing-kit' },
    }));
    expect(editor.undo()).toBe(false);
    expect(notices).toEqual([ACCESS_TEXTS.kit]);
  });
});

describe('band edits that reach every version', () => {
  it('a global shift moves the versions and their VO references: no source shows changed', () => {
    const { project, ids } = adapted();
    const { editor } = editorOver(setCueTexts(project, 'v1', new Map([[ids[0], 'Hello.']])));
    expect(editor.beginZezeraShift()).toBe(true);
    editor.setZezeraShiftOffset(2);
    expect(editor.commitZezeraShift()).toBe(true);
    const shifted = editor.project!;
    expect(version(shifted).phrases.map((p) => p.startTime)).toEqual([3, 5, 7]);
    expect(statuses(shifted)).toEqual(['draft', 'empty', 'empty']);
    // A VO edited before the shift stays pending after it.
    const edited = withVoText(project, 'p2', 'Coucou !');
    const { editor: other } = editorOver(edited);
    other.beginZezeraShift();
    other.setZezeraShiftOffset(1);
    other.commitZezeraShift();
    expect(statuses(other.project!)).toEqual(['empty', 'source-changed', 'empty']);
    expect(statuses(acceptSource(other.project!, 'v1', [ids[1]]))[1]).toBe('empty');
  });

  it('deleting a role takes its lines out of every version with their links and tracks', () => {
    const { project, ids } = adapted();
    const reserved: ZezeraProject = {
      ...project,
      adaptation: {
        ...project.adaptation!,
        versions: [
          {
            ...version(project),
            tracks: version(project).tracks.map((t) => ({
              ...t,
              roleId: 'b',
              nameIsCustom: false,
            })),
          },
        ],
      },
    };
    const { editor } = editorOver(reserved);
    editor.deleteRole('b');
    const left = editor.project!;
    expect(version(left).phrases.map((p) => p.id)).toEqual([ids[0], ids[2]]);
    expect(Object.keys(version(left).cues).sort()).toEqual([ids[0], ids[2]].sort());
    expect(version(left).tracks.every((t) => t.roleId === undefined)).toBe(true);
    expect(version(left).tracks.every((t) => t.nameIsCustom === undefined)).toBe(true);
    // The document is still a sound adaptation: the next change goes through.
    expect(statuses(setCueTexts(left, 'v1', new Map([[ids[2], 'Bye.']])))).toEqual([
      'empty',
      'draft',
    ]);
  });
});

describe('the VO language', () => {
  it('changes with an adaptation only, canonicalised, and refuses what is no language', () => {
    const { project } = adapted();
    expect(setSourceLanguage(project, 'pt-br').adaptation!.sourceLanguage).toBe('pt-BR');
    expect(setSourceLanguage(project, 'fr')).toBe(project);
    expect(() => setSourceLanguage(project, 'pas une langue')).toThrow(
      'Indiquez une langue valide.',
    );
    const { adaptation: _a, ...plain } = project;
    expect(() => setSourceLanguage(plain, 'en')).toThrow(
      'Créez une adaptation avant de modifier la langue de la VO.',
    );
  });
});

describe('the current language of the command bar', () => {
  it('offers the VO and each version once the project holds two languages', () => {
    const { project } = adapted();
    const vo = { ...project, adaptation: undefined };
    const sameLanguage = createAdaptationVersion(vo, 'fr', 'fr', 'Relecture', counter('s'));
    expect(currentLanguageChoices(vo)).toEqual([]);
    expect(currentLanguageChoices(sameLanguage)).toEqual([]);
    expect(currentLanguageChoices(project)).toEqual([
      { value: SOURCE_CHOICE, label: 'VO (Français)' },
      { value: 'v1', label: 'English (Anglais)' },
    ]);
    // A second version in the VO's language is offered beside the other language's.
    const both = createAdaptationVersion(project, 'fr', 'fr', 'Relecture', counter('s'));
    expect(currentLanguageChoices(both).map((c) => c.label)).toEqual([
      'VO (Français)',
      'English (Anglais)',
      'Relecture (Français)',
    ]);
  });

  it('leaves the workspace for the VO and shows a chosen version', () => {
    const { project } = adapted();
    const id = version(project).id;
    adaptationView.reset();
    adaptationView.trackIds = new Set([0]);
    adaptationView.choose(id);
    expect([adaptationView.active, adaptationView.versionId]).toEqual([true, id]);
    expect(adaptationView.trackIds).toBeNull();
    adaptationView.selectTargets(['v2']);
    expect(adaptationView.current).toBe(id);
    adaptationView.choose(SOURCE_CHOICE);
    expect([adaptationView.active, adaptationView.selected]).toEqual([false, []]);
    expect(adaptationView.current).toBe(SOURCE_CHOICE);
    adaptationView.reset();
  });

  it.each([
    // [from, to, version chosen, VO band after, shown after]
    ['preview', 'edit', 'v1', false, true],
    ['preview', 'edit', null, false, false],
    ['edit', 'preview', 'v1', true, true],
    ['edit', 'edit', 'v1', true, true],
  ] as const)(
    'from %s to %s with version %s: VO band %s, version shown %s',
    (from, to, versionId, compareSource, active) => {
      const view = new AdaptationView();
      view.open(versionId ? [versionId] : []);
      view.selectSources(['s1'], ['v2']);
      const session = {
        editorMode: from as 'edit' | 'preview',
        editor: { flushInlineEditor: () => true },
      };
      expect(changeEditorMode(session, to, view)).toBe(true);
      expect(session.editorMode).toBe(to);
      expect([view.compareSource, view.active]).toEqual([compareSource, active]);
      if (from === 'preview') expect([view.focusedBand, view.sourceIds]).toEqual(['target', []]);
    },
  );

  it.each(['edit', 'preview'] as const)(
    'keeps the mode and the comparison when an edit in progress refuses, from %s',
    (from) => {
      const view = new AdaptationView();
      view.open(['v1']);
      view.selectSources(['s1'], ['v2']);
      const flushInlineEditor = vi.fn(() => false);
      const session = { editorMode: from, editor: { flushInlineEditor } };
      expect(changeEditorMode(session, from === 'edit' ? 'preview' : 'edit', view)).toBe(false);
      expect(flushInlineEditor).toHaveBeenCalledOnce();
      expect([session.editorMode, view.compareSource, view.sourceIds]).toEqual([
        from,
        true,
        ['s1'],
      ]);
    },
  );

  it('gives the project in the chosen language: the VO, a version, the VO for a version gone', () => {
    const { project, ids } = adapted();
    const id = version(project).id;
    expect(projectInLanguage(project, SOURCE_CHOICE)).toBe(project);
    expect(projectInLanguage(project, 'gone')).toBe(project);
    const shown = projectInLanguage(project, id);
    expect(shown.phrases.map((p) => p.id)).toEqual(ids);
    expect(shown.timeline.tracks).toEqual(version(project).tracks);
    expect(shown.adaptation).toBeUndefined();
  });
});
