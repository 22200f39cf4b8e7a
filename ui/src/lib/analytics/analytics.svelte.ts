import { isRecord, type CloudClient } from '$lib/cloud/client';
import { EVENT_NAMES, isPriority, type AnalyticsEvent } from './events';
import type { AnalyticsQueue } from './queue';

/*
 * Usage analytics with the user's consent: the session's events go to the queue, and batches of
 * them to the service, with back-off on failures and a block after an authorisation or consent
 * refusal until consent is granted again.
 */

export const BATCH_SIZE = 100;
export const FLUSH_AT = 50;
export const FLUSH_EVERY_MS = 60_000;
export const BACKOFF_MINUTES = [1, 2, 5, 15, 30, 60];
export const DRAIN_MS = 3_000;
export const ERROR_REPEATS = 5;
export const ERROR_WINDOW_MS = 10_000;
export const TERMS_VERSION = '1.0';

export interface AnalyticsContext {
  deviceId: string;
  platform: string;
  osVersion: string;
  appVersion: string;
  updateChannel: string;
  locale: string;
}

export interface AnalyticsPorts {
  client: CloudClient;
  queue: AnalyticsQueue;
  context: () => Promise<AnalyticsContext>;
  gzip: (text: string) => Promise<Uint8Array>;
  randomUUID: () => string;
  now?: () => number;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
  log?: Pick<Console, 'warn'>;
  /** A build flag: accept every batch without sending. */
  dryRun?: boolean;
}

export type SendOutcome =
  | { kind: 'sent'; rejected: Set<string> }
  | { kind: 'drop' }
  | { kind: 'auth_error' }
  | { kind: 'consent_missing' }
  | { kind: 'too_large' }
  | { kind: 'retry'; afterMs: number };

/** Whole seconds, or an HTTP date counted from now (never negative); null when unreadable. */
export function retryAfterMs(header: string | null, now: number): number | null {
  if (!header) return null;
  if (/^\d+$/.test(header.trim())) return Number(header.trim()) * 1000;
  const date = Date.parse(header);
  return Number.isNaN(date) ? null : Math.max(0, date - now);
}

export class Analytics {
  initialized = $state(false);
  consentGranted = $state(false);
  serverCguVersion: string | null = $state(null);
  paused = $state(false);
  readonly currentCguVersion = TERMS_VERSION;
  readonly #p: AnalyticsPorts;
  #context: AnalyticsContext | null = null;
  #session = { id: '', startedAt: '', seq: 0 };
  #failures = 0;
  #retryAt = 0;
  #blocked = false;
  #timer: unknown = null;
  #init: Promise<void> | null = null;
  #flushing: Promise<void> | null = null;
  #errorPath = 0;
  #errorRun: { key: string; at: number; count: number } | null = null;
  recheck: (() => void) | null = null;

  constructor(ports: AnalyticsPorts) {
    this.#p = ports;
  }

  #now(): number {
    return (this.#p.now ?? Date.now)();
  }

  init(consent: boolean, serverVersion: string | null = null): Promise<void> {
    this.#init ??= (async () => {
      this.#context = await this.#p.context();
      this.#session = {
        id: this.#p.randomUUID(),
        startedAt: new Date(this.#now()).toISOString(),
        seq: 0,
      };
      await this.#p.queue.load(this.#context.updateChannel);
      this.consentGranted = consent;
      this.serverCguVersion = serverVersion;
      this.paused = false;
      this.initialized = true;
      this.#timer = (this.#p.setInterval ?? setInterval)(() => void this.flush(), FLUSH_EVERY_MS);
      if (this.#p.queue.events.length > 0) await this.flush();
    })();
    return this.#init;
  }

  /** Runs `work` while the error events it raises are not recorded (reporting cannot loop). */
  async runInErrorPath<T>(work: () => Promise<T> | T): Promise<T> {
    this.#errorPath++;
    try {
      return await work();
    } finally {
      this.#errorPath--;
    }
  }

  #repeatedError(name: string, props: Record<string, unknown>): boolean {
    const key = `${name}|${String(props.stack ?? '').slice(0, 200)}`;
    const now = this.#now();
    const run = this.#errorRun;
    if (run && run.key === key && now - run.at < ERROR_WINDOW_MS) {
      run.count++;
      return run.count > ERROR_REPEATS;
    }
    this.#errorRun = { key, at: now, count: 1 };
    return false;
  }

  async track(name: string, props: Record<string, unknown> = {}): Promise<void> {
    if (this.#errorPath > 0 && name.startsWith('error.')) return;
    if (await this.#record(name, props)) await this.flush();
  }

  /**
   * A report of the page's own fault, recorded inside the error path: the report is kept, while
   * the error events raised during its recording are not (reporting cannot loop).
   */
  async reportError(name: string, props: Record<string, unknown>): Promise<void> {
    if (this.#errorPath > 0) return;
    // Only the recording is inside the error path: the sending follows outside it, so that a
    // slow network does not silence the reports of other faults meanwhile.
    if (await this.runInErrorPath(() => this.#record(name, props))) await this.flush();
  }

  /** Queues the event; true when the queue should be sent now. */
  async #record(name: string, props: Record<string, unknown>): Promise<boolean> {
    if (!this.initialized || !this.consentGranted || this.paused || !this.#context) return false;
    if (!EVENT_NAMES.has(name)) return false;
    if (name.startsWith('error.') && this.#repeatedError(name, props)) return false;
    const context = this.#context;
    const event: AnalyticsEvent = {
      eventId: this.#p.randomUUID(),
      eventName: name,
      timestamp: new Date(this.#now()).toISOString(),
      sessionId: this.#session.id,
      sessionSeq: this.#session.seq++,
      appVersion: context.appVersion,
      updateChannel: context.updateChannel,
      platform: context.platform,
      osVersion: context.osVersion,
      deviceId: context.deviceId,
      locale: context.locale,
      props,
    };
    await this.#p.queue.enqueue(event);
    return this.#p.queue.events.length >= FLUSH_AT || isPriority(name);
  }

  /** One flush at a time; a call during a flush joins it. */
  flush(): Promise<void> {
    this.#flushing ??= this.#flush().finally(() => (this.#flushing = null));
    return this.#flushing;
  }

  #maySend(): boolean {
    return (
      this.initialized && this.consentGranted && !this.#blocked && this.#now() >= this.#retryAt
    );
  }

  async #flush(): Promise<void> {
    if (!this.#maySend()) return;
    const queue = this.#p.queue;
    // Queued only: this flush sends them (asking for a flush from inside it would wait on itself).
    for (const drop of queue.takeDrops()) await this.#record('perf.queue_dropped', { ...drop });
    while (queue.events.length > 0 && this.#maySend()) {
      const batch = queue.events.slice(0, BATCH_SIZE);
      let outcome = await this.#send(batch);
      if (outcome.kind === 'too_large') {
        const half = batch.slice(0, Math.max(1, Math.floor(batch.length / 2)));
        outcome = await this.#send(half);
        if (outcome.kind !== 'sent') return;
        await queue.remove(new Set(half.map((event) => event.eventId)));
        continue;
      }
      switch (outcome.kind) {
        case 'sent':
          await queue.remove(new Set(batch.map((event) => event.eventId)));
          continue;
        case 'drop':
          await queue.remove(new Set(batch.map((event) => event.eventId)));
          return;
        case 'auth_error':
        case 'consent_missing':
          this.#blocked = true;
          this.recheck?.();
          return;
        case 'retry':
          this.#retryAt = this.#now() + outcome.afterMs;
          return;
      }
    }
  }

  #nextBackoffMs(): number {
    const minutes = BACKOFF_MINUTES[Math.min(this.#failures, BACKOFF_MINUTES.length - 1)];
    this.#failures++;
    return minutes * 60_000;
  }

  async #send(events: AnalyticsEvent[]): Promise<SendOutcome> {
    if (events.length === 0 || this.#p.dryRun) return { kind: 'sent', rejected: new Set() };
    const body = JSON.stringify({ events, clientSentAt: new Date(this.#now()).toISOString() });
    let outcome;
    try {
      outcome = await this.#p.client.send('/api/analytics/events', {
        method: 'POST',
        auth: 'none',
        rawBody: (await this.#p.gzip(body)) as BodyInit,
        headers: {
          'Content-Type': 'application/json',
          'Content-Encoding': 'gzip',
          'X-Client-Version': this.#context?.appVersion || 'unknown',
          'X-Batch-Id': this.#p.randomUUID(),
        },
      });
    } catch {
      return { kind: 'retry', afterMs: this.#nextBackoffMs() };
    }
    if (outcome.kind !== 'answer') return { kind: 'retry', afterMs: this.#nextBackoffMs() };
    const { status, json, headers } = outcome.answer;
    if (status === 200) {
      this.#failures = 0;
      const rejected = new Set<string>();
      const listed = isRecord(json) && Array.isArray(json.rejected) ? json.rejected : [];
      for (const item of listed)
        if (isRecord(item) && typeof item.eventId === 'string') rejected.add(item.eventId);
      return { kind: 'sent', rejected };
    }
    if (status === 400) return { kind: 'drop' };
    if (status === 401) return { kind: 'auth_error' };
    if (status === 403) {
      return isRecord(json) && json.reason === 'consent_missing'
        ? { kind: 'consent_missing' }
        : { kind: 'auth_error' };
    }
    if (status === 413) return { kind: 'too_large' };
    if (status === 429) {
      const wait = retryAfterMs(headers.get('Retry-After'), this.#now());
      const backoff = this.#nextBackoffMs();
      return { kind: 'retry', afterMs: wait ?? backoff };
    }
    return { kind: 'retry', afterMs: this.#nextBackoffMs() };
  }

  /** When the main window closes: "session.ended", then sends for up to 3 s. */
  async drain(): Promise<void> {
    await this.track('session.ended', {
      sessionId: this.#session.id,
      sessionStartedAt: this.#session.startedAt,
      emittedCount: this.#session.seq,
    });
    const deadline = this.#now() + DRAIN_MS;
    while (this.#p.queue.events.length > 0 && this.#maySend() && this.#now() < deadline) {
      const before = this.#p.queue.events.length;
      await this.flush();
      if (this.#p.queue.events.length >= before) break;
    }
    if (this.#timer !== null) (this.#p.clearInterval ?? clearInterval)(this.#timer as never);
    this.#timer = null;
  }

  async setConsent(granted: boolean, serverVersion?: string): Promise<void> {
    this.consentGranted = granted;
    if (serverVersion !== undefined) this.serverCguVersion = serverVersion;
    if (granted) {
      this.#blocked = false;
      this.#retryAt = 0;
      await this.flush();
    }
  }

  setPaused(paused: boolean): void {
    this.paused = paused;
  }
}
