import type { ZezeraProject } from '$lib/document/types';
import { isRecord } from './client';
import {
  redoOperations,
  UNDO_LIMIT,
  undoEntry,
  undoOperations,
  type UndoEntry,
} from './collab-undo';
import type { Clock, TimerId } from './clock';
import {
  applyOperations,
  diffContent,
  entityExists,
  operationText,
  sharedContentOf,
  SHIFTED_ENTITIES,
  shiftedItem,
  withSharedContent,
  type Operation,
  type SharedContent,
} from './operations';
import type { MessageSink, RoomMessage } from './room.svelte';
import { FLIGHT_TIMEOUT_MS, SendQueue, type QueuedOperation } from './send-queue';

/*
 * Keeps the open cloud project's shared content in step with the room: local changes become
 * operations (queued, batched, acknowledged), operations of others are applied in sequence, and
 * the editor shows the server's copy plus the local operations not yet acknowledged.
 */

export const DIFF_DELAY_MS = 250;
export const REFRESH_SPACING_MS = 16;
export const CHECK_EVERY_MS = 5_000;
/** The highest cloud version seen goes to the projects index this long after its last increase. */
export const VERSION_WRITE_DELAY_MS = 1_000;
export const MAX_OPERATION_CHARS = 8_388_608;

export const ENGINE_TEXTS = {
  tooLarge: 'Une modification est trop volumineuse pour être synchronisée : elle a été annulée.',
  accessChanged:
    'Vos modifications ne sont plus acceptées : votre accès au projet a changé. Rechargez-le.',
  shiftOutOfBounds:
    'Le contenu de la bande a changé : ce décalage dépasse maintenant ses limites. Ajustez-le puis réessayez.',
  ignored:
    "Certaines modifications n'ont pas pu être synchronisées et ont été annulées : leur texte contient des caractères non pris en charge.",
  shiftNeedsServer: 'Le décalage collaboratif nécessite une connexion à un serveur à jour.',
} as const;

type PendingOperation = Operation & { opId: string };

export interface AppliedOperation {
  seq: number;
  opId: string;
  entity: string;
  action: string;
  id?: string;
  data?: unknown;
  authorId: string | null;
  gestureId?: string;
  /** An upsert of an entity the content did not hold. */
  created: boolean;
}

/** Operations kept across a detach, so that edits not yet acknowledged are sent on the next visit. */
export interface PendingStore {
  load(projectId: string): PendingOperation[];
  save(projectId: string, ops: readonly PendingOperation[]): void;
}

export interface EnginePorts {
  room: {
    sendRoomRaw(text: string): boolean;
    requestRoomResync(): void;
    setRoomMessageSink(sink: MessageSink | null): void;
    setRoomBeforeLeave(hook: (() => void) | null): void;
  };
  /** The open document, null when none. */
  document(): ZezeraProject | null;
  /** Rebuilds the editor's document (no history entry). */
  showDocument(document: ZezeraProject): void;
  readOnly(): boolean;
  /** The member lost its editing right. */
  becomeViewer(): void;
  notice(message: string, kind: 'info' | 'warn', ms: number): void;
  pendingCount(projectId: string, count: number): void;
  /** The last pending operation was acknowledged. */
  synced(projectId: string): void;
  /** The room's content or the open document carries an adaptation: the editor is multilingual. */
  multilingual?(): void;
  cloudVersion?(projectId: string, version: number): void;
  /** A snapshot of the project's content arrived, at sequence number `seq`. */
  snapshotArrived?(projectId: string, seq: number): void;
  /** Operations the server applied, in sequence; `authorId` null for this member's own. */
  applied?(projectId: string, ops: AppliedOperation[]): void;
  /** The server refused to revert an operation. */
  revertRejected?(opId: unknown, reason: unknown): void;
  pendingStore: PendingStore;
  clock: Clock;
  newId(): string;
}

/** The band's shift shown live, sent as one operation when applied. */
export interface LiveShiftHandle {
  /** Shows the band moved by this offset (seconds), kept within the band. */
  preview(offset: number): void;
  /** Ends the shift; applied for everyone when `commit` and the offset is not 0. */
  finish(commit: boolean): void;
}

/** The offset the shift shows, and the offsets allowed (seconds). */
export type ShiftRebase = (offset: number, min: number, max: number) => void;

interface LiveShift {
  offset: number;
  fps: number;
  rebase: ShiftRebase;
  /** The engine ended the shift on its own (detached). */
  ended: () => void;
}

/** Earliest start and latest end of the items a shift moves; null without any. */
function shiftExtent(content: SharedContent): { first: number; last: number } | null {
  const loops = content.loops ?? [];
  const starts = [
    ...content.phrases.map((p) => p.startTime),
    ...loops.map((l) => l.startTime),
    ...content.bookmarks.map((b) => b.timecode),
  ];
  if (!starts.length) return null;
  const ends = [
    ...content.phrases.map((p) => p.endTime),
    ...loops.map((l) => l.endTime),
    ...content.bookmarks.map((b) => b.timecode),
  ];
  return { first: Math.min(...starts), last: Math.max(...ends) };
}

/** The earliest time of a phrase (its segments too), loop or bookmark. */
function earliestOf(entity: string, data: unknown): number {
  if (!isRecord(data)) return 0;
  if (entity === 'bookmark') return typeof data.timecode === 'number' ? data.timecode : 0;
  const times = [data.startTime, ...(Array.isArray(data.segments) ? data.segments : [])]
    .map((t) => (isRecord(t) ? t.startTime : t))
    .filter((t): t is number => typeof t === 'number');
  return times.length ? Math.min(...times) : 0;
}

export interface Capabilities {
  opsBatch: boolean;
  zezeraShift: boolean;
}

/** Sequence numbers in order after `lastSeq`; null when there is a gap. */
export function sequenceCheck(lastSeq: number, seqs: readonly unknown[]): boolean {
  let expected = lastSeq + 1;
  for (const seq of seqs) {
    if (typeof seq !== 'number' || seq < expected) continue;
    if (seq !== expected) return false;
    expected += 1;
  }
  return true;
}

function normalised(snapshot: Record<string, unknown>, local: SharedContent): SharedContent {
  const list = <K extends keyof SharedContent>(key: K): SharedContent[K] =>
    (Array.isArray(snapshot[key]) ? snapshot[key] : local[key]) as SharedContent[K];
  const meta = isRecord(snapshot.meta) ? snapshot.meta : {};
  const content: SharedContent = {
    phrases: list('phrases'),
    roles: list('roles'),
    bookmarks: list('bookmarks'),
    customSigns: list('customSigns'),
    loops: list('loops'),
    tracks: list('tracks'),
    roleCategories: list('roleCategories'),
    meta: {
      name: typeof meta.name === 'string' ? meta.name : local.meta.name,
    },
    startTimecodeOffset:
      typeof snapshot.startTimecodeOffset === 'number'
        ? snapshot.startTimecodeOffset
        : local.startTimecodeOffset,
  };
  for (const field of ['author', 'description'] as const) {
    const value = field in meta ? meta[field] : local.meta[field];
    if (typeof value === 'string') content.meta[field] = value;
  }
  if (isRecord(snapshot.adaptation))
    content.adaptation = snapshot.adaptation as unknown as SharedContent['adaptation'];
  else if (local.adaptation) content.adaptation = local.adaptation;
  return content;
}

export class OperationEngine {
  projectId: string | null = null;
  live = $state(false);
  pendingOps = $state.raw<PendingOperation[]>([]);
  /** This member's own changes, to undo and redo in the shared room. */
  undoStack = $state.raw<UndoEntry[]>([]);
  redoStack = $state.raw<UndoEntry[]>([]);

  private serverDoc: SharedContent | null = null;
  private lastSeq = 0;
  private baseline: SharedContent | null = null;
  private capabilities: Capabilities | null = null;
  private knownShift = false;
  private queue: SendQueue;
  private writing = false;
  private diffTimer: TimerId | null = null;
  private refreshTimer: TimerId | null = null;
  private checkTimer: TimerId | null = null;
  private versionTimer: TimerId | null = null;
  private lastRefresh = -Infinity;
  private shown = new Set<string>();
  private highestVersion = -Infinity;
  /** Gesture ids of this member's operations awaiting their acknowledgement. */
  private gestures = new Map<string, string>();
  private liveShift: LiveShift | null = null;

  constructor(private readonly ports: EnginePorts) {
    this.queue = new SendQueue(ports.clock);
  }

  /**
   * Follows the project's room. `known` is the shared content the service was last given of the
   * open document (the file sent, or what the room showed before a detach): what the document
   * holds beyond it is this member's own edit, sent once the room is live, so that the room's
   * snapshot never replaces it. Without it the document counts as the service's copy.
   */
  attach(projectId: string, known: SharedContent | null = null): void {
    if (this.projectId === projectId) return;
    if (this.projectId !== null) this.detach();
    const document = this.ports.document();
    if (!document) return;
    this.projectId = projectId;
    this.baseline = known ?? sharedContentOf(document);
    this.ports.room.setRoomMessageSink((message) => this.receive(message));
    this.ports.room.setRoomBeforeLeave(() => this.flush());
    this.scheduleCheck();
    const kept = this.ports.pendingStore.load(projectId);
    if (kept.length) this.setPending(kept);
  }

  /** Leaves the room's project; answers the shared content last diffed or shown, null when none. */
  detach(): SharedContent | null {
    const projectId = this.projectId;
    if (projectId === null) return null;
    this.endShift();
    this.runDiff();
    this.flush();
    const left = this.baseline;
    for (const timer of ['diffTimer', 'refreshTimer', 'checkTimer', 'versionTimer'] as const) {
      if (this[timer] !== null) this.ports.clock.clearTimeout(this[timer]);
      this[timer] = null;
    }
    this.ports.room.setRoomMessageSink(null);
    this.ports.room.setRoomBeforeLeave(null);
    this.ports.pendingStore.save(projectId, this.pendingOps);
    if (Number.isFinite(this.highestVersion))
      this.ports.cloudVersion?.(projectId, this.highestVersion);
    this.ports.pendingCount(projectId, 0);
    this.projectId = null;
    this.live = false;
    this.pendingOps = [];
    this.serverDoc = null;
    this.lastSeq = 0;
    this.baseline = null;
    this.capabilities = null;
    this.queue.clear();
    this.shown.clear();
    this.gestures.clear();
    this.undoStack = [];
    this.redoStack = [];
    this.highestVersion = -Infinity;
    return left;
  }

  /** The open document changed: compare it with the shared content a moment later. */
  documentChanged(): void {
    if (this.projectId === null || this.writing) return;
    if (this.diffTimer !== null) this.ports.clock.clearTimeout(this.diffTimer);
    this.diffTimer = this.ports.clock.setTimeout(() => {
      this.diffTimer = null;
      this.runDiff();
    }, DIFF_DELAY_MS);
  }

  /** Compares the document with the baseline and queues the difference. */
  runDiff(): void {
    if (this.diffTimer !== null) {
      this.ports.clock.clearTimeout(this.diffTimer);
      this.diffTimer = null;
    }
    const document = this.ports.document();
    if (this.projectId === null || this.writing || this.ports.readOnly() || !this.baseline) return;
    if (!document || document.metadata.id !== this.projectId || document.adaptation) return;
    const content = sharedContentOf(document);
    const ops = diffContent(this.baseline, content).map((op) => this.unshifted(op, content));
    const before = this.view() ?? this.baseline;
    this.baseline = content;
    if (!ops.length) return;
    this.undoStack = [...this.undoStack, undoEntry(before, ops)].slice(-UNDO_LIMIT);
    this.redoStack = [];
    this.queueOperations(ops);
  }

  get canUndo(): boolean {
    return this.undoStack.length > 0;
  }

  get canRedo(): boolean {
    return this.redoStack.length > 0;
  }

  /** Undoes this member's last change for everyone, leaving alone what others changed since. */
  collabUndo(): boolean {
    return this.moveInHistory('undo');
  }

  collabRedo(): boolean {
    return this.moveInHistory('redo');
  }

  private moveInHistory(direction: 'undo' | 'redo'): boolean {
    if (this.projectId === null || !this.live || this.ports.readOnly() || this.liveShift)
      return false;
    this.runDiff();
    const entry = (direction === 'undo' ? this.undoStack : this.redoStack).at(-1);
    const view = this.view();
    if (!entry || !view) return false;
    if (direction === 'undo') {
      this.undoStack = this.undoStack.slice(0, -1);
      this.redoStack = [...this.redoStack, entry];
    } else {
      this.redoStack = this.redoStack.slice(0, -1);
      this.undoStack = [...this.undoStack, entry];
    }
    const ops = direction === 'undo' ? undoOperations(entry, view) : redoOperations(entry, view);
    if (ops.length) {
      this.queueOperations(ops);
      this.refreshNow();
    }
    return true;
  }

  private queueOperations(ops: Operation[]): void {
    const gestureId = ops.length >= 2 ? this.ports.newId() : null;
    const accepted: PendingOperation[] = [];
    let refused = false;
    for (const op of ops) {
      const queued = { ...op, opId: this.ports.newId() } as PendingOperation;
      const text = operationText(queued);
      if (text.length > MAX_OPERATION_CHARS) {
        refused = true;
        continue;
      }
      accepted.push(queued);
      if (gestureId) this.gestures.set(queued.opId, gestureId);
      this.queue.enqueue({ opId: queued.opId, text, gestureId });
    }
    this.setPending([...this.pendingOps, ...accepted]);
    if (refused) {
      this.ports.notice(ENGINE_TEXTS.tooLarge, 'warn', 6_000);
      this.scheduleRefresh();
    }
    this.flush();
  }

  private setPending(ops: PendingOperation[]): void {
    const had = this.pendingOps.length;
    this.pendingOps = ops;
    if (this.projectId === null) return;
    this.ports.pendingCount(this.projectId, ops.length);
    if (had > 0 && ops.length === 0) this.ports.synced(this.projectId);
  }

  /** Sends what the queue allows now; nothing before a snapshot of the current connection. */
  flush(): void {
    if (!this.capabilities || this.ports.readOnly()) return;
    for (const text of this.queue.take(this.capabilities.opsBatch ? 'batch' : 'single'))
      if (!this.ports.room.sendRoomRaw(text)) return;
  }

  /** The server's copy with the local operations not yet acknowledged. */
  view(): SharedContent | null {
    if (!this.serverDoc) return this.baseline;
    return applyOperations(this.serverDoc, this.pendingOps);
  }

  receive(message: RoomMessage): void {
    switch (message.type) {
      case 'snapshot':
        return this.onSnapshot(message);
      case 'op':
      case 'ops':
        return this.onOperations(message);
      case 'ops_ack':
        return this.onAck(message);
      case 'op_rejected':
        return this.onRejected(message);
      case 'revert_rejected':
        return this.ports.revertRejected?.(message.opId, message.reason);
      case 'local:disconnected':
        this.capabilities = null;
        this.queue.reset(this.pendingTexts());
    }
  }

  private pendingTexts(): { opId: string; text: string }[] {
    return this.pendingOps.map((op) => ({ opId: op.opId, text: operationText(op) }));
  }

  private onSnapshot(message: RoomMessage): void {
    const document = this.ports.document();
    if (this.projectId === null || !Array.isArray(message.phrases) || !document) return;
    if (isRecord(message.adaptation) || document.adaptation) this.ports.multilingual?.();
    this.runDiff();
    const caps = Array.isArray(message.capabilities) ? message.capabilities : null;
    this.capabilities = caps
      ? { opsBatch: caps.includes('opsBatch'), zezeraShift: caps.includes('zezeraShift') }
      : (this.capabilities ?? { opsBatch: false, zezeraShift: false });
    if (caps) this.knownShift = this.capabilities.zezeraShift;
    this.noteVersion(message.version);
    this.serverDoc = normalised(message, sharedContentOf(document));
    this.lastSeq = typeof message.seq === 'number' ? message.seq : 0;
    if (this.ports.readOnly()) this.setPending([]);
    this.queue.reset(this.pendingTexts());
    this.live = true;
    this.flush();
    this.refreshNow();
    this.ports.snapshotArrived?.(this.projectId, this.lastSeq);
  }

  private onOperations(message: RoomMessage): void {
    if (this.projectId === null || !this.live || !this.serverDoc) return;
    const raw = message.type === 'ops' ? message.ops : [message];
    if (!Array.isArray(raw)) return;
    const ops = raw.filter(isRecord) as unknown as (Operation & { seq?: number })[];
    if (
      !sequenceCheck(
        this.lastSeq,
        ops.map((op) => op.seq),
      )
    ) {
      this.ports.room.requestRoomResync();
      return;
    }
    this.noteVersion(message.version);
    const fresh = ops.filter((op) => typeof op.seq !== 'number' || op.seq > this.lastSeq);
    const authorId = typeof message.authorId === 'string' ? message.authorId : null;
    const gestureId = typeof message.gestureId === 'string' ? message.gestureId : undefined;
    this.report(fresh, () => ({ authorId, gestureId }));
    this.serverDoc = applyOperations(this.serverDoc, fresh);
    for (const op of ops)
      if (typeof op.seq === 'number') this.lastSeq = Math.max(this.lastSeq, op.seq);
    const ids = new Set(
      ops.map((op) => op.opId).filter((id): id is string => typeof id === 'string'),
    );
    this.setPending(this.pendingOps.filter((op) => !ids.has(op.opId)));
    this.queue.acknowledge(ids);
    this.flush();
    this.scheduleRefresh();
  }

  private onAck(message: RoomMessage): void {
    if (this.projectId === null || !this.live || !this.serverDoc) return;
    const results = (Array.isArray(message.results) ? message.results : []).filter(isRecord);
    if (results.some((r) => r.status === 'rejected' && r.reason === 'NotEditor'))
      return this.loseEditing();
    const applied = results.filter((r) => r.status === 'applied');
    if (
      !sequenceCheck(
        this.lastSeq,
        applied.map((r) => r.seq),
      )
    ) {
      this.ports.room.requestRoomResync();
      return;
    }
    this.noteVersion(message.version);
    const pending = new Map(this.pendingOps.map((op) => [op.opId, op]));
    const named = new Set<string>();
    let outOfBounds = false;
    let ignored = false;
    for (const result of results) {
      const op = typeof result.opId === 'string' ? pending.get(result.opId) : undefined;
      if (!op) continue;
      named.add(op.opId);
      if (
        result.status === 'applied' &&
        typeof result.seq === 'number' &&
        result.seq > this.lastSeq
      ) {
        this.report([{ ...op, seq: result.seq }], (applied) => ({
          authorId: null,
          gestureId: this.gestures.get(applied.opId ?? ''),
        }));
        this.serverDoc = applyOperations(this.serverDoc, [op]);
        this.lastSeq = result.seq;
      }
      if (result.status === 'rejected' && result.reason === 'ShiftOutOfBounds') outOfBounds = true;
      if (result.status === 'ignored') ignored = true;
    }
    for (const opId of named) this.gestures.delete(opId);
    this.setPending(this.pendingOps.filter((op) => !named.has(op.opId)));
    this.queue.acknowledge(
      results.map((r) => r.opId).filter((id): id is string => typeof id === 'string'),
    );
    if (outOfBounds) this.shiftOutOfBounds();
    if (ignored) this.noticeOnce('ignored', ENGINE_TEXTS.ignored);
    this.flush();
    this.scheduleRefresh();
  }

  /** Tells the activity which operations the server applied, before they change the content. */
  private report(
    ops: readonly (Operation & { seq?: number })[],
    origin: (op: Operation) => { authorId: string | null; gestureId?: string },
  ): void {
    const projectId = this.projectId;
    if (!this.ports.applied || projectId === null || !this.serverDoc) return;
    const content = this.serverDoc;
    const applied = ops.flatMap((op): AppliedOperation[] => {
      if (typeof op.seq !== 'number') return [];
      const entry: AppliedOperation = {
        seq: op.seq,
        opId: op.opId ?? '',
        entity: op.entity,
        action: op.action,
        created: op.action === 'upsert' && !entityExists(content, op.entity, op.id),
        ...origin(op),
      };
      if (op.id !== undefined) entry.id = op.id;
      if (op.data !== undefined) entry.data = op.data;
      return [entry];
    });
    if (applied.length) this.ports.applied(projectId, applied);
  }

  /**
   * Makes the shared content this one for everyone: the document shows it and the difference
   * goes out as ordinary operations.
   */
  replaceContent(content: SharedContent): void {
    const document = this.ports.document();
    if (this.projectId === null || !document || this.ports.readOnly()) return;
    this.runDiff();
    this.ports.showDocument(withSharedContent(document, content));
    this.runDiff();
  }

  private onRejected(message: RoomMessage): void {
    if (typeof message.opId !== 'string') return;
    this.queue.acknowledge([message.opId]);
    if (message.reason === 'NotEditor') return this.loseEditing();
    if (!this.pendingOps.some((op) => op.opId === message.opId)) return;
    this.setPending(this.pendingOps.filter((op) => op.opId !== message.opId));
    this.scheduleRefresh();
    if (message.reason === 'ShiftOutOfBounds') this.shiftOutOfBounds();
    else this.noticeOnce('access', ENGINE_TEXTS.accessChanged);
  }

  /** The band changed under a shift: undoing or redoing older changes could overshoot too. */
  private shiftOutOfBounds(): void {
    this.undoStack = [];
    this.redoStack = [];
    this.ports.notice(ENGINE_TEXTS.shiftOutOfBounds, 'warn', 6_000);
  }

  private loseEditing(): void {
    const had = this.pendingOps.length > 0;
    this.ports.becomeViewer();
    this.setPending([]);
    this.queue.clear();
    this.scheduleRefresh();
    if (had) this.noticeOnce('access', ENGINE_TEXTS.accessChanged);
  }

  private noticeOnce(key: string, text: string): void {
    if (this.shown.has(key)) return;
    this.shown.add(key);
    this.ports.notice(text, 'warn', 6_000);
  }

  /** A higher cloud version is written to the projects index a second after the last increase. */
  private noteVersion(version: unknown): void {
    if (typeof version !== 'number' || !Number.isFinite(version)) return;
    if (version <= this.highestVersion) return;
    this.highestVersion = version;
    if (this.versionTimer !== null) this.ports.clock.clearTimeout(this.versionTimer);
    this.versionTimer = this.ports.clock.setTimeout(() => {
      this.versionTimer = null;
      if (this.projectId !== null) this.ports.cloudVersion?.(this.projectId, this.highestVersion);
    }, VERSION_WRITE_DELAY_MS);
  }

  private scheduleRefresh(): void {
    if (this.refreshTimer !== null) return;
    const wait = Math.max(0, this.lastRefresh + REFRESH_SPACING_MS - this.ports.clock.now());
    this.refreshTimer = this.ports.clock.setTimeout(() => {
      this.refreshTimer = null;
      this.refreshNow();
    }, wait);
  }

  private refreshNow(): void {
    this.lastRefresh = this.ports.clock.now();
    this.runDiff();
    const document = this.ports.document();
    const view = this.view();
    if (!document || !view || this.projectId === null) return;
    if (document.metadata.id !== this.projectId) return;
    this.ports.pendingCount(this.projectId, this.pendingOps.length);
    const shift = this.liveShift;
    const shown =
      shift && shift.offset !== 0
        ? applyOperations(view, [this.shiftOperation(shift.offset, shift.fps)])
        : view;
    this.writing = true;
    try {
      this.ports.showDocument(withSharedContent(document, shown));
    } finally {
      this.writing = false;
    }
    this.baseline = shown;
  }

  private shiftOperation(offsetSec: number, fps: number): Operation {
    return { entity: 'zezeraShift', action: 'set', data: { offsetSec, fps } };
  }

  /**
   * The band editor's global shift while the room is live: null when not attached to this
   * project, false when refused, else the live shift (the editor shows the band moved meanwhile).
   */
  startShift(
    projectId: string,
    fps: number,
    rebase: ShiftRebase,
    ended: () => void = () => {},
  ): LiveShiftHandle | false | null {
    if (this.projectId !== projectId) return null;
    if (this.ports.readOnly()) return false;
    if (!this.live || !this.knownShift) {
      this.ports.notice(ENGINE_TEXTS.shiftNeedsServer, 'warn', 6_000);
      return false;
    }
    this.runDiff();
    const shift: LiveShift = { offset: 0, fps, rebase, ended };
    this.liveShift = shift;
    return {
      preview: (offset) => {
        if (this.liveShift !== shift || !Number.isFinite(offset)) return;
        this.runDiff();
        const { min, max } = this.shiftBounds();
        shift.offset = Math.min(max, Math.max(min, offset));
        this.refreshNow();
        shift.rebase(shift.offset, min, max);
      },
      finish: (commit) => {
        if (this.liveShift !== shift) return;
        this.runDiff();
        this.liveShift = null;
        const view = this.view();
        if (commit && shift.offset !== 0 && view && !this.ports.readOnly()) {
          const op = this.shiftOperation(shift.offset, fps);
          const inverse = this.shiftOperation(-shift.offset, fps);
          this.undoStack = [...this.undoStack, { ops: [op], inverse: [inverse] }].slice(
            -UNDO_LIMIT,
          );
          this.redoStack = [];
          this.queueOperations([op]);
        }
        this.refreshNow();
      },
    };
  }

  /** Offsets that keep every item within the band: none before 0, none past its end. */
  private shiftBounds(): { min: number; max: number } {
    const view = this.view();
    const extent = view && shiftExtent(view);
    if (!extent) return { min: 0, max: 0 };
    const total = this.ports.document()?.timeline.totalDuration ?? Infinity;
    return {
      min: -extent.first,
      max: Number.isFinite(total) ? Math.max(0, total - extent.last) : Infinity,
    };
  }

  /** The editor shows the band shifted: an edited item goes out at its unshifted place. */
  private unshifted(op: Operation, content: SharedContent): Operation {
    const shift = this.liveShift;
    if (!shift || shift.offset === 0 || op.action !== 'upsert') return op;
    if (!SHIFTED_ENTITIES.has(op.entity) || op.data === undefined) return op;
    const back = Math.min(shift.offset, earliestOf(op.entity, op.data));
    const start = content.startTimecodeOffset ?? 0;
    return { ...op, data: shiftedItem(op.entity, op.data, -back, shift.fps, start) };
  }

  /** A shift still running when the engine leaves: the band goes back to its place. */
  private endShift(): void {
    const shift = this.liveShift;
    if (!shift) return;
    this.runDiff();
    this.liveShift = null;
    this.refreshNow();
    shift.ended();
  }

  /** Every 5 s: release stale flights (single mode) or ask for a fresh snapshot (batch mode). */
  private scheduleCheck(): void {
    this.checkTimer = this.ports.clock.setTimeout(() => {
      this.check();
      this.scheduleCheck();
    }, CHECK_EVERY_MS);
  }

  private check(): void {
    if (!this.capabilities) return;
    if (!this.capabilities.opsBatch) {
      const byId = new Map(this.pendingOps.map((op) => [op.opId, op]));
      const find = (id: string): QueuedOperation | undefined => {
        const op = byId.get(id);
        return op && { opId: id, text: operationText(op), gestureId: null };
      };
      if (this.queue.releaseStale(find)) this.flush();
    } else if ((this.queue.oldestFlightAge() ?? 0) > FLIGHT_TIMEOUT_MS) {
      this.ports.room.requestRoomResync();
    }
  }

  /** Whether the server announced the collaborative time shift (kept across reconnections). */
  get shiftSupported(): boolean {
    return this.knownShift;
  }
}

/** Pending operations kept in local storage per project. */
export function storagePendingStore(
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null,
): PendingStore {
  const key = (projectId: string) => `velmiran:collab-pending:${projectId}`;
  return {
    load(projectId) {
      try {
        const parsed: unknown = JSON.parse(storage?.getItem(key(projectId)) ?? '[]');
        return Array.isArray(parsed)
          ? (parsed.filter(
              (op) => isRecord(op) && typeof op.opId === 'string',
            ) as PendingOperation[])
          : [];
      } catch {
        return [];
      }
    },
    save(projectId, ops) {
      if (ops.length) storage?.setItem(key(projectId), JSON.stringify(ops));
      else storage?.removeItem(key(projectId));
    },
  };
}
