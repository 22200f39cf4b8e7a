/*
 * The edit history: a linear list of whole-content snapshots with French labels. Undoing swaps
 * the current content with the snapshot taken before the change; rapid changes of one kind
 * (one coalescing key) within 500 ms make one entry. Runs on the page's thread only.
 */

export const INITIAL_LABEL = 'État initial';
export const DEFAULT_CHANGE_LABEL = 'Modification';
export const COALESCE_MS = 500;
export const DEFAULT_HISTORY_SIZE = 50;

/** Writes an edit in progress into the document; false when the edit is refused. */
export type PendingEditFlusher = () => boolean | void;

export interface HistoryEntry<S> {
  snapshot: S;
  label: string;
}

export interface TimelineEntry {
  label: string;
  index: number;
  state: 'past' | 'present' | 'future';
}

export interface HistoryHooks<S> {
  /** The current content. */
  capture(): S;
  /** The open project's id; a coalesced entry of another project is dropped. */
  projectId(): string | null;
  track?(event: string, properties?: Record<string, unknown>): void;
}

interface CoalescingSlot<S> {
  key: string;
  label: string;
  projectId: string | null;
  snapshot: S;
  timer: ReturnType<typeof setTimeout>;
}

const RESIZE_KEYS: [prefix: string, handle: string][] = [
  ['resize-start-', 'start'],
  ['resize-end-', 'end'],
];

export class EditHistory<S> {
  past: HistoryEntry<S>[] = $state.raw([]);
  future: HistoryEntry<S>[] = $state.raw([]);
  presentLabel = $state(INITIAL_LABEL);
  maxSize = $state(DEFAULT_HISTORY_SIZE);

  #slot: CoalescingSlot<S> | null = null;
  #batch = { depth: 0, label: '', recorded: false };
  #flushers = new Set<PendingEditFlusher>();
  readonly #hooks: HistoryHooks<S>;

  constructor(hooks: HistoryHooks<S>) {
    this.#hooks = hooks;
  }

  get canUndo(): boolean {
    return this.past.length > 0;
  }

  get canRedo(): boolean {
    return this.future.length > 0;
  }

  get currentIndex(): number {
    return this.past.length;
  }

  /** Past entries oldest first, the present, then the future in redo order. */
  get timeline(): TimelineEntry[] {
    const past = this.past.map((entry, index) => ({
      label: entry.label,
      index,
      state: 'past' as const,
    }));
    const present = { label: this.presentLabel, index: past.length, state: 'present' as const };
    const future = [...this.future].reverse().map((entry, i) => ({
      label: entry.label,
      index: past.length + 1 + i,
      state: 'future' as const,
    }));
    return [...past, present, ...future];
  }

  /** True while a coalesced entry waits for its timer. */
  get pendingCoalesced(): boolean {
    return this.#slot !== null;
  }

  /** Records the current content as the state before a change about to be made. */
  pushUndoSnapshot(label: string = DEFAULT_CHANGE_LABEL): void {
    this.flushCoalescedHistory();
    if (this.#batch.depth > 0) {
      if (this.#batch.recorded) return;
      this.#batch.recorded = true;
      label = this.#batch.label;
    }
    this.#push(this.#hooks.capture(), label);
  }

  /** Records `snapshot`, taken earlier, as the state before a change just made. */
  recordSnapshot(snapshot: S, label: string): void {
    this.flushCoalescedHistory();
    this.#push(snapshot, label);
  }

  /** Records before a change of a continuous gesture: one entry per key within 500 ms. */
  coalesceHistoryEntry(key: string, label: string): void {
    if (this.#batch.depth > 0) return this.pushUndoSnapshot(label);
    if (this.#slot?.key === key) {
      clearTimeout(this.#slot.timer);
      this.#slot.timer = this.#startTimer();
      return;
    }
    this.flushCoalescedHistory();
    this.#slot = {
      key,
      label,
      projectId: this.#hooks.projectId(),
      snapshot: this.#hooks.capture(),
      timer: this.#startTimer(),
    };
  }

  /** Puts the pending coalesced entry into the history now. */
  flushCoalescedHistory(): void {
    const slot = this.#slot;
    if (!slot) return;
    this.#slot = null;
    clearTimeout(slot.timer);
    if (slot.projectId !== this.#hooks.projectId()) return;
    this.#push(slot.snapshot, slot.label);
    const resize = RESIZE_KEYS.find(([prefix]) => slot.key.startsWith(prefix));
    if (resize) this.#hooks.track?.('editor.cue_resized', { handle: resize[1] });
  }

  /** Drops the pending coalesced entry without recording it. */
  discardCoalescedHistory(): void {
    if (this.#slot) clearTimeout(this.#slot.timer);
    this.#slot = null;
  }

  beginBatch(label: string): void {
    if (this.#batch.depth === 0) this.#batch = { depth: 0, label, recorded: false };
    this.#batch.depth++;
  }

  endBatch(): void {
    this.#batch.depth = Math.max(0, this.#batch.depth - 1);
  }

  resetBatch(): void {
    this.#batch = { depth: 0, label: '', recorded: false };
  }

  /** Runs `change` as one entry labelled `label`, however many records it makes. */
  batch<T>(label: string, change: () => T): T {
    this.beginBatch(label);
    try {
      return change();
    } finally {
      this.endBatch();
    }
  }

  /** Empties the history; the present takes `label`. */
  reset(label: string = INITIAL_LABEL): void {
    this.discardCoalescedHistory();
    this.resetBatch();
    this.past = [];
    this.future = [];
    this.presentLabel = label;
  }

  setMaxSize(size: number): void {
    this.maxSize = Math.max(1, Math.floor(Number.isFinite(size) ? size : DEFAULT_HISTORY_SIZE));
    this.past = this.past.slice(-this.maxSize);
  }

  /** Registers a flusher of edits in progress, run before undo, redo, jumps, saves and mode changes. */
  registerPendingEditFlusher(flusher: PendingEditFlusher): () => void {
    this.#flushers.add(flusher);
    return () => this.#flushers.delete(flusher);
  }

  /**
   * Runs the flushers and commits the coalesced entry: the state before a history move. False
   * when a flusher refused its edit (it told the user why); the others still run.
   */
  settle(): boolean {
    let settled = true;
    for (const flusher of this.#flushers) {
      try {
        if (flusher() === false) settled = false;
      } catch (error) {
        console.error('[history] validation différée échouée', error);
      }
    }
    this.flushCoalescedHistory();
    return settled;
  }

  /** Moves one step back: `current` goes to the future; the snapshot to apply, or null. */
  stepBack(current: S): S | null {
    const entry = this.past.at(-1);
    if (!entry) return null;
    this.past = this.past.slice(0, -1);
    this.future = [...this.future, { snapshot: current, label: this.presentLabel }];
    this.presentLabel = entry.label;
    return entry.snapshot;
  }

  /** Moves one step forward: `current` goes to the past; the snapshot to apply, or null. */
  stepForward(current: S): S | null {
    const entry = this.future.at(-1);
    if (!entry) return null;
    this.future = this.future.slice(0, -1);
    this.past = [...this.past, { snapshot: current, label: this.presentLabel }];
    this.presentLabel = entry.label;
    return entry.snapshot;
  }

  #push(snapshot: S, label: string): void {
    this.past = [...this.past, { snapshot, label: this.presentLabel }].slice(-this.maxSize);
    this.future = [];
    this.presentLabel = label;
  }

  #startTimer(): ReturnType<typeof setTimeout> {
    return setTimeout(() => this.flushCoalescedHistory(), COALESCE_MS);
  }
}
