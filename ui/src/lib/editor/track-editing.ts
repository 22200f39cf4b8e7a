/*
 * The operations on tracks and on the track of phrases.
 * Plain functions of the editor core (its document, history and selection); the store
 * exposes each as its method of the same name.
 */
import { LABELS } from './labels';
import * as phrases from './phrases';
import * as tracks from './tracks';
import type { EditorCore } from './editor-core.svelte';

export type RemoveTrackOutcome =
  | { ok: true }
  | { ok: false; reason: 'minimum' }
  | { ok: false; reason: 'needsConfirmation'; count: number };

/** False at eight tracks. */
export function addTrack(ed: EditorCore): boolean {
  return ed.change(LABELS.trackAdded, tracks.addTrack);
}
export function renameTrack(ed: EditorCore, index: number, name: string): boolean {
  return ed.change(LABELS.trackRenamed, (doc) => tracks.renameTrack(doc, index, name));
}
export function assignRoleToTrack(ed: EditorCore, index: number, roleId: string): boolean {
  return ed.change(LABELS.trackRole, (doc) => tracks.assignRoleToTrack(doc, index, roleId));
}
export function setTrackColor(
  ed: EditorCore,
  index: number,
  color: string,
  coalesce = false,
): boolean {
  return ed.change(LABELS.trackColor, (doc) => tracks.setTrackColor(doc, index, color), {
    key: coalesce ? `track-color-${index}` : undefined,
  });
}
export function resetTrackRolePreset(ed: EditorCore, index: number): boolean {
  return ed.change(LABELS.trackReset, (doc) => tracks.resetTrackRolePreset(doc, index));
}
export function applyTrackRoleToAllCues(ed: EditorCore, index: number): boolean {
  return ed.change(LABELS.trackRoleToCues, (doc) => tracks.applyTrackRoleToAllCues(doc, index));
}

/** Removes an empty track; asks for a destination when phrases are on it. */
export function removeTrack(ed: EditorCore, index: number): RemoveTrackOutcome {
  const doc = ed.project;
  if (!doc) return { ok: false, reason: 'minimum' };
  const result = tracks.removeTrack(doc, index);
  if (!result.ok) return result;
  ed.change(LABELS.trackRemoved, () => result.doc);
  return { ok: true };
}

/** Moves the track's phrases to `destination`, then removes the track: two entries. */
export function removeTrackAfterMerge(
  ed: EditorCore,
  index: number,
  destination: number,
): RemoveTrackOutcome {
  const doc = ed.project;
  if (!doc || !doc.timeline.tracks[destination] || destination === index) {
    return { ok: false, reason: 'minimum' };
  }
  moveTrackPhrasesTo(ed, index, destination);
  return removeTrack(ed, index);
}
export function moveTrackPhrasesTo(ed: EditorCore, from: number, to: number): boolean {
  return ed.change(LABELS.trackPhrasesMoved, (doc) => tracks.moveTrackPhrasesTo(doc, from, to));
}
export function reorderTracks(ed: EditorCore, orderedOldIds: readonly number[]): boolean {
  return ed.change(LABELS.tracksOrder, (doc) => tracks.reorderTracks(doc, orderedOldIds));
}
export function assignPhraseToTrack(ed: EditorCore, id: string, index: number): boolean {
  return ed.change(LABELS.phraseTrack, (doc) =>
    tracks.assignPhrasesToTrack(doc, new Set([id]), index),
  );
}
export function movePhraseTrack(ed: EditorCore, id: string, delta: 1 | -1): boolean {
  const phrase = ed.project ? phrases.findPhrase(ed.project, id) : undefined;
  return phrase ? assignPhraseToTrack(ed, id, phrase.trackId + delta) : false;
}
export function moveSelectedPhrasesTrack(
  ed: EditorCore,
  ids: readonly string[],
  delta: number,
): boolean {
  return ed.change(LABELS.phrasesTrack, (doc) =>
    tracks.moveSelectedPhrasesTrack(doc, new Set(ids), delta),
  );
}
export function assignPhrasesToTrack(
  ed: EditorCore,
  ids: readonly string[],
  index: number,
): boolean {
  return ed.change(LABELS.phrasesTrack, (doc) =>
    tracks.assignPhrasesToTrack(doc, new Set(ids), index),
  );
}

/** Editor focus, not an edit: no history entry and nothing to save. */
export function setActiveTrack(ed: EditorCore, id: number | null): void {
  ed.setFocus({ activeTrackId: id ?? undefined });
}
export function cycleActiveTrack(ed: EditorCore, step: 1 | -1): void {
  const doc = ed.project;
  const next = doc ? tracks.cycledTrack(doc, ed.activeTrack, step) : null;
  if (next !== null) setActiveTrack(ed, next);
}
