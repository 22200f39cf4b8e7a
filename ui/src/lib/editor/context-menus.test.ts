import { describe, expect, it } from 'vitest';
import {
  boundaryMenu,
  emptyTrackMenu,
  pauseMenu,
  phraseListMenu,
  phraseMenu,
  rulerMenu,
  type ContextEntry,
} from './context-menus';
import type { MenuItem } from './menus';
import { phraseLockHooks } from './phrase-locks';
import { actionContext, band } from './test-band';

const BAND = band({
  phrases: [
    { id: 'x', span: [1, 3], role: 'a', track: 0, text: 'Bonjour' },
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
});

function find(entries: ContextEntry[], label: string): MenuItem {
  const found = entries.find((e) => e !== 'separator' && e.label === label);
  if (!found || found === 'separator') throw new Error(`no item ${label}`);
  return found;
}

const shown = (entries: ContextEntry[]) =>
  entries.map((e) => (e === 'separator' ? '—' : `${e.label}${e.enabled ? '' : ' (off)'}`));

describe('context menus', () => {
  it('offers the phrase items, off where they cannot apply, and counts a multi-selection', () => {
    const { ctx, editor } = actionContext(BAND);
    const phrase = editor.project!.phrases.find((p) => p.id === 'x')!;
    expect(shown(phraseMenu(ctx, phrase, 2, null))).toEqual([
      'Éditer le texte',
      '—',
      'Diviser ici',
      'Segmenter ici (off)',
      'Fusionner les répliques (off)',
      '—',
      'Couper',
      'Copier',
      'Coller ici (off)',
      'Dupliquer',
      'Style du texte',
      'Changer le rôle',
      'Ajouter un plan ici',
      'Supprimer',
    ]);
    editor.setSelection({ phraseIds: ['x', 'y'] });
    const many = phraseMenu(ctx, phrase, 2, { time: 2, index: 4 });
    expect(find(many, 'Fusionner les répliques (2)').enabled).toBe(true);
    find(many, 'Changer le rôle (2 répliques)');
    find(many, 'Segmenter ici').run();
    expect(editor.project!.phrases.find((p) => p.id === 'x')!.segments.map((s) => s.text)).toEqual([
      'Bonj',
      'our',
    ]);
  });

  it('turns every editing item off in read-only access, and keeps seeking', () => {
    const { ctx } = actionContext(BAND, { readOnly: true });
    expect(shown(emptyTrackMenu(ctx, 10, 1))).toEqual([
      'Nouvelle réplique ici (off)',
      'Coller ici (off)',
      'Ajouter un plan ici (off)',
      'Créer une boucle ici (off)',
      '—',
      'Aller ici',
    ]);
  });

  it("opens a phrase's text for reading in read-only access, even one another member edits", () => {
    const { ctx, editor, page } = actionContext(BAND, { readOnly: true });
    const y = editor.project!.phrases.find((p) => p.id === 'y')!;
    phraseLockHooks.heldBy = (id) => (id === 'y' ? 'Léa' : null);
    try {
      const entries = phraseMenu(ctx, y, 4.5, { time: 4.5, index: 2 });
      expect(shown(entries).filter((e) => !e.endsWith('(off)'))).toEqual([
        'Éditer le texte',
        '—',
        '—',
        'Copier',
      ]);
      find(entries, 'Éditer le texte').run();
      expect(page.editPhrase).toHaveBeenCalledWith('y', 2);
    } finally {
      delete phraseLockHooks.heldBy;
    }
  });

  it('offers the range reset on the ruler only when a range is set', () => {
    const { ctx } = actionContext(BAND);
    expect(shown(rulerMenu(ctx, 3))).toEqual(['Ajouter un plan ici', '—', 'Aller ici']);
    let reset = 0;
    const entries = rulerMenu(ctx, 3, () => reset++);
    find(entries, 'Réinitialiser la plage (tout le projet)').run();
    expect(reset).toBe(1);
  });

  it('creates at the clicked place and closes a pause', () => {
    const { ctx, editor, at } = actionContext(BAND);
    at(0);
    find(emptyTrackMenu(ctx, 10, 1), 'Nouvelle réplique ici').run();
    const created = editor.project!.phrases.find((p) => p.startTime === 10);
    expect(created?.trackId).toBe(1);
    find(emptyTrackMenu(ctx, 12.5, 0), 'Aller ici').run();
    expect(ctx.playhead.time).toBe(12.5);
    find(pauseMenu(ctx, 'z', 0), 'Fermer la pause').run();
    const z = editor.project!.phrases.find((p) => p.id === 'z')!;
    expect(z.segments[1].startTime).toBe(z.segments[0].endTime);
  });

  it('deletes the whole phrase set from the list, or the row alone', () => {
    const { ctx, editor } = actionContext(BAND);
    const phrase = editor.project!.phrases[0];
    expect(shown(phraseListMenu(ctx, phrase))).toEqual([
      'Éditer la réplique',
      'Changer le rôle',
      'Style du texte',
      'Supprimer',
    ]);
    editor.setSelection({ phraseIds: ['x', 'y'] });
    find(phraseListMenu(ctx, phrase), 'Supprimer 2 répliques').run();
    expect(editor.project!.phrases.map((p) => p.id)).toEqual(['z']);
    expect(editor.selectedPhraseIds).toEqual([]);
  });

  it('turns off the list items that would change a phrase another member edits, naming them', () => {
    const { ctx, editor } = actionContext(BAND);
    const [x, y] = editor.project!.phrases;
    phraseLockHooks.heldBy = (id) => (id === 'y' ? 'Léa' : null);
    try {
      expect(shown(phraseListMenu(ctx, x))).toEqual([
        'Éditer la réplique',
        'Changer le rôle',
        'Style du texte',
        'Supprimer',
      ]);
      expect(shown(phraseListMenu(ctx, y))).toEqual([
        'Éditer la réplique',
        'Changer le rôle (Léa édite) (off)',
        'Style du texte (Léa édite) (off)',
        'Supprimer (Léa édite) (off)',
      ]);
      // On the band the items that would change it are off; copying, duplicating or adding a
      // plan are not.
      expect(shown(phraseMenu(ctx, y, 4.5, null)).filter((e) => e !== '—')).toEqual([
        'Éditer le texte (Léa édite) (off)',
        'Diviser ici (Léa édite) (off)',
        'Segmenter ici (Léa édite) (off)',
        'Fusionner les répliques (Léa édite) (off)',
        'Couper (Léa édite) (off)',
        'Copier',
        'Coller ici (off)',
        'Dupliquer',
        'Style du texte (Léa édite) (off)',
        'Changer le rôle (Léa édite) (off)',
        'Ajouter un plan ici',
        'Supprimer (Léa édite) (off)',
      ]);
      editor.setSelection({ phraseIds: ['x', 'y'] });
      expect(shown(phraseListMenu(ctx, x))).toEqual([
        'Supprimer 2 répliques (Léa édite) (off)',
        'Changer le rôle (2 répliques) (Léa édite) (off)',
        'Fusionner les répliques (2) (Léa édite) (off)',
        'Style du texte (Léa édite) (off)',
      ]);
      // Nor the joints between its segments.
      phraseLockHooks.heldBy = (id) => (id === 'z' ? 'Léa' : null);
      expect(shown(pauseMenu(ctx, 'z', 0))).toEqual([
        'Diviser la réplique ici (Léa édite) (off)',
        '—',
        'Fermer la pause (Léa édite) (off)',
        'Fusionner avec le précédent (Léa édite) (off)',
      ]);
      expect(shown(boundaryMenu(ctx, 'z', 0)).every((e) => e.endsWith('(Léa édite) (off)'))).toBe(
        true,
      );
    } finally {
      delete phraseLockHooks.heldBy;
    }
  });
});
