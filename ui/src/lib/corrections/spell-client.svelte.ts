/* The page's side of the spelling worker: created once on first need, requests matched to their
 * answers by id. */
import type { SpellReply, SpellRequest } from './spell-protocol';
import type { CachedIssue } from './words';

export interface SpellWorker {
  postMessage(message: SpellRequest): void;
  onmessage: ((event: MessageEvent<SpellReply>) => void) | null;
  onerror: ((event: ErrorEvent | Event) => void) | null;
}

export type SpellWorkerFactory = () => SpellWorker;

// A classic worker: the WebAssembly runtime of the checker finds its environment through
// importScripts, which module workers lack.
export const createSpellWorker: SpellWorkerFactory = () =>
  new Worker(new URL('./spell.worker.ts', import.meta.url)) as unknown as SpellWorker;

interface Pending {
  resolve(issues: CachedIssue[]): void;
  reject(error: Error): void;
}

export class SpellClient {
  ready = $state(false);
  /** Why the dictionary did not load, once it failed. */
  failure: string | null = $state(null);
  #worker: SpellWorker | null = null;
  #whenReady: { promise: Promise<void>; resolve: () => void };
  #pending = new Map<number, Pending>();
  #counter = 0;

  constructor(
    private readonly factory: SpellWorkerFactory = createSpellWorker,
    private readonly warn: (message: string) => void = (m) => console.warn(m),
  ) {
    let resolve = () => {};
    const promise = new Promise<void>((done) => (resolve = done));
    this.#whenReady = { promise, resolve };
  }

  /** Resolves once the dictionary is loaded, or once it failed to (checks then find nothing). */
  whenReady(): Promise<void> {
    return this.#whenReady.promise;
  }

  /** Starts the worker unless it runs. */
  start(): void {
    if (this.#worker) return;
    const worker = this.factory();
    this.#worker = worker;
    worker.onmessage = (event) => this.#receive(event.data);
    worker.onerror = (event) => {
      const message = event instanceof ErrorEvent && event.message ? event.message : '';
      this.warn(`[spellcheck] ${message || 'spellcheck worker error'}`);
      this.#rejectAll(message || 'spellcheck worker error');
      this.#whenReady.resolve();
    };
  }

  /** The spelling issues of `text`; refused while the worker is not ready. */
  check(text: string, known: readonly string[]): Promise<CachedIssue[]> {
    const worker = this.#worker;
    if (!worker || !this.ready) return Promise.reject(new Error('spellcheck worker not ready'));
    const id = ++this.#counter;
    return new Promise((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      worker.postMessage({ type: 'check', id, text, known: [...known] });
    });
  }

  #receive(reply: SpellReply | undefined): void {
    if (!reply || typeof reply !== 'object') {
      this.#rejectAll('spellcheck worker message illisible');
      return;
    }
    if (reply.type === 'ready') {
      this.ready = true;
      this.#whenReady.resolve();
    } else if (reply.type === 'error') {
      this.failure = reply.message;
      this.#whenReady.resolve();
      this.warn(`[spellcheck] ${reply.message}`);
    } else if (reply.type === 'result') {
      const pending = this.#pending.get(reply.id);
      this.#pending.delete(reply.id);
      if (!pending) return;
      if ('error' in reply) pending.reject(new Error(reply.error));
      else pending.resolve(reply.issues);
    }
  }

  #rejectAll(message: string): void {
    for (const pending of this.#pending.values()) pending.reject(new Error(message));
    this.#pending.clear();
  }
}
