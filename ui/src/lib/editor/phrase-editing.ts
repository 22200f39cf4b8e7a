/*
 * The operations on phrases and their segments.
 * Plain functions of the editor core (its document, history and selection); the store
 * exposes each as its method of the same name.
 */
import { playheadFrameTime, type Phrase, type ZezeraProject } from '$lib/document';
import { LABELS } from './labels';
import { readableTrack } from './overlaps';
import * as markers from './markers';
import * as phrases from './phrases';
import { selectableRoles } from './roles';
import * as segmentOps from './segment-ops';
import { hasGapAfter, type PhraseStyle } from './segments';
import { timeContext } from './time';
import * as tracks from './tracks';
import type { EditorCore } from './editor-core.svelte';

type Doc = ZezeraProject;

/** Length of a phrase added at the playhead or a time, seconds. */
const NEW_PHRASE_SECONDS = 2;

// ——— phrases: creation ———

/** `newTrack`: the phrase goes on a track added after the others, in the same change. */
export function addPhrase(
  ed: EditorCore,
  fields: phrases.PhraseFields,
  { newTrack = false } = {},
): Phrase | null {
  const doc = ed.project;
  if (!doc) return null;
  const trackId = newTrack ? doc.timeline.tracks.length : fields.trackId;
  const phrase = phrases.buildPhrase(ed.id(), { ...fields, trackId }, timeContext(doc));
  const insert = (d: Doc) => {
    const withTrack = newTrack ? tracks.addTrack(d) : d;
    return withTrack && phrases.insertPhrase(withTrack, phrase);
  };
  if (!ed.change(LABELS.phraseAdded, insert)) return null;
  ed.options.track('editor.cue_created', {
    durationSeconds: Math.round((phrase.endTime - phrase.startTime) * 100) / 100,
  });
  return phrase;
}

/** The track and role a new phrase takes: active track, its bound role, else the active role. */
export function placement(
  ed: EditorCore,
  doc: Doc,
  track?: number,
): { trackId: number; roleId: string } | null {
  const selectedTrack = ed.selectedPhraseId
    ? phrases.findPhrase(doc, ed.selectedPhraseId)?.trackId
    : undefined;
  const trackId =
    track !== undefined && doc.timeline.tracks[track]
      ? track
      : tracks.activeTrackIndex(doc, selectedTrack);
  const fallback = activeRoleId(ed, doc) ?? '';
  const roleId = phrases.roleForTrack(doc, trackId, fallback);
  return roleId ? { trackId, roleId } : null;
}

/** The active role: the stored one when visible, else the first visible selectable role. */
export function activeRoleId(ed: EditorCore, doc: Doc | null = ed.project): string | null {
  if (!doc) return null;
  const selectable = selectableRoles(doc);
  const stored = selectable.find((r) => r.id === doc.timeline.activeRoleId && r.isVisible);
  return (stored ?? selectable.find((r) => r.isVisible))?.id ?? null;
}
/** `readable`: kept off the phrases it would cover (a sign over a line). */
function addAt(
  ed: EditorCore,
  time: number,
  length: number,
  text: string,
  track?: number,
  readable = false,
): Phrase | null {
  const doc = ed.project;
  if (!doc || ed.readOnly) return null;
  if (doc.roles.length === 0) {
    ed.rolePromptOpen = true;
    ed.pendingPhrase = { time, length, text, track };
    return null;
  }
  const place = placement(ed, doc, track);
  const span = phrases.spanAt(doc, time, length);
  if (!place || !span) return null;
  const target = readable
    ? readableTrack(
        doc.timeline.tracks,
        doc.phrases,
        { startTime: span.start, endTime: span.end },
        place.trackId,
        tracks.MAX_TRACKS,
      )
    : place.trackId;
  const phrase = addPhrase(
    ed,
    {
      startTime: span.start,
      endTime: span.end,
      roleId: place.roleId,
      trackId: target === 'new' ? place.trackId : target,
      segments: [{ text, startTime: span.start, endTime: span.end }],
    },
    { newTrack: target === 'new' },
  );
  if (phrase) ed.selectPhrase(phrase.id);
  return phrase;
}

/**
 * The phrase the role prompt stopped, now that a role exists, with `typed` after its text;
 * nothing when neither holds text.
 */
export function addPendingPhrase(ed: EditorCore, typed: string): Phrase | null {
  const pending = ed.pendingPhrase;
  ed.pendingPhrase = null;
  const text = `${pending?.text ?? ''}${typed}`;
  if (!pending || !text.trim()) return null;
  return addAt(ed, pending.time, pending.length, text, pending.track);
}

/** A two-second phrase at the playhead's frame, selected and opened for text entry. */
export function addPhraseAtPlayhead(ed: EditorCore): Phrase | null {
  if (ed.session.editorMode === 'preview') return null;
  const phrase = addAt(
    ed,
    playheadFrameTime(ed.options.playhead(), ed.fps),
    NEW_PHRASE_SECONDS,
    '',
  );
  if (phrase) ed.editingPhraseId = phrase.id;
  return phrase;
}
export function addPhraseAtTime(ed: EditorCore, time: number, track?: number): Phrase | null {
  const doc = ed.project;
  if (!doc || !Number.isFinite(time)) return null;
  const start = Math.min(Math.max(0, time), doc.timeline.totalDuration);
  return addAt(ed, start, NEW_PHRASE_SECONDS, '', track);
}

/**
 * A phrase "(sign)" lasting the preferred sign duration, selected; over a line it takes the
 * nearest track where it covers nothing, so that both texts stay readable.
 */
export function addSignPhraseAtPlayhead(ed: EditorCore, sign: string): Phrase | null {
  const code = sign.trim();
  if (!code) return null;
  const seconds = Math.min(5, Math.max(0.1, ed.options.preferences().defaultSignDurationSec));
  const start = playheadFrameTime(ed.options.playhead(), ed.fps);
  return addAt(ed, start, seconds, phrases.signText(code), undefined, true);
}
export function duplicatePhrase(ed: EditorCore, id: string): Phrase | null {
  const doc = ed.project;
  const copy = doc ? phrases.duplicateOf(doc, id, ed.id()) : null;
  if (!copy || !ed.change(LABELS.phraseAdded, (d) => phrases.insertPhrase(d, copy))) return null;
  ed.selectPhrase(copy.id);
  return copy;
}

// ——— phrases: times ———

const patching = (id: string, patch: phrases.PhrasePatch) => (doc: ZezeraProject) =>
  phrases.mapPhrase(doc, id, (p) => phrases.patchedPhrase(doc, p, patch));

export function updatePhrase(
  ed: EditorCore,
  id: string,
  patch: phrases.PhrasePatch,
  noHistory = false,
): boolean {
  return ed.change(LABELS.phraseChanged, patching(id, patch), { record: !noHistory });
}
/** A change typed into the phrase's text: a burst of keystrokes makes one entry. */
export function typePhrase(ed: EditorCore, id: string, patch: phrases.PhrasePatch): boolean {
  return ed.change(LABELS.phraseChanged, patching(id, patch), { key: `edit-phrase-${id}` });
}
export function updateMultiplePhrases(
  ed: EditorCore,
  entries: readonly phrases.PhraseTimes[],
): boolean {
  if (entries.length === 0) return false;
  return ed.change(LABELS.phrasesChanged, (doc) => phrases.updateMultiple(doc, entries));
}
export function movePhrase(ed: EditorCore, id: string, delta: number, coalesce = false): boolean {
  return ed.change(LABELS.phraseMoved, (doc) => phrases.movePhrase(doc, id, delta), {
    key: coalesce ? `move-phrase-${id}` : undefined,
  });
}
export function nudgeSelection(
  ed: EditorCore,
  delta: number,
  selection?: markers.MarkerSelection,
  coalesce = false,
): boolean {
  const chosen = selection ?? {
    phraseIds: ed.selectedPhraseIds,
    loopIds: ed.selectedLoopIds,
    bookmarkIds: ed.selectedBookmarkIds,
  };
  const ids = [...chosen.phraseIds, ...chosen.loopIds, ...chosen.bookmarkIds].sort();
  return ed.change(LABELS.selectionMoved, (doc) => markers.nudgeSelection(doc, chosen, delta), {
    key: coalesce ? `nudge-selection:${ids.join(',')}` : undefined,
  });
}
export function resizePhraseStart(
  ed: EditorCore,
  id: string,
  delta: number,
  coalesce = false,
): boolean {
  return ed.change(LABELS.phraseStartResized, (doc) => phrases.resizePhraseStart(doc, id, delta), {
    key: coalesce ? `resize-start-${id}` : undefined,
  });
}
export function resizePhraseEnd(
  ed: EditorCore,
  id: string,
  delta: number,
  coalesce = false,
): boolean {
  return ed.change(LABELS.phraseEndResized, (doc) => phrases.resizePhraseEnd(doc, id, delta), {
    key: coalesce ? `resize-end-${id}` : undefined,
  });
}

// ——— phrases: delete, clipboard, text ———

export function deletePhrase(ed: EditorCore, id: string): boolean {
  const ids = new Set([id]);
  if (!ed.change(LABELS.phraseDeleted, (doc) => phrases.removePhrases(doc, ids))) return false;
  ed.forgetPhrases(ids);
  ed.options.track('editor.cue_deleted');
  return true;
}
export function deletePhrases(ed: EditorCore, ids: readonly string[]): boolean {
  const set = new Set(ids);
  if (!ed.change(LABELS.phrasesDeleted, (doc) => phrases.removePhrases(doc, set))) return false;
  ed.forgetPhrases(set);
  return true;
}
export function deletePhrasesBookmarksAndLoops(
  ed: EditorCore,
  phraseIds: readonly string[],
  bookmarkIds: readonly string[],
  loopIds: readonly string[],
): boolean {
  const [p, b, l] = [new Set(phraseIds), new Set(bookmarkIds), new Set(loopIds)];
  const removed = ed.change(LABELS.selectionDeleted, (doc) => {
    const afterPhrases = phrases.removePhrases(doc, p) ?? doc;
    const afterBookmarks = markers.removeBookmarks(afterPhrases, b) ?? afterPhrases;
    return markers.removeLoops(afterBookmarks, l) ?? afterBookmarks;
  });
  if (!removed) return false;
  ed.forgetPhrases(p);
  ed.selectedBookmarkIds = ed.selectedBookmarkIds.filter((id) => !b.has(id));
  ed.selectedLoopIds = ed.selectedLoopIds.filter((id) => !l.has(id));
  ed.rescopeActiveLoop();
  return true;
}
export function copyPhrases(ed: EditorCore, ids: readonly string[]): void {
  if (ed.project) ed.copiedPhrases = phrases.copiedPhrases(ed.project, ids);
}
export function cutPhrases(ed: EditorCore, ids: readonly string[]): boolean {
  copyPhrases(ed, ids);
  return deletePhrasesBookmarksAndLoops(ed, ids, [], []);
}

/** Pastes the clipboard with its earliest phrase at `time`; the new ids. */
export function pastePhrases(ed: EditorCore, time: number, track: number): string[] {
  const doc = ed.project;
  if (!doc) return [];
  const pasted = phrases.pastedPhrases(doc, ed.copiedPhrases, time, track, () => ed.id());
  if (pasted.length === 0) return [];
  const added = ed.change(LABELS.pasted, (d) => phrases.withPhrases(d, [...d.phrases, ...pasted]));
  return added ? pasted.map((p) => p.id) : [];
}

/** One copied phrase: added at `time`; several: as `pastePhrases`. */
export function pastePhrase(ed: EditorCore, time: number, track?: number): string[] {
  const doc = ed.project;
  if (!doc || ed.copiedPhrases.length === 0) return [];
  if (ed.copiedPhrases.length > 1) return pastePhrases(ed, time, track ?? 0);
  const own = ed.copiedPhrases[0].trackId;
  const [phrase] = phrases.pastedPhrases(doc, ed.copiedPhrases, time, track ?? own, () => ed.id());
  return ed.change(LABELS.phraseAdded, (d) => phrases.insertPhrase(d, phrase)) ? [phrase.id] : [];
}

/** Replaces every case-insensitive occurrence; the count (0 for an empty search). */
export function replaceAllPhrasesText(ed: EditorCore, search: string, replacement: string): number {
  const result = ed.changeWith(LABELS.textReplaced, (doc) =>
    phrases.replaceAllText(doc, search, replacement),
  );
  const count = result?.count ?? 0;
  if (count > 0) ed.options.track('editor.replace_used', { mode: 'all', count });
  return count;
}

/** Replaces the `length` characters at `offset` of one segment ("Réplique modifiée"). */
export function replacePhraseOccurrence(
  ed: EditorCore,
  at: { phraseId: string; segmentIndex: number; offset: number; length: number },
  replacement: string,
): boolean {
  const done = ed.change(LABELS.phraseChanged, (doc) =>
    phrases.replaceOccurrence(doc, at, replacement),
  );
  if (done) ed.options.track('editor.replace_used', { mode: 'one' });
  return done;
}

// ——— phrases: role and style ———

export function setPhraseRole(ed: EditorCore, id: string, roleId: string): boolean {
  return ed.change(LABELS.phraseRole, (doc) => phrases.setPhrasesRole(doc, new Set([id]), roleId));
}
export function setPhrasesRole(ed: EditorCore, ids: readonly string[], roleId: string): boolean {
  return ed.change(LABELS.phrasesRole, (doc) => phrases.setPhrasesRole(doc, new Set(ids), roleId));
}
export function cyclePhraseRole(ed: EditorCore, id: string, direction: 'next' | 'prev'): boolean {
  return ed.change(LABELS.phraseRole, (doc) =>
    phrases.cyclePhrasesRole(doc, new Set([id]), direction),
  );
}
export function cyclePhrasesRole(
  ed: EditorCore,
  ids: readonly string[],
  direction: 'next' | 'prev',
): boolean {
  return ed.change(LABELS.phrasesRole, (doc) =>
    phrases.cyclePhrasesRole(doc, new Set(ids), direction),
  );
}
export function setPhraseRoleByIndex(ed: EditorCore, id: string, index: number): boolean {
  const role = ed.project ? phrases.roleAtIndex(ed.project, index) : undefined;
  return role ? setPhraseRole(ed, id, role.id) : false;
}
export function togglePhraseStyle(ed: EditorCore, id: string, style: PhraseStyle): boolean {
  return ed.change(LABELS.phraseChanged, (doc) => phrases.togglePhraseStyle(doc, id, style));
}
export function setPhrasesFormat(
  ed: EditorCore,
  ids: readonly string[],
  style: PhraseStyle,
  on: boolean,
): boolean {
  return ed.change(LABELS.phrasesStyle, (doc) =>
    phrases.setPhrasesFormat(doc, new Set(ids), style, on),
  );
}
export function phrasesAllFullyStyled(
  ed: EditorCore,
  ids: readonly string[],
  style: PhraseStyle,
): boolean {
  return ed.project ? phrases.phrasesAllFullyStyled(ed.project, ids, style) : false;
}

// ——— segments and pauses ———

/** Splits the segment at `time`; the index of the split segment, or null. */
export function splitPhrase(
  ed: EditorCore,
  id: string,
  time: number,
  textIndex: number,
): number | null {
  const result = ed.changeWith(LABELS.phraseSplit, (doc) =>
    segmentOps.splitPhrase(doc, id, time, textIndex),
  );
  if (!result) return null;
  ed.clearBoundaryOn(new Set([id]));
  ed.options.track('editor.cue_split');
  return result.index;
}
function sliced(
  ed: EditorCore,
  id: string,
  slice: (doc: Doc) => { doc: Doc; left: Phrase } | null,
): boolean {
  const result = ed.changeWith(LABELS.phraseSliced, slice);
  if (!result) return false;
  ed.forgetPhrases(new Set([id]));
  ed.selectPhrase(result.left.id);
  ed.options.track('editor.phrase_sliced');
  return true;
}
export function slicePhrase(ed: EditorCore, id: string, time: number): boolean {
  return sliced(ed, id, (doc) =>
    segmentOps.slicePhrase(doc, id, time, () => ed.id(), ed.options.measureText),
  );
}
export function slicePhraseAtBoundary(ed: EditorCore, id: string, i: number): boolean {
  return sliced(ed, id, (doc) => segmentOps.slicePhraseAtBoundary(doc, id, i, () => ed.id()));
}
export function mergeSegments(ed: EditorCore, id: string, i: number): boolean {
  const done = ed.change(LABELS.segmentsMerged, (doc) => segmentOps.mergeSegments(doc, id, i));
  if (done) ed.clearBoundaryOn(new Set([id]));
  return done;
}
export function resizeSegmentBoundary(
  ed: EditorCore,
  id: string,
  i: number,
  time: number,
  noHistory = false,
): boolean {
  return ed.change(
    LABELS.boundaryMoved,
    (doc) => segmentOps.resizeSegmentBoundary(doc, id, i, time),
    { record: !noHistory },
  );
}

/** The boundary after segment i moves by `delta`; a pause there moves as a whole instead. */
export function moveSegmentBoundary(
  ed: EditorCore,
  id: string,
  i: number,
  delta: number,
  coalesce = false,
): boolean {
  const phrase = ed.project ? phrases.findPhrase(ed.project, id) : undefined;
  if (phrase && phrase.segments[i + 1] && hasGapAfter(phrase.segments, i)) {
    return moveSegmentGap(ed, id, i, delta, { coalesce });
  }
  return ed.change(
    LABELS.boundaryMoved,
    (doc) => segmentOps.moveSegmentBoundary(doc, id, i, delta),
    { key: coalesce ? `move-boundary-${id}-${i}` : undefined },
  );
}
export function insertSegmentGap(ed: EditorCore, id: string, i: number): boolean {
  const fps = ed.project?.video.source?.fps ?? null;
  const done = ed.change(LABELS.pauseInserted, (doc) =>
    segmentOps.insertSegmentGap(doc, id, i, fps),
  );
  if (done) ed.options.track('editor.gap_inserted');
  return done;
}
export function closeSegmentGap(ed: EditorCore, id: string, i: number): boolean {
  const done = ed.change(LABELS.pauseClosed, (doc) => segmentOps.closeSegmentGap(doc, id, i));
  if (done) ed.options.track('editor.gap_closed');
  return done;
}
export function resizeSegmentEdge(
  ed: EditorCore,
  id: string,
  i: number,
  side: segmentOps.PauseSide,
  time: number,
  noHistory = false,
): boolean {
  return ed.change(
    LABELS.pauseResized,
    (doc) => segmentOps.resizeSegmentEdge(doc, id, i, side, time),
    { record: !noHistory },
  );
}
export function nudgeSegmentGapEdge(
  ed: EditorCore,
  id: string,
  i: number,
  side: segmentOps.PauseSide,
  delta: number,
  coalesce = false,
): boolean {
  return ed.change(
    LABELS.pauseResized,
    (doc) => segmentOps.nudgeSegmentGapEdge(doc, id, i, side, delta),
    { key: coalesce ? `gap-edge-${id}-${i}-${side}` : undefined },
  );
}
export function moveSegmentGap(
  ed: EditorCore,
  id: string,
  i: number,
  delta: number,
  options: { coalesce?: boolean; noHistory?: boolean } = {},
): boolean {
  return ed.change(LABELS.pauseMoved, (doc) => segmentOps.moveSegmentGap(doc, id, i, delta), {
    key: options.coalesce ? `move-gap-${id}-${i}` : undefined,
    record: !options.noHistory,
  });
}
export function phraseMergeEligibility(
  ed: EditorCore,
  ids: readonly string[],
): { ok: true } | { ok: false; reason: string } {
  const result = segmentOps.mergeEligibility(ed.project, ids);
  return result.ok ? { ok: true } : result;
}
export function mergePhrases(ed: EditorCore, ids: readonly string[]): segmentOps.MergeResult {
  const result = segmentOps.mergePhrases(ed.project, ids);
  if (!result.ok) return result;
  if (!ed.change(LABELS.phrasesMerged, () => result.doc)) {
    return { ok: false, reason: segmentOps.MERGE_REFUSALS.noProject };
  }
  ed.forgetPhrases(new Set(ids));
  ed.selectPhrase(result.phraseId);
  ed.options.track('editor.phrases_merged', { count: ids.length });
  return { ok: true, phraseId: result.phraseId };
}

// ——— boundary focus and navigation ———

export function selectSegmentBoundary(ed: EditorCore, phraseId: string, index: number): void {
  ed.selectedSegmentBoundary = { phraseId, index };
}
export function clearSegmentBoundarySelection(ed: EditorCore): void {
  ed.selectedSegmentBoundary = null;
}

/** On the selected phrase: from no boundary to the first (or last), then cycling. */
function stepBoundary(ed: EditorCore, step: 1 | -1): void {
  const phrase = ed.selectedPhrase;
  const count = phrase ? phrase.segments.length - 1 : 0;
  if (!phrase || count < 1) return;
  const focus = ed.selectedSegmentBoundary;
  const index =
    focus?.phraseId === phrase.id ? (focus.index + step + count) % count : step > 0 ? 0 : count - 1;
  ed.selectedSegmentBoundary = { phraseId: phrase.id, index };
}
export function selectNextSegmentBoundary(ed: EditorCore): void {
  stepBoundary(ed, 1);
}
export function selectPrevSegmentBoundary(ed: EditorCore): void {
  stepBoundary(ed, -1);
}
export function mergeSelectedSegmentBoundary(ed: EditorCore): boolean {
  const focus = ed.selectedSegmentBoundary;
  if (!focus) return false;
  const done = mergeSegments(ed, focus.phraseId, focus.index);
  ed.selectedSegmentBoundary = null;
  return done;
}

/** Selects the next (or previous) phrase by start, wrapping, and seeks to it. */
function stepPhrase(ed: EditorCore, step: 1 | -1): Phrase | null {
  const doc = ed.project;
  if (!doc || doc.phrases.length === 0) return null;
  const sorted = [...doc.phrases].sort((a, b) => a.startTime - b.startTime);
  const at = sorted.findIndex((p) => p.id === ed.selectedPhraseId);
  let chosen: Phrase;
  if (at >= 0) chosen = sorted[(at + step + sorted.length) % sorted.length];
  else {
    const playhead = ed.options.playhead();
    chosen = sorted.reduce((best, p) =>
      Math.abs(p.startTime - playhead) < Math.abs(best.startTime - playhead) ? p : best,
    );
  }
  ed.selectPhrase(chosen.id);
  ed.options.seek(chosen.startTime);
  return chosen;
}
export function selectNextPhraseInActiveRole(ed: EditorCore): Phrase | null {
  return stepPhrase(ed, 1);
}
export function selectPrevPhraseInActiveRole(ed: EditorCore): Phrase | null {
  return stepPhrase(ed, -1);
}

/** Plays the phrase (given, selected, else under the playhead) with the pre- and post-roll. */
export function playCueWithRolls(ed: EditorCore, id?: string): boolean {
  const doc = ed.project;
  if (!doc) return false;
  const playhead = ed.options.playhead();
  const phrase =
    (id && phrases.findPhrase(doc, id)) ||
    ed.selectedPhrase ||
    doc.phrases.find((p) => p.startTime <= playhead && playhead < p.endTime);
  if (!phrase) return false;
  const { preRollSec, postRollSec } = ed.options.preferences();
  ed.options.play(Math.max(0, phrase.startTime - preRollSec), phrase.endTime + postRollSec);
  return true;
}
