/*
 * The right-click menus of the band (empty track area, ruler, phrase, segment boundary, pause)
 * and of the Dialogues list. Items that change phrases are off in read-only access; each shows
 * the binding of its action when it has one.
 */
import type { Phrase } from '$lib/document';
import { editorAction, type EditorActionContext } from './actions';
import type { MenuItem } from './menus';
import { phraseLockHooks } from './phrase-locks';
import type { PhraseStyle } from './segments';

export type ContextEntry = MenuItem | 'separator';

const STYLES: [PhraseStyle, string, string][] = [
  ['isBold', 'Gras', 'formatBold'],
  ['isItalic', 'Italique', 'formatItalic'],
  ['hasUnderline', 'Souligné', 'formatUnderline'],
];

function editable(ctx: EditorActionContext): boolean {
  return !ctx.editor.readOnly && !ctx.preview() && ctx.editor.project !== null;
}

function item(
  label: string,
  run: () => void,
  options: { action?: string; enabled?: boolean; edits?: boolean; checked?: boolean } = {},
  ctx?: EditorActionContext,
): MenuItem {
  const allowed = options.edits && ctx ? editable(ctx) : true;
  return {
    label,
    action: options.action,
    enabled: (options.enabled ?? true) && allowed,
    checked: options.checked,
    run,
  };
}

/** A registry action as a menu item, under the menu's own label; `run` when it applies to the
 * clicked place rather than to the selection. */
function actionItem(
  ctx: EditorActionContext,
  id: string,
  label: string,
  run?: () => void,
): MenuItem {
  const action = editorAction(id)!;
  return item(label, run ?? (() => action.perform(ctx)), { action: id, edits: action.edits }, ctx);
}

/** "Style du texte" on the phrases: set on all unless all have it, then removed. */
function styleMenu(ctx: EditorActionContext, ids: string[], checks?: Phrase): MenuItem {
  return {
    label: 'Style du texte',
    enabled: editable(ctx),
    run: () => {},
    submenu: STYLES.map(([style, label, action]) =>
      item(
        label,
        () =>
          ctx.editor.setPhrasesFormat(ids, style, !ctx.editor.phrasesAllFullyStyled(ids, style)),
        { action, edits: true, checked: checks ? checks.formatting[style] : undefined },
        ctx,
      ),
    ),
  };
}

function seekItem(ctx: EditorActionContext, time: number): MenuItem {
  return item('Aller ici', () => void ctx.playhead.seekToTime(time));
}

function bookmarkItem(ctx: EditorActionContext, time: number): MenuItem {
  return item(
    'Ajouter un plan ici',
    () => void ctx.editor.addBookmark({ timecode: time }),
    { action: 'addBookmark', edits: true },
    ctx,
  );
}

/** On the empty part of a track, at `time`. */
export function emptyTrackMenu(ctx: EditorActionContext, time: number, track: number) {
  const { editor } = ctx;
  return [
    item(
      'Nouvelle réplique ici',
      () => {
        const phrase = editor.addPhraseAtTime(time, track);
        if (phrase) ctx.page.editPhrase(phrase.id);
      },
      { action: 'newLine', edits: true },
      ctx,
    ),
    item(
      'Coller ici',
      () => {
        const ids = editor.pastePhrase(time, track);
        if (ids.length > 0) editor.setSelection({ phraseIds: ids });
      },
      { action: 'paste', edits: true, enabled: editor.copiedPhrases.length > 0 },
      ctx,
    ),
    bookmarkItem(ctx, time),
    item(
      'Créer une boucle ici',
      () => void editor.addLoopAtTime(time),
      { action: 'addLoop', edits: true },
      ctx,
    ),
    'separator',
    seekItem(ctx, time),
  ] satisfies ContextEntry[];
}

/** On the ruler or outside the tracks; `resetRange` when an export range is set. */
export function rulerMenu(
  ctx: EditorActionContext,
  time: number,
  resetRange: (() => void) | null = null,
): ContextEntry[] {
  const entries: ContextEntry[] = [bookmarkItem(ctx, time), 'separator', seekItem(ctx, time)];
  if (resetRange) entries.push(item('Réinitialiser la plage (tout le projet)', resetRange));
  return entries;
}

/** The name of another member editing one of the phrases, null when all are free. */
function heldByOther(ids: readonly string[]): string | null {
  for (const id of ids) {
    const name = phraseLockHooks.heldBy?.(id);
    if (name) return name;
  }
  return null;
}

/**
 * While another member edits one of the phrases, the items that would change them are off and
 * say who edits them; the `spared` items leave those phrases as they are.
 */
function lockedFor(
  entries: ContextEntry[],
  holder: string | null,
  spared: readonly MenuItem[] = [],
): ContextEntry[] {
  if (!holder) return entries;
  return entries.map((entry) =>
    entry === 'separator' || spared.includes(entry)
      ? entry
      : { ...entry, label: `${entry.label} (${holder} édite)`, enabled: false },
  );
}

/**
 * On a phrase (already made part of the selection): `time` is the clicked time and `cut` the
 * character boundary nearest to the click (its time and text index), when there is one.
 */
export function phraseMenu(
  ctx: EditorActionContext,
  phrase: Phrase,
  time: number,
  cut: { time: number; index: number } | null,
): ContextEntry[] {
  const { editor } = ctx;
  const ids = editor.selectedPhraseIds.includes(phrase.id) ? [...editor.selectedPhraseIds] : [];
  const targets = ids.length > 1 ? ids : [phrase.id];
  const many = targets.length > 1;
  const merge = editor.phraseMergeEligibility(targets);
  const copy = actionItem(ctx, 'copy', 'Copier');
  const paste = item(
    'Coller ici',
    () => {
      const pasted = editor.pastePhrase(time, phrase.trackId);
      if (pasted.length > 0) editor.setSelection({ phraseIds: pasted });
    },
    { action: 'paste', edits: true, enabled: editor.copiedPhrases.length > 0 },
    ctx,
  );
  const duplicate = item(
    'Dupliquer',
    () => void editor.duplicatePhrase(phrase.id),
    { action: 'duplicateLine', edits: true },
    ctx,
  );
  const bookmark = bookmarkItem(ctx, time);
  const edit = actionItem(ctx, 'editSelected', 'Éditer le texte', () =>
    ctx.page.editPhrase(phrase.id, cut?.index),
  );
  const entries: ContextEntry[] = [
    edit,
    'separator',
    item(
      'Diviser ici',
      () => void editor.slicePhrase(phrase.id, time),
      {
        action: 'sliceAtPlayhead',
        edits: true,
        enabled: phrase.startTime < time && time < phrase.endTime,
      },
      ctx,
    ),
    item(
      'Segmenter ici',
      () => cut && void editor.splitPhrase(phrase.id, cut.time, cut.index),
      {
        edits: true,
        enabled: cut !== null,
      },
      ctx,
    ),
    item(
      many ? `Fusionner les répliques (${targets.length})` : 'Fusionner les répliques',
      () => {
        const result = editor.mergePhrases(targets);
        if (!result.ok) ctx.notify(result.reason);
      },
      { action: 'mergePhrases', edits: true, enabled: merge.ok },
      ctx,
    ),
    'separator',
    actionItem(ctx, 'cut', 'Couper'),
    copy,
    paste,
    duplicate,
    styleMenu(ctx, targets, many ? undefined : phrase),
    item(
      many ? `Changer le rôle (${targets.length} répliques)` : 'Changer le rôle',
      () => ctx.page.openRolePicker(),
      { action: 'openRolePicker', edits: true },
      ctx,
    ),
    bookmark,
    actionItem(ctx, 'delete', 'Supprimer'),
  ];
  // Copying, pasting elsewhere, duplicating or adding a plan leave the phrases as they are, and
  // so does a reader's opening of the text, which takes no lock.
  const spared = [copy, paste, duplicate, bookmark, ...(editor.readOnly ? [edit] : [])];
  return lockedFor(entries, heldByOther(targets), spared);
}

/** The items of a joint between segments `index` and `index + 1`, by what they do. */
function jointItems(ctx: EditorActionContext, phraseId: string, index: number) {
  const { editor } = ctx;
  const edit = (label: string, run: () => unknown) =>
    item(label, () => void run(), { edits: true }, ctx);
  return {
    slice: {
      ...edit('Diviser la réplique ici', () => editor.slicePhraseAtBoundary(phraseId, index)),
      hint: 'Alt+clic',
    },
    insert: edit('Insérer une pause', () => editor.insertSegmentGap(phraseId, index)),
    close: edit('Fermer la pause', () => editor.closeSegmentGap(phraseId, index)),
    merge: edit('Fusionner avec le précédent', () => editor.mergeSegments(phraseId, index)),
  };
}

/** On the boundary between touching segments `index` and `index + 1`. */
export function boundaryMenu(ctx: EditorActionContext, phraseId: string, index: number) {
  const items = jointItems(ctx, phraseId, index);
  return lockedFor([items.slice, items.insert, items.merge], heldByOther([phraseId]));
}

/** On the pause between segments `index` and `index + 1`. */
export function pauseMenu(ctx: EditorActionContext, phraseId: string, index: number) {
  const items = jointItems(ctx, phraseId, index);
  return lockedFor([items.slice, 'separator', items.close, items.merge], heldByOther([phraseId]));
}

/**
 * On a row of the Dialogues list (the phrase set already holds it): the whole set when it holds
 * several phrases, else that phrase.
 */
export function phraseListMenu(ctx: EditorActionContext, phrase: Phrase): ContextEntry[] {
  const ids = [...ctx.editor.selectedPhraseIds];
  const targets = ids.length > 1 ? ids : [phrase.id];
  const entries = listMenuEntries(ctx, phrase, ids);
  // "Éditer la réplique" only selects the phrase and goes to it.
  const goTo = entries.find((e) => e !== 'separator' && e.action === 'editSelected');
  return lockedFor(entries, heldByOther(targets), goTo && goTo !== 'separator' ? [goTo] : []);
}

function listMenuEntries(ctx: EditorActionContext, phrase: Phrase, ids: string[]): ContextEntry[] {
  const { editor } = ctx;
  if (ids.length > 1) {
    const n = ids.length;
    return [
      item(
        `Supprimer ${n} répliques`,
        () => {
          editor.clearSelection();
          editor.deletePhrases(ids);
        },
        { action: 'delete', edits: true },
        ctx,
      ),
      item(
        `Changer le rôle (${n} répliques)`,
        () => ctx.page.openRolePicker(),
        {
          action: 'openRolePicker',
          edits: true,
        },
        ctx,
      ),
      item(
        `Fusionner les répliques (${n})`,
        () => {
          const result = editor.mergePhrases(ids);
          if (result.ok) editor.setSelection({ phraseIds: [result.phraseId] });
          else ctx.notify(result.reason);
        },
        { action: 'mergePhrases', edits: true, enabled: editor.phraseMergeEligibility(ids).ok },
        ctx,
      ),
      styleMenu(ctx, ids),
    ];
  }
  const focus = () => {
    editor.selectPhrase(phrase.id);
    ctx.playhead.seekToTime(phrase.startTime);
  };
  return [
    item('Éditer la réplique', focus, { action: 'editSelected' }),
    item(
      'Changer le rôle',
      () => {
        editor.setSelection({ phraseIds: [phrase.id] });
        focus();
        ctx.page.openRolePicker();
      },
      { action: 'openRolePicker', edits: true },
      ctx,
    ),
    styleMenu(ctx, [phrase.id], phrase),
    item(
      'Supprimer',
      () => void editor.deletePhrase(phrase.id),
      { action: 'delete', edits: true },
      ctx,
    ),
  ];
}
