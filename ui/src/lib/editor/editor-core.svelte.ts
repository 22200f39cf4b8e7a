import {
  projectFps,
  type Loop,
  type Phrase,
  type TimelineSection,
  type ZezeraProject,
} from '$lib/document';
import type { ProjectSession } from '$lib/session/project-session.svelte';
import { EditHistory, INITIAL_LABEL } from './history.svelte';
import { gestureStarted } from './gesture-activity';
import * as phrases from './phrases';
import * as tracks from './tracks';
import { countCharacters, type TextMeasurer } from './segments';
import { adaptationRefusal, documentAccess } from '$lib/adaptation/access';
import { applySnapshot, changesAdaptation, takeSnapshot, type HistorySnapshot } from './snapshot';

type Doc = ZezeraProject;

/** The preferences the editing operations read. */
export interface EditorPreferences {
  undoHistorySize: number;
  defaultSignDurationSec: number;
  preRollSec: number;
  postRollSec: number;
}

const DEFAULT_PREFERENCES: EditorPreferences = {
  undoHistorySize: 50,
  defaultSignDurationSec: 0.5,
  preRollSec: 2,
  postRollSec: 2,
};

/** What the store needs around it; everything but the session has a quiet default. */
export interface EditorStoreOptions {
  session: ProjectSession;
  preferences?: () => EditorPreferences;
  track?: (event: string, properties?: Record<string, unknown>) => void;
  newId?: () => string;
  now?: () => Date;
  /** True while the user may only look (collaboration access). */
  readOnly?: () => boolean;
  /** The media clock's current time, seconds; the document's playhead by default. */
  playhead?: () => number;
  seek?: (time: number) => void;
  /** Plays from `from` and stops at `stopAt` (seconds). */
  play?: (from: number, stopAt: number) => void;
  /** Null when the adaptation may be replaced, else the error's text. */
  adaptationRefusal?: (current: Doc, next: Doc) => string | null;
  /** Tells the user why an undo, a redo or a jump did not happen. */
  notify?: (message: string) => void;
  /** The project lives in the cloud (its adaptation cannot change here). */
  isCloud?: (projectId: string) => boolean;
  /** The shared room's undo of this member's own changes, replacing the local history while live. */
  sharedHistory?: () => SharedHistory | null;
  /** The shared room's global shift of the band, for a project whose room is live. */
  liveShift?: LiveShiftProvider;
  measureText?: TextMeasurer;
}

/** A global shift shown live to the room and sent as one change when applied. */
export interface LiveShift {
  preview(offset: number): void;
  finish(commit: boolean): void;
}

/**
 * The room's shift for this project: null when the project is not live (the shift is local),
 * false when refused; `rebase` receives the offset shown and the allowed range, `ended` tells
 * that the room ended the shift on its own.
 */
export type LiveShiftProvider = (
  projectId: string,
  fps: number,
  rebase: (offset: number, min: number, max: number) => void,
  ended: () => void,
) => LiveShift | false | null;

export interface SharedHistory {
  readonly canUndo: boolean;
  readonly canRedo: boolean;
  undo(): boolean;
  redo(): boolean;
}

/** A phrase asked for before the project had a role. */
export interface PendingPhrase {
  time: number;
  length: number;
  text: string;
  track?: number;
}

export interface SegmentBoundary {
  phraseId: string;
  index: number;
}

/**
 * The heart of the band editor's store: the one path of every edit (one labelled history entry
 * each, over the immutable document of the session), history moves, gestures and selection.
 * The editing operations are plain functions of it, one module per feature. Page thread only.
 */
export class EditorCore {
  readonly session: ProjectSession;
  readonly history: EditHistory<HistorySnapshot>;

  selectedPhraseId: string | null = $state(null);
  selectedPhraseIds: string[] = $state.raw([]);
  selectedBookmarkIds: string[] = $state.raw([]);
  selectedLoopIds: string[] = $state.raw([]);
  selectedSegmentBoundary: SegmentBoundary | null = $state.raw(null);
  /** Phrase opened for text entry. */
  editingPhraseId: string | null = $state(null);
  /** Raised instead of adding a phrase to a project without roles. */
  rolePromptOpen = $state(false);
  /** The phrase the role prompt stopped: added once a role exists, with what was typed. */
  pendingPhrase: PendingPhrase | null = null;
  activeLoopId: string | null = $state(null);
  /** The phrase clipboard of the editor, in memory only. */
  copiedPhrases: phrases.CopiedPhrase[] = $state.raw([]);

  /** The loop start just sought to: the next playhead time near it is the seek landing. */
  ignoreNearLoopStart: number | null = null;

  #gestures = 0;
  readonly options: Required<Omit<EditorStoreOptions, 'session'>>;

  constructor(options: EditorStoreOptions) {
    this.session = options.session;
    this.options = {
      preferences: () => DEFAULT_PREFERENCES,
      track: () => {},
      newId: () => crypto.randomUUID(),
      now: () => new Date(),
      readOnly: () => false,
      playhead: () => this.project?.timeline.playheadPosition ?? 0,
      seek: () => {},
      play: () => {},
      adaptationRefusal: (current) =>
        adaptationRefusal(documentAccess(current, false, this.options.isCloud)),
      notify: (message) => console.warn('[history]', message),
      isCloud: () => false,
      sharedHistory: () => null,
      liveShift: () => null,
      measureText: countCharacters,
      ...options,
    };
    this.history = new EditHistory<HistorySnapshot>({
      capture: () => takeSnapshot(this.project),
      projectId: () => this.session.projectId,
      track: (event, properties) => this.options.track(event, properties),
    });
    this.#followHistorySize();
  }

  get project(): Doc | null {
    return this.session.currentProject;
  }

  get readOnly(): boolean {
    return this.options.readOnly();
  }

  /** Connects the store to the session's opening, closing and saving; returns the disconnect. */
  connect(): () => void {
    return this.session.connectEditor({
      commitPendingEdit: () => this.history.flushCoalescedHistory(),
      dropPendingEdit: () => this.history.discardCoalescedHistory(),
      restartHistory: (label) => this.restart(label),
      flushInlineEditor: () => this.history.settle(),
    });
  }

  /** A new history for a newly installed (or closed) project; editor state cleared. */
  restart(label: string = INITIAL_LABEL): void {
    this.history.reset(label);
    this.#followHistorySize();
    this.clearSelection();
    this.editingPhraseId = null;
    this.activeLoopId = null;
    this.#gestures = 0;
  }

  // ——— the one path of every edit ———

  /**
   * Applies `perform` to the open document as one change labelled `label` (coalesced under
   * `key` when given, unrecorded with `record` false). False when refused or unchanged.
   */
  change(
    label: string,
    perform: (doc: Doc) => Doc | null,
    how: { key?: string; record?: boolean } = {},
  ): boolean {
    const doc = this.project;
    if (!doc || this.readOnly) return false;
    const next = perform(doc);
    if (!next || next === doc) return false;
    this.#followHistorySize();
    if (how.record !== false) {
      if (how.key) this.history.coalesceHistoryEntry(how.key, label);
      else this.history.pushUndoSnapshot(label);
    }
    this.commit(next);
    return true;
  }

  /** As `change`, for operations that answer more than the document; their answer, or null. */
  changeWith<T extends { doc: Doc }>(label: string, perform: (doc: Doc) => T | null): T | null {
    const doc = this.project;
    const result = doc && !this.readOnly ? perform(doc) : null;
    return result && this.change(label, () => result.doc) ? result : null;
  }

  /** The history's length follows the preference, read at every edit. */
  #followHistorySize(): void {
    const size = this.options.preferences().undoHistorySize;
    if (size !== this.history.maxSize) this.history.setMaxSize(size);
  }

  /** Installs an edited document: stamped, counted, unsaved. */
  commit(next: Doc): void {
    const updatedAt = this.options.now();
    this.session.update(() => ({ ...next, metadata: { ...next.metadata, updatedAt } }));
  }

  get fps(): number {
    return this.project ? projectFps(this.project) : 25;
  }

  id(): string {
    return this.options.newId();
  }

  // ——— gestures and history moves ———

  /** Counts a band gesture in progress (undo is refused meanwhile); returns its end. */
  beginGesture(): () => void {
    this.#gestures++;
    const endActivity = gestureStarted();
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.#gestures = Math.max(0, this.#gestures - 1);
      endActivity();
    };
  }

  protected get historyLocked(): boolean {
    return this.#gestures > 0;
  }

  get canUndo(): boolean {
    return this.options.sharedHistory()?.canUndo ?? this.history.canUndo;
  }

  get canRedo(): boolean {
    return this.options.sharedHistory()?.canRedo ?? this.history.canRedo;
  }

  undo(): boolean {
    const shared = this.options.sharedHistory();
    if (shared) return !this.historyLocked && shared.undo();
    return this.#move('back', 'editor.undo');
  }

  redo(): boolean {
    const shared = this.options.sharedHistory();
    if (shared) return !this.historyLocked && shared.redo();
    return this.#move('forward', 'editor.redo');
  }

  /** Moves to entry `index` of the history list; steps back or forward, applied once. */
  jumpHistory(index: number): boolean {
    const doc = this.project;
    if (!doc || this.historyLocked || this.readOnly) return false;
    this.history.settle();
    const direction = index < this.history.currentIndex ? 'back' : 'forward';
    let current = takeSnapshot(doc);
    let steps = 0;
    while (this.history.currentIndex !== index) {
      const next = this.#step(direction, current);
      if (!next) break;
      current = next;
      steps++;
    }
    if (steps === 0 || !this.#applyOrRevert(doc, current, direction, steps)) return false;
    this.options.track('editor.history_jump');
    return true;
  }

  #step(direction: 'back' | 'forward', current: HistorySnapshot): HistorySnapshot | null {
    return direction === 'back'
      ? this.history.stepBack(current)
      : this.history.stepForward(current);
  }

  #move(direction: 'back' | 'forward', event: string): boolean {
    const doc = this.project;
    if (!doc || this.historyLocked || this.readOnly) return false;
    this.history.settle();
    const target = this.#step(direction, takeSnapshot(doc));
    if (!target || !this.#applyOrRevert(doc, target, direction, 1)) return false;
    this.options.track(event);
    return true;
  }

  /**
   * Applies the snapshot; when the adaptation may not change, puts the history back, tells the
   * user why and answers false.
   */
  #applyOrRevert(
    doc: Doc,
    target: HistorySnapshot,
    direction: 'back' | 'forward',
    steps: number,
  ): boolean {
    const next = applySnapshot(this.project ?? doc, target);
    const refusal = changesAdaptation(doc, target)
      ? this.options.adaptationRefusal(doc, next)
      : null;
    if (refusal) {
      const back = direction === 'back' ? 'forward' : 'back';
      let current = target;
      for (let i = 0; i < steps; i++) current = this.#step(back, current) ?? current;
      this.options.notify(refusal);
      return false;
    }
    this.commit(next);
    this.rescopeActiveLoop();
    return true;
  }

  rescopeActiveLoop(): void {
    if (this.activeLoopId && !this.project?.loops.some((loop) => loop.id === this.activeLoopId)) {
      this.activeLoopId = null;
    }
  }

  /** Changes editor focus fields of the timeline: no history entry, nothing to save. */
  setFocus(focus: Partial<Pick<TimelineSection, 'activeTrackId' | 'activeRoleId'>>): void {
    const doc = this.project;
    if (!doc) return;
    const timeline: TimelineSection = { ...doc.timeline };
    for (const key of Object.keys(focus) as (keyof typeof focus)[]) {
      if (focus[key] === undefined) delete timeline[key];
      else Object.assign(timeline, { [key]: focus[key] });
    }
    this.session.currentProject = { ...doc, timeline };
  }

  // ——— selection ———

  get selectedPhrase(): Phrase | undefined {
    return this.project && this.selectedPhraseId
      ? phrases.findPhrase(this.project, this.selectedPhraseId)
      : undefined;
  }

  /** The track new phrases go to. */
  get activeTrack(): number {
    const doc = this.project;
    return doc ? tracks.activeTrackIndex(doc, this.selectedPhrase?.trackId) : 0;
  }

  get activeLoop(): Loop | null {
    return this.project?.loops.find((loop) => loop.id === this.activeLoopId) ?? null;
  }

  selectPhrase(id: string | null): void {
    this.selectedPhraseId = id;
    this.selectedPhraseIds = id ? [id] : [];
    if (this.selectedSegmentBoundary?.phraseId !== id) this.selectedSegmentBoundary = null;
  }

  /**
   * Replaces the multi-selection (sets not given become empty); one phrase alone also becomes
   * the selected phrase.
   */
  setSelection(sets: { phraseIds?: string[]; bookmarkIds?: string[]; loopIds?: string[] }): void {
    this.selectedPhraseIds = sets.phraseIds ?? [];
    this.selectedBookmarkIds = sets.bookmarkIds ?? [];
    this.selectedLoopIds = sets.loopIds ?? [];
    if (this.selectedPhraseIds.length === 1) this.selectedPhraseId = this.selectedPhraseIds[0];
    if (this.selectedPhraseId && this.selectedSegmentBoundary?.phraseId !== this.selectedPhraseId) {
      this.selectedSegmentBoundary = null;
    }
  }

  clearSelection(): void {
    this.selectedPhraseId = null;
    this.selectedPhraseIds = [];
    this.selectedBookmarkIds = [];
    this.selectedLoopIds = [];
    this.selectedSegmentBoundary = null;
  }

  clearBoundaryOn(ids: ReadonlySet<string>): void {
    if (this.selectedSegmentBoundary && ids.has(this.selectedSegmentBoundary.phraseId)) {
      this.selectedSegmentBoundary = null;
    }
  }

  forgetPhrases(ids: ReadonlySet<string>): void {
    this.clearBoundaryOn(ids);
    if (this.selectedPhraseId && ids.has(this.selectedPhraseId)) this.selectedPhraseId = null;
    if (this.editingPhraseId && ids.has(this.editingPhraseId)) this.editingPhraseId = null;
    this.selectedPhraseIds = this.selectedPhraseIds.filter((id) => !ids.has(id));
  }
}
