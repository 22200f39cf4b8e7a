import type { ZezeraProject } from './types';

/** Documents the open-project cache holds at most. */
export const PROJECT_CACHE_CAPACITY = 5;

interface CacheEntry {
  path: string;
  /** Modification time of `path` when the document was read, in milliseconds. */
  mtimeMs: number;
  document: ZezeraProject;
}

/**
 * Migrated documents of recently opened projects, keyed by project id, least recently used
 * first. It stores and hands out copies, so edits of an open document never reach it. Svelte
 * state must be passed as `$state.snapshot(...)`: proxies cannot be copied.
 */
export class ProjectCache {
  readonly #entries = new Map<string, CacheEntry>();

  constructor(readonly capacity: number = PROJECT_CACHE_CAPACITY) {}

  get size(): number {
    return this.#entries.size;
  }

  /** True when the entry of `projectId` was read from `path` at `mtimeMs`; order unchanged. */
  holds(projectId: string, path: string, mtimeMs: number | null): boolean {
    const entry = this.#entries.get(projectId);
    return entry !== undefined && entry.path === path && entry.mtimeMs === mtimeMs;
  }

  /**
   * A copy of the cached document when it was read from `path` and the file's modification
   * time is still `mtimeMs` (null: the file cannot be examined); a stale entry is dropped.
   */
  lookup(projectId: string, path: string, mtimeMs: number | null): ZezeraProject | null {
    const entry = this.#entries.get(projectId);
    if (!entry) return null;
    this.#entries.delete(projectId);
    if (entry.path !== path || entry.mtimeMs !== mtimeMs) return null;
    this.#entries.set(projectId, entry);
    return structuredClone(entry.document);
  }

  /** Stores a copy of the document as the most recent entry, evicting the oldest when full. */
  remember(projectId: string, path: string, document: ZezeraProject, mtimeMs: number): void {
    this.#entries.delete(projectId);
    for (const oldest of this.#entries.keys()) {
      if (this.#entries.size < this.capacity) break;
      this.#entries.delete(oldest);
    }
    this.#entries.set(projectId, { path, mtimeMs, document: structuredClone(document) });
  }

  drop(projectId: string): void {
    this.#entries.delete(projectId);
  }
}
