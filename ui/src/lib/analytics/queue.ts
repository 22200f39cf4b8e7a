import { isPriority, type AnalyticsEvent } from './events';

/*
 * The events waiting to be sent, in memory and in `analytics-queue.ndjson` (one JSON event per
 * line), bounded in count, event size and file size. A new event is appended to the file; the
 * file is rewritten only when events leave it.
 */

export const MAX_EVENT_BYTES = 8_192;
export const MAX_QUEUED = 10_000;
export const MAX_FILE_BYTES = 10_485_760;

export interface QueueFile {
  /** The file's text; null when there is none. */
  read(): Promise<string | null>;
  append(text: string): Promise<void>;
  write(text: string): Promise<void>;
}

export interface Drop {
  reason: 'queue_full' | 'file_truncated';
  count: number;
  oldestDropped: string | null;
}

const encoder = new TextEncoder();
const bytesOf = (text: string) => encoder.encode(text).length;

export class AnalyticsQueue {
  events: AnalyticsEvent[] = [];
  readonly drops: Drop[] = [];
  #fileBytes = 0;
  #endsWithNewline = true;
  #writes: Promise<void> = Promise.resolve();
  readonly #file: QueueFile;
  readonly #log: Pick<Console, 'warn'>;

  constructor(file: QueueFile, log: Pick<Console, 'warn'> = console) {
    this.#file = file;
    this.#log = log;
  }

  /** Reads the file; unreadable lines and events of another update channel are left out. */
  async load(channel: string): Promise<void> {
    let text: string | null = null;
    try {
      text = await this.#file.read();
    } catch (error) {
      this.#log.warn('[AnalyticsQueue] load() failed:', error);
    }
    const loaded: AnalyticsEvent[] = [];
    for (const line of (text ?? '').split('\n')) {
      if (!line.trim()) continue;
      try {
        const event = JSON.parse(line);
        if (event && typeof event.eventId === 'string') loaded.push(event);
      } catch {
        // a torn line is skipped
      }
    }
    this.events = loaded.filter((event) => event.updateChannel === channel);
    this.#fileBytes = text ? bytesOf(text) : 0;
    this.#endsWithNewline = !text || text.endsWith('\n');
    if (this.events.length !== loaded.length) await this.#rewrite();
  }

  /** False when the event was refused (too large, or the queue is full of priority events). */
  async enqueue(event: AnalyticsEvent): Promise<boolean> {
    const line = JSON.stringify(event);
    if (bytesOf(line) > MAX_EVENT_BYTES) {
      this.#log.warn('[AnalyticsQueue] event exceeds size limit, dropped');
      return false;
    }
    if (this.events.length >= MAX_QUEUED) {
      const oldest = this.events.findIndex((queued) => !isPriority(queued.eventName));
      if (oldest >= 0) {
        const [removed] = this.events.splice(oldest, 1);
        this.#noteDrop('queue_full', 1, removed.timestamp);
        // The file still holds it until the next rewrite, which the removal forces.
        this.events.push(event);
        await this.#rewrite();
        return this.#truncateIfLarge();
      }
      if (!isPriority(event.eventName)) {
        this.#noteDrop('queue_full', 1, null);
        return false;
      }
    }
    this.events.push(event);
    await this.#append(line);
    return this.#truncateIfLarge();
  }

  /** The sent (or refused) events leave the queue and the file. */
  async remove(eventIds: ReadonlySet<string>): Promise<void> {
    if (eventIds.size === 0) return;
    this.events = this.events.filter((event) => !eventIds.has(event.eventId));
    await this.#rewrite();
  }

  takeDrops(): Drop[] {
    return this.drops.splice(0);
  }

  #noteDrop(reason: Drop['reason'], count: number, oldest: string | null): void {
    this.drops.push({ reason, count, oldestDropped: oldest });
  }

  async #truncateIfLarge(): Promise<boolean> {
    if (this.#fileBytes <= MAX_FILE_BYTES) return true;
    const half = Math.floor(this.events.length / 2);
    const removed = this.events.splice(0, half);
    this.#noteDrop('file_truncated', removed.length, removed[0]?.timestamp ?? null);
    await this.#rewrite();
    return true;
  }

  #serial(work: () => Promise<void>, what: string): Promise<void> {
    this.#writes = this.#writes.then(work).catch((error) => {
      this.#log.warn(`[AnalyticsQueue] ${what} failed:`, error);
    });
    return this.#writes;
  }

  #append(line: string): Promise<void> {
    const text = (this.#endsWithNewline ? '' : '\n') + line + '\n';
    this.#endsWithNewline = true;
    this.#fileBytes += bytesOf(text);
    return this.#serial(() => this.#file.append(text), 'appendToDisk');
  }

  #rewrite(): Promise<void> {
    const text = this.events.map((event) => JSON.stringify(event) + '\n').join('');
    this.#fileBytes = bytesOf(text);
    this.#endsWithNewline = true;
    return this.#serial(() => this.#file.write(text), 'rewriteDisk');
  }
}
