import type { Clock } from './clock';

/*
 * Operations waiting to reach the room: batched by gesture, a bounded number of flights awaiting
 * their acknowledgement, and flights too old released for sending again.
 */

export type SendMode = 'batch' | 'single';

export interface QueuedOperation {
  opId: string;
  /** The operation's JSON text. */
  text: string;
  gestureId: string | null;
}

export const BATCH_FLIGHTS = 2;
export const SINGLE_FLIGHTS = 50;
export const BATCH_MAX_OPS = 500;
export const BATCH_MAX_CHARS = 524_288;
export const FLIGHT_TIMEOUT_MS = 30_000;
const COMPACT_AFTER = 1_024;

interface Flight {
  ids: string[];
  sentAt: number;
}

export class SendQueue {
  private items: QueuedOperation[] = [];
  private read = 0;
  private flights: Flight[] = [];
  private gestures = new Map<string, string | null>();
  private released = new Set<string>();
  private resend: QueuedOperation[] = [];

  constructor(private readonly clock: Pick<Clock, 'now'>) {}

  get queued(): number {
    return this.items.length - this.read + this.resend.length;
  }

  get inFlight(): number {
    return this.flights.length;
  }

  enqueue(op: QueuedOperation): void {
    this.items.push(op);
    this.gestures.set(op.opId, op.gestureId);
  }

  /** The wire messages that may go now. */
  take(mode: SendMode): string[] {
    const out: string[] = [];
    if (mode === 'single')
      for (const op of this.resend.splice(0)) {
        this.released.delete(op.opId);
        out.push(singleMessage(op));
      }
    const limit = mode === 'batch' ? BATCH_FLIGHTS : SINGLE_FLIGHTS;
    while (this.read < this.items.length && this.flights.length < limit) {
      const ops = mode === 'batch' ? this.nextBatch() : [this.items[this.read]];
      this.read += ops.length;
      this.flights.push({ ids: ops.map((op) => op.opId), sentAt: this.clock.now() });
      out.push(mode === 'batch' ? batchMessage(ops) : singleMessage(ops[0]));
    }
    this.compact();
    return out;
  }

  private nextBatch(): QueuedOperation[] {
    const first = this.items[this.read];
    const batch = [first];
    let chars = first.text.length + 1;
    for (let i = this.read + 1; i < this.items.length && batch.length < BATCH_MAX_OPS; i++) {
      const op = this.items[i];
      if (op.gestureId !== first.gestureId || chars + op.text.length + 1 > BATCH_MAX_CHARS) break;
      chars += op.text.length + 1;
      batch.push(op);
    }
    return batch;
  }

  acknowledge(ids: Iterable<string>): void {
    const done = new Set(ids);
    this.flights = this.flights.filter((flight) => !flight.ids.some((id) => done.has(id)));
    for (const id of done) {
      this.gestures.delete(id);
      this.released.delete(id);
    }
    this.resend = this.resend.filter((op) => !done.has(op.opId));
  }

  /** Age of the oldest flight, null when none is out. */
  oldestFlightAge(): number | null {
    if (!this.flights.length) return null;
    return this.clock.now() - Math.min(...this.flights.map((f) => f.sentAt));
  }

  /** Drops flights older than the timeout; their operations are sent again. True when any was. */
  releaseStale(byId: (opId: string) => QueuedOperation | undefined): boolean {
    const now = this.clock.now();
    const stale = this.flights.filter((flight) => now - flight.sentAt > FLIGHT_TIMEOUT_MS);
    if (!stale.length) return false;
    this.flights = this.flights.filter((flight) => !stale.includes(flight));
    for (const id of stale.flatMap((flight) => flight.ids)) {
      const op = byId(id);
      if (!op) continue;
      this.released.add(id);
      this.resend.push(op);
    }
    return true;
  }

  /** Empties the queue and refills it with these operations, keeping their gestures. */
  reset(pending: readonly { opId: string; text: string }[]): void {
    this.items = pending.map((op) => ({
      opId: op.opId,
      text: op.text,
      gestureId: this.gestures.get(op.opId) ?? null,
    }));
    this.read = 0;
    this.flights = [];
    this.resend = [];
  }

  clear(): void {
    this.reset([]);
    this.gestures.clear();
    this.released.clear();
  }

  private compact(): void {
    if (this.read === this.items.length) {
      this.items = [];
      this.read = 0;
    } else if (this.read > COMPACT_AFTER && this.read > this.items.length / 2) {
      this.items = this.items.slice(this.read);
      this.read = 0;
    }
  }
}

export function batchMessage(ops: readonly QueuedOperation[]): string {
  const gesture = ops[0].gestureId;
  const head =
    gesture === null
      ? '{"type":"ops","ops":['
      : `{"type":"ops","gestureId":${JSON.stringify(gesture)},"ops":[`;
  return `${head}${ops.map((op) => op.text).join(',')}]}`;
}

export function singleMessage(op: QueuedOperation): string {
  return `{"type":"op",${op.text.slice(1)}`;
}
