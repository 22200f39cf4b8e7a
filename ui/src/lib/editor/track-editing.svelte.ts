import { LABELS } from './labels';
import { PhraseEditing } from './phrase-editing.svelte';
import * as phrases from './phrases';
import * as tracks from './tracks';

export type RemoveTrackOutcome =
  | { ok: true }
  | { ok: false; reason: 'minimum' }
  | { ok: false; reason: 'needsConfirmation'; count: number };

/** The operations on tracks and on the track of phrases. */
export class TrackEditing extends PhraseEditing {
  /** False at eight tracks. */
  addTrack(): boolean {
    return this.change(LABELS.trackAdded, tracks.addTrack);
  }

  renameTrack(index: number, name: string): boolean {
    return this.change(LABELS.trackRenamed, (doc) => tracks.renameTrack(doc, index, name));
  }

  assignRoleToTrack(index: number, roleId: string): boolean {
    return this.change(LABELS.trackRole, (doc) => tracks.assignRoleToTrack(doc, index, roleId));
  }

  setTrackColor(index: number, color: string, coalesce = false): boolean {
    return this.change(LABELS.trackColor, (doc) => tracks.setTrackColor(doc, index, color), {
      key: coalesce ? `track-color-${index}` : undefined,
    });
  }

  resetTrackRolePreset(index: number): boolean {
    return this.change(LABELS.trackReset, (doc) => tracks.resetTrackRolePreset(doc, index));
  }

  applyTrackRoleToAllCues(index: number): boolean {
    return this.change(LABELS.trackRoleToCues, (doc) => tracks.applyTrackRoleToAllCues(doc, index));
  }

  /** Removes an empty track; asks for a destination when phrases are on it. */
  removeTrack(index: number): RemoveTrackOutcome {
    const doc = this.project;
    if (!doc) return { ok: false, reason: 'minimum' };
    const result = tracks.removeTrack(doc, index);
    if (!result.ok) return result;
    this.change(LABELS.trackRemoved, () => result.doc);
    return { ok: true };
  }

  /** Moves the track's phrases to `destination`, then removes the track: two entries. */
  removeTrackAfterMerge(index: number, destination: number): RemoveTrackOutcome {
    const doc = this.project;
    if (!doc || !doc.timeline.tracks[destination] || destination === index) {
      return { ok: false, reason: 'minimum' };
    }
    this.moveTrackPhrasesTo(index, destination);
    return this.removeTrack(index);
  }

  moveTrackPhrasesTo(from: number, to: number): boolean {
    return this.change(LABELS.trackPhrasesMoved, (doc) => tracks.moveTrackPhrasesTo(doc, from, to));
  }

  reorderTracks(orderedOldIds: readonly number[]): boolean {
    return this.change(LABELS.tracksOrder, (doc) => tracks.reorderTracks(doc, orderedOldIds));
  }

  assignPhraseToTrack(id: string, index: number): boolean {
    return this.change(LABELS.phraseTrack, (doc) =>
      tracks.assignPhrasesToTrack(doc, new Set([id]), index),
    );
  }

  movePhraseTrack(id: string, delta: 1 | -1): boolean {
    const phrase = this.project ? phrases.findPhrase(this.project, id) : undefined;
    return phrase ? this.assignPhraseToTrack(id, phrase.trackId + delta) : false;
  }

  moveSelectedPhrasesTrack(ids: readonly string[], delta: number): boolean {
    return this.change(LABELS.phrasesTrack, (doc) =>
      tracks.moveSelectedPhrasesTrack(doc, new Set(ids), delta),
    );
  }

  assignPhrasesToTrack(ids: readonly string[], index: number): boolean {
    return this.change(LABELS.phrasesTrack, (doc) =>
      tracks.assignPhrasesToTrack(doc, new Set(ids), index),
    );
  }

  /** The track new phrases go to. */
  get activeTrack(): number {
    const doc = this.project;
    return doc ? tracks.activeTrackIndex(doc, this.selectedPhrase?.trackId) : 0;
  }

  /** Editor focus, not an edit: no history entry and nothing to save. */
  setActiveTrack(id: number | null): void {
    this.setFocus({ activeTrackId: id ?? undefined });
  }

  cycleActiveTrack(step: 1 | -1): void {
    const doc = this.project;
    const next = doc ? tracks.cycledTrack(doc, this.activeTrack, step) : null;
    if (next !== null) this.setActiveTrack(next);
  }
}
