import { playheadFrameTime, type Phrase, type ZezeraProject } from '$lib/document';
import { EditorCore } from './editor-core.svelte';
import { LABELS } from './labels';
import * as markers from './markers';
import * as phrases from './phrases';
import { selectableRoles } from './roles';
import * as segmentOps from './segment-ops';
import { hasGapAfter, type PhraseStyle } from './segments';
import { timeContext } from './time';
import * as tracks from './tracks';

type Doc = ZezeraProject;

/** Sign text of a sign phrase: the code in parentheses. */
export const signText = (sign: string) => `(${sign})`;

/** Length of a phrase added at the playhead or a time, seconds. */
const NEW_PHRASE_SECONDS = 2;

/** The operations on phrases and their segments. */
export class PhraseEditing extends EditorCore {
  // ——— phrases: creation ———

  addPhrase(fields: phrases.PhraseFields): Phrase | null {
    const doc = this.project;
    if (!doc) return null;
    const phrase = phrases.buildPhrase(this.id(), fields, timeContext(doc));
    if (!this.change(LABELS.phraseAdded, (d) => phrases.insertPhrase(d, phrase))) return null;
    this.options.track('editor.cue_created', {
      durationSeconds: Math.round((phrase.endTime - phrase.startTime) * 100) / 100,
    });
    return phrase;
  }

  /** The track and role a new phrase takes: active track, its bound role, else the active role. */
  protected placement(doc: Doc, track?: number): { trackId: number; roleId: string } | null {
    const selectedTrack = this.selectedPhraseId
      ? phrases.findPhrase(doc, this.selectedPhraseId)?.trackId
      : undefined;
    const trackId =
      track !== undefined && doc.timeline.tracks[track]
        ? track
        : tracks.activeTrackIndex(doc, selectedTrack);
    const fallback = this.activeRoleId(doc) ?? '';
    const roleId = phrases.roleForTrack(doc, trackId, fallback);
    return roleId ? { trackId, roleId } : null;
  }

  /** The active role: the stored one when visible, else the first visible selectable role. */
  activeRoleId(doc: Doc | null = this.project): string | null {
    if (!doc) return null;
    const selectable = selectableRoles(doc);
    const stored = selectable.find((r) => r.id === doc.timeline.activeRoleId && r.isVisible);
    return (stored ?? selectable.find((r) => r.isVisible))?.id ?? null;
  }

  #addAt(time: number, length: number, text: string, track?: number): Phrase | null {
    const doc = this.project;
    if (!doc || this.readOnly) return null;
    if (doc.roles.length === 0) {
      this.rolePromptOpen = true;
      return null;
    }
    const place = this.placement(doc, track);
    const span = phrases.spanAt(doc, time, length);
    if (!place || !span) return null;
    const phrase = this.addPhrase({
      startTime: span.start,
      endTime: span.end,
      ...place,
      segments: [{ text, startTime: span.start, endTime: span.end }],
    });
    if (phrase) this.selectPhrase(phrase.id);
    return phrase;
  }

  /** A two-second phrase at the playhead's frame, selected and opened for text entry. */
  addPhraseAtPlayhead(): Phrase | null {
    if (this.session.editorMode === 'preview') return null;
    const phrase = this.#addAt(
      playheadFrameTime(this.options.playhead(), this.fps),
      NEW_PHRASE_SECONDS,
      '',
    );
    if (phrase) this.editingPhraseId = phrase.id;
    return phrase;
  }

  addPhraseAtTime(time: number, track?: number): Phrase | null {
    const doc = this.project;
    if (!doc || !Number.isFinite(time)) return null;
    const start = Math.min(Math.max(0, time), doc.timeline.totalDuration);
    return this.#addAt(start, NEW_PHRASE_SECONDS, '', track);
  }

  /** A phrase "(sign)" lasting the preferred sign duration, selected. */
  addSignPhraseAtPlayhead(sign: string): Phrase | null {
    const code = sign.trim();
    if (!code) return null;
    const seconds = Math.min(5, Math.max(0.1, this.options.preferences().defaultSignDurationSec));
    const start = playheadFrameTime(this.options.playhead(), this.fps);
    return this.#addAt(start, seconds, signText(code));
  }

  duplicatePhrase(id: string): Phrase | null {
    const doc = this.project;
    const copy = doc ? phrases.duplicateOf(doc, id, this.id()) : null;
    if (!copy || !this.change(LABELS.phraseAdded, (d) => phrases.insertPhrase(d, copy)))
      return null;
    this.selectPhrase(copy.id);
    return copy;
  }

  // ——— phrases: times ———

  updatePhrase(id: string, patch: phrases.PhrasePatch, noHistory = false): boolean {
    return this.change(
      LABELS.phraseChanged,
      (doc) => phrases.mapPhrase(doc, id, (p) => phrases.patchedPhrase(doc, p, patch)),
      { record: !noHistory },
    );
  }

  updateMultiplePhrases(entries: readonly phrases.PhraseTimes[]): boolean {
    if (entries.length === 0) return false;
    return this.change(LABELS.phrasesChanged, (doc) => phrases.updateMultiple(doc, entries));
  }

  movePhrase(id: string, delta: number, coalesce = false): boolean {
    return this.change(LABELS.phraseMoved, (doc) => phrases.movePhrase(doc, id, delta), {
      key: coalesce ? `move-phrase-${id}` : undefined,
    });
  }

  nudgeSelection(delta: number, selection?: markers.MarkerSelection, coalesce = false): boolean {
    const chosen = selection ?? {
      phraseIds: this.selectedPhraseIds,
      loopIds: this.selectedLoopIds,
      bookmarkIds: this.selectedBookmarkIds,
    };
    const ids = [...chosen.phraseIds, ...chosen.loopIds, ...chosen.bookmarkIds].sort();
    return this.change(LABELS.selectionMoved, (doc) => markers.nudgeSelection(doc, chosen, delta), {
      key: coalesce ? `nudge-selection:${ids.join(',')}` : undefined,
    });
  }

  resizePhraseStart(id: string, delta: number, coalesce = false): boolean {
    return this.change(
      LABELS.phraseStartResized,
      (doc) => phrases.resizePhraseStart(doc, id, delta),
      {
        key: coalesce ? `resize-start-${id}` : undefined,
      },
    );
  }

  resizePhraseEnd(id: string, delta: number, coalesce = false): boolean {
    return this.change(LABELS.phraseEndResized, (doc) => phrases.resizePhraseEnd(doc, id, delta), {
      key: coalesce ? `resize-end-${id}` : undefined,
    });
  }

  // ——— phrases: delete, clipboard, text ———

  deletePhrase(id: string): boolean {
    const ids = new Set([id]);
    if (!this.change(LABELS.phraseDeleted, (doc) => phrases.removePhrases(doc, ids))) return false;
    this.forgetPhrases(ids);
    this.options.track('editor.cue_deleted');
    return true;
  }

  deletePhrases(ids: readonly string[]): boolean {
    const set = new Set(ids);
    if (!this.change(LABELS.phrasesDeleted, (doc) => phrases.removePhrases(doc, set))) return false;
    this.forgetPhrases(set);
    return true;
  }

  deletePhrasesBookmarksAndLoops(
    phraseIds: readonly string[],
    bookmarkIds: readonly string[],
    loopIds: readonly string[],
  ): boolean {
    const [p, b, l] = [new Set(phraseIds), new Set(bookmarkIds), new Set(loopIds)];
    const removed = this.change(LABELS.selectionDeleted, (doc) => {
      const afterPhrases = phrases.removePhrases(doc, p) ?? doc;
      const afterBookmarks = markers.removeBookmarks(afterPhrases, b) ?? afterPhrases;
      return markers.removeLoops(afterBookmarks, l) ?? afterBookmarks;
    });
    if (!removed) return false;
    this.forgetPhrases(p);
    this.selectedBookmarkIds = this.selectedBookmarkIds.filter((id) => !b.has(id));
    this.selectedLoopIds = this.selectedLoopIds.filter((id) => !l.has(id));
    this.rescopeActiveLoop();
    return true;
  }

  copyPhrases(ids: readonly string[]): void {
    if (this.project) this.copiedPhrases = phrases.copiedPhrases(this.project, ids);
  }

  cutPhrases(ids: readonly string[]): boolean {
    this.copyPhrases(ids);
    return this.deletePhrasesBookmarksAndLoops(ids, [], []);
  }

  /** Pastes the clipboard with its earliest phrase at `time`; the new ids. */
  pastePhrases(time: number, track: number): string[] {
    const doc = this.project;
    if (!doc) return [];
    const pasted = phrases.pastedPhrases(doc, this.copiedPhrases, time, track, () => this.id());
    if (pasted.length === 0) return [];
    const added = this.change(LABELS.pasted, (d) =>
      phrases.withPhrases(d, [...d.phrases, ...pasted]),
    );
    return added ? pasted.map((p) => p.id) : [];
  }

  /** One copied phrase: added at `time`; several: as `pastePhrases`. */
  pastePhrase(time: number, track?: number): string[] {
    const doc = this.project;
    if (!doc || this.copiedPhrases.length === 0) return [];
    if (this.copiedPhrases.length > 1) return this.pastePhrases(time, track ?? 0);
    const own = this.copiedPhrases[0].trackId;
    const [phrase] = phrases.pastedPhrases(doc, this.copiedPhrases, time, track ?? own, () =>
      this.id(),
    );
    return this.change(LABELS.phraseAdded, (d) => phrases.insertPhrase(d, phrase))
      ? [phrase.id]
      : [];
  }

  /** Replaces every case-insensitive occurrence; the count (0 for an empty search). */
  replaceAllPhrasesText(search: string, replacement: string): number {
    const result = this.changeWith(LABELS.textReplaced, (doc) =>
      phrases.replaceAllText(doc, search, replacement),
    );
    const count = result?.count ?? 0;
    if (count > 0) this.options.track('editor.replace_used', { mode: 'all', count });
    return count;
  }

  /** Replaces the `length` characters at `offset` of one segment ("Réplique modifiée"). */
  replacePhraseOccurrence(
    at: { phraseId: string; segmentIndex: number; offset: number; length: number },
    replacement: string,
  ): boolean {
    const done = this.change(LABELS.phraseChanged, (doc) =>
      phrases.replaceOccurrence(doc, at, replacement),
    );
    if (done) this.options.track('editor.replace_used', { mode: 'one' });
    return done;
  }

  // ——— phrases: role and style ———

  setPhraseRole(id: string, roleId: string): boolean {
    return this.change(LABELS.phraseRole, (doc) =>
      phrases.setPhrasesRole(doc, new Set([id]), roleId),
    );
  }

  setPhrasesRole(ids: readonly string[], roleId: string): boolean {
    return this.change(LABELS.phrasesRole, (doc) =>
      phrases.setPhrasesRole(doc, new Set(ids), roleId),
    );
  }

  cyclePhraseRole(id: string, direction: 'next' | 'prev'): boolean {
    return this.change(LABELS.phraseRole, (doc) =>
      phrases.cyclePhrasesRole(doc, new Set([id]), direction),
    );
  }

  cyclePhrasesRole(ids: readonly string[], direction: 'next' | 'prev'): boolean {
    return this.change(LABELS.phrasesRole, (doc) =>
      phrases.cyclePhrasesRole(doc, new Set(ids), direction),
    );
  }

  setPhraseRoleByIndex(id: string, index: number): boolean {
    const role = this.project ? phrases.roleAtIndex(this.project, index) : undefined;
    return role ? this.setPhraseRole(id, role.id) : false;
  }

  togglePhraseStyle(id: string, style: PhraseStyle): boolean {
    return this.change(LABELS.phraseChanged, (doc) => phrases.togglePhraseStyle(doc, id, style));
  }

  setPhrasesFormat(ids: readonly string[], style: PhraseStyle, on: boolean): boolean {
    return this.change(LABELS.phrasesStyle, (doc) =>
      phrases.setPhrasesFormat(doc, new Set(ids), style, on),
    );
  }

  phrasesAllFullyStyled(ids: readonly string[], style: PhraseStyle): boolean {
    return this.project ? phrases.phrasesAllFullyStyled(this.project, ids, style) : false;
  }

  // ——— segments and pauses ———

  /** Splits the segment at `time`; the index of the split segment, or null. */
  splitPhrase(id: string, time: number, textIndex: number): number | null {
    const result = this.changeWith(LABELS.phraseSplit, (doc) =>
      segmentOps.splitPhrase(doc, id, time, textIndex),
    );
    if (!result) return null;
    this.clearBoundaryOn(new Set([id]));
    this.options.track('editor.cue_split');
    return result.index;
  }

  #sliced(id: string, slice: (doc: Doc) => { doc: Doc; left: Phrase } | null): boolean {
    const result = this.changeWith(LABELS.phraseSliced, slice);
    if (!result) return false;
    this.forgetPhrases(new Set([id]));
    this.selectPhrase(result.left.id);
    this.options.track('editor.phrase_sliced');
    return true;
  }

  slicePhrase(id: string, time: number): boolean {
    return this.#sliced(id, (doc) =>
      segmentOps.slicePhrase(doc, id, time, () => this.id(), this.options.measureText),
    );
  }

  slicePhraseAtBoundary(id: string, i: number): boolean {
    return this.#sliced(id, (doc) => segmentOps.slicePhraseAtBoundary(doc, id, i, () => this.id()));
  }

  mergeSegments(id: string, i: number): boolean {
    const done = this.change(LABELS.segmentsMerged, (doc) => segmentOps.mergeSegments(doc, id, i));
    if (done) this.clearBoundaryOn(new Set([id]));
    return done;
  }

  resizeSegmentBoundary(id: string, i: number, time: number, noHistory = false): boolean {
    return this.change(
      LABELS.boundaryMoved,
      (doc) => segmentOps.resizeSegmentBoundary(doc, id, i, time),
      { record: !noHistory },
    );
  }

  /** The boundary after segment i moves by `delta`; a pause there moves as a whole instead. */
  moveSegmentBoundary(id: string, i: number, delta: number, coalesce = false): boolean {
    const phrase = this.project ? phrases.findPhrase(this.project, id) : undefined;
    if (phrase && phrase.segments[i + 1] && hasGapAfter(phrase.segments, i)) {
      return this.moveSegmentGap(id, i, delta, { coalesce });
    }
    return this.change(
      LABELS.boundaryMoved,
      (doc) => segmentOps.moveSegmentBoundary(doc, id, i, delta),
      { key: coalesce ? `move-boundary-${id}-${i}` : undefined },
    );
  }

  insertSegmentGap(id: string, i: number): boolean {
    const fps = this.project?.video.source?.fps ?? null;
    const done = this.change(LABELS.pauseInserted, (doc) =>
      segmentOps.insertSegmentGap(doc, id, i, fps),
    );
    if (done) this.options.track('editor.gap_inserted');
    return done;
  }

  closeSegmentGap(id: string, i: number): boolean {
    const done = this.change(LABELS.pauseClosed, (doc) => segmentOps.closeSegmentGap(doc, id, i));
    if (done) this.options.track('editor.gap_closed');
    return done;
  }

  resizeSegmentEdge(
    id: string,
    i: number,
    side: segmentOps.PauseSide,
    time: number,
    noHistory = false,
  ): boolean {
    return this.change(
      LABELS.pauseResized,
      (doc) => segmentOps.resizeSegmentEdge(doc, id, i, side, time),
      { record: !noHistory },
    );
  }

  nudgeSegmentGapEdge(
    id: string,
    i: number,
    side: segmentOps.PauseSide,
    delta: number,
    coalesce = false,
  ): boolean {
    return this.change(
      LABELS.pauseResized,
      (doc) => segmentOps.nudgeSegmentGapEdge(doc, id, i, side, delta),
      { key: coalesce ? `gap-edge-${id}-${i}-${side}` : undefined },
    );
  }

  moveSegmentGap(
    id: string,
    i: number,
    delta: number,
    options: { coalesce?: boolean; noHistory?: boolean } = {},
  ): boolean {
    return this.change(LABELS.pauseMoved, (doc) => segmentOps.moveSegmentGap(doc, id, i, delta), {
      key: options.coalesce ? `move-gap-${id}-${i}` : undefined,
      record: !options.noHistory,
    });
  }

  phraseMergeEligibility(ids: readonly string[]): { ok: true } | { ok: false; reason: string } {
    const result = segmentOps.mergeEligibility(this.project, ids);
    return result.ok ? { ok: true } : result;
  }

  mergePhrases(ids: readonly string[]): segmentOps.MergeResult {
    const result = segmentOps.mergePhrases(this.project, ids);
    if (!result.ok) return result;
    if (!this.change(LABELS.phrasesMerged, () => result.doc)) {
      return { ok: false, reason: segmentOps.MERGE_REFUSALS.noProject };
    }
    this.forgetPhrases(new Set(ids));
    this.selectPhrase(result.phraseId);
    this.options.track('editor.phrases_merged', { count: ids.length });
    return { ok: true, phraseId: result.phraseId };
  }

  // ——— boundary focus and navigation ———

  selectSegmentBoundary(phraseId: string, index: number): void {
    this.selectedSegmentBoundary = { phraseId, index };
  }

  clearSegmentBoundarySelection(): void {
    this.selectedSegmentBoundary = null;
  }

  /** On the selected phrase: from no boundary to the first (or last), then cycling. */
  #stepBoundary(step: 1 | -1): void {
    const phrase = this.selectedPhrase;
    const count = phrase ? phrase.segments.length - 1 : 0;
    if (!phrase || count < 1) return;
    const focus = this.selectedSegmentBoundary;
    const index =
      focus?.phraseId === phrase.id
        ? (focus.index + step + count) % count
        : step > 0
          ? 0
          : count - 1;
    this.selectedSegmentBoundary = { phraseId: phrase.id, index };
  }

  selectNextSegmentBoundary(): void {
    this.#stepBoundary(1);
  }

  selectPrevSegmentBoundary(): void {
    this.#stepBoundary(-1);
  }

  mergeSelectedSegmentBoundary(): boolean {
    const focus = this.selectedSegmentBoundary;
    if (!focus) return false;
    const done = this.mergeSegments(focus.phraseId, focus.index);
    this.selectedSegmentBoundary = null;
    return done;
  }

  get selectedPhrase(): Phrase | undefined {
    return this.project && this.selectedPhraseId
      ? phrases.findPhrase(this.project, this.selectedPhraseId)
      : undefined;
  }

  /** Selects the next (or previous) phrase by start, wrapping, and seeks to it. */
  #stepPhrase(step: 1 | -1): Phrase | null {
    const doc = this.project;
    if (!doc || doc.phrases.length === 0) return null;
    const sorted = [...doc.phrases].sort((a, b) => a.startTime - b.startTime);
    const at = sorted.findIndex((p) => p.id === this.selectedPhraseId);
    let chosen: Phrase;
    if (at >= 0) chosen = sorted[(at + step + sorted.length) % sorted.length];
    else {
      const playhead = this.options.playhead();
      chosen = sorted.reduce((best, p) =>
        Math.abs(p.startTime - playhead) < Math.abs(best.startTime - playhead) ? p : best,
      );
    }
    this.selectPhrase(chosen.id);
    this.options.seek(chosen.startTime);
    return chosen;
  }

  selectNextPhraseInActiveRole(): Phrase | null {
    return this.#stepPhrase(1);
  }

  selectPrevPhraseInActiveRole(): Phrase | null {
    return this.#stepPhrase(-1);
  }

  /** Plays the phrase (given, selected, else under the playhead) with the pre- and post-roll. */
  playCueWithRolls(id?: string): boolean {
    const doc = this.project;
    if (!doc) return false;
    const playhead = this.options.playhead();
    const phrase =
      (id && phrases.findPhrase(doc, id)) ||
      this.selectedPhrase ||
      doc.phrases.find((p) => p.startTime <= playhead && playhead < p.endTime);
    if (!phrase) return false;
    const { preRollSec, postRollSec } = this.options.preferences();
    this.options.play(Math.max(0, phrase.startTime - preRollSec), phrase.endTime + postRollSec);
    return true;
  }
}
