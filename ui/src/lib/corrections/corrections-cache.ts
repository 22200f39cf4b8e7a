/* Results of the spelling and grammar checks per project, keyed by phrase text, kept in
 * "settings/corrections/<project id>.json" so that reopening a project checks nothing twice. */
import type { FileSystem } from '$lib/settings/file-system';
import { parentFolder } from '$lib/settings/file-system';
import type { CachedIssue } from './words';

export type CheckKind = 's' | 'g';
export type CacheEntry = Partial<Record<CheckKind, CachedIssue[]>>;

export interface CacheVersions {
  spell: string;
  grammar: string;
}

export interface CorrectionsCacheOptions {
  fs: FileSystem;
  /** The cache file of a project. */
  pathOf(projectId: string): string;
  versions(): CacheVersions;
  /** False keeps the cache in memory only (another window writes the settings). */
  writable(): boolean;
  saveDelayMs?: number;
  warn?: (message: string) => void;
}

/**
 * A project id usable as a file name: not empty, not "." or "..", without "/", "\", ":", two dots
 * in a row or control characters. Ids come from documents that may have been imported.
 */
export function isSafeProjectId(id: string): boolean {
  // eslint-disable-next-line no-control-regex
  return id !== '' && id !== '.' && !/[/\\:]|\.\.|[\u0000-\u001f\u007f]/.test(id);
}

function issuesOf(value: unknown): CachedIssue[] | undefined {
  return Array.isArray(value) ? (value as CachedIssue[]) : undefined;
}

export class CorrectionsCache {
  #projectId: string | null = null;
  #entries = new Map<string, CacheEntry>();
  #running = new Map<string, Promise<CachedIssue[]>>();
  #generation = 0;
  #saveTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly options: CorrectionsCacheOptions) {}

  get projectId(): string | null {
    return this.#projectId;
  }

  /** Binds the cache to a project: reads its file, drops outdated kinds and texts no phrase has. */
  async bind(projectId: string, phraseTexts: ReadonlySet<string>): Promise<void> {
    await this.unbind();
    this.#projectId = projectId;
    this.#generation += 1;
    const generation = this.#generation;
    const stored = await this.#read(projectId);
    if (generation !== this.#generation) return;
    const versions = this.options.versions();
    const entries = new Map<string, CacheEntry>();
    const record = stored?.entries;
    if (record && typeof record === 'object' && !Array.isArray(record)) {
      for (const [text, value] of Object.entries(record as Record<string, unknown>)) {
        if (!phraseTexts.has(text) || !value || typeof value !== 'object') continue;
        const entry: CacheEntry = {};
        const s = issuesOf((value as CacheEntry).s);
        const g = issuesOf((value as CacheEntry).g);
        if (s && stored.spellVersion === versions.spell) entry.s = s;
        if (g && stored.grammarVersion === versions.grammar) entry.g = g;
        if (entry.s || entry.g) entries.set(text, entry);
      }
    }
    this.#entries = entries;
  }

  /** Writes any pending save, then forgets the project. */
  async unbind(): Promise<void> {
    if (this.#saveTimer) {
      clearTimeout(this.#saveTimer);
      this.#saveTimer = null;
      await this.#save();
    }
    this.#projectId = null;
    this.#entries = new Map();
    this.#running.clear();
    this.#generation += 1;
  }

  cached(kind: CheckKind, text: string): CachedIssue[] | undefined {
    return this.#entries.get(text)?.[kind];
  }

  /**
   * The cached result, else the running request for the same text, else a new computation,
   * stored when no invalidation or rebinding happened meanwhile.
   */
  cachedCheck(
    kind: CheckKind,
    text: string,
    compute: () => Promise<CachedIssue[]>,
  ): Promise<CachedIssue[]> {
    const cached = this.cached(kind, text);
    if (cached) return Promise.resolve(cached);
    const key = `${kind}\u0000${text}`;
    const running = this.#running.get(key);
    if (running) return running;
    const generation = this.#generation;
    const projectId = this.#projectId;
    const request = compute()
      .then((issues) => {
        if (generation === this.#generation && projectId === this.#projectId && projectId) {
          this.#entries.set(text, { ...this.#entries.get(text), [kind]: issues });
          this.#scheduleSave();
        }
        return issues;
      })
      .finally(() => {
        if (this.#running.get(key) === request) this.#running.delete(key);
      });
    this.#running.set(key, request);
    return request;
  }

  forgetTexts(texts: Iterable<string>): void {
    for (const text of texts) this.#entries.delete(text);
    this.#generation += 1;
    this.#running.clear();
  }

  forgetKind(kind: CheckKind): void {
    for (const [text, entry] of this.#entries) {
      delete entry[kind];
      if (!entry.s && !entry.g) this.#entries.delete(text);
    }
    this.#generation += 1;
    this.#running.clear();
    this.#scheduleSave();
  }

  /** Resolves once a pending save has been written. */
  async flush(): Promise<void> {
    if (!this.#saveTimer) return;
    clearTimeout(this.#saveTimer);
    this.#saveTimer = null;
    await this.#save();
  }

  #scheduleSave(): void {
    if (this.#saveTimer || !this.#projectId) return;
    this.#saveTimer = setTimeout(() => {
      this.#saveTimer = null;
      void this.#save();
    }, this.options.saveDelayMs ?? 1500);
  }

  #path(projectId: string): string | null {
    if (isSafeProjectId(projectId)) return this.options.pathOf(projectId);
    this.options.warn?.(`[corrections] identifiant de projet refusé pour le cache : ${projectId}`);
    return null;
  }

  async #read(projectId: string): Promise<Record<string, unknown> | null> {
    const path = this.#path(projectId);
    if (!path) return null;
    try {
      if (!(await this.options.fs.exists(path))) return null;
      const value: unknown = JSON.parse(await this.options.fs.readText(path));
      return value && typeof value === 'object' ? (value as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  }

  async #save(): Promise<void> {
    const projectId = this.#projectId;
    if (!projectId || !this.options.writable()) return;
    const path = this.#path(projectId);
    if (!path) return;
    const versions = this.options.versions();
    const document = {
      spellVersion: versions.spell,
      grammarVersion: versions.grammar,
      entries: Object.fromEntries(this.#entries),
    };
    try {
      await this.options.fs.mkdir(parentFolder(path));
      await this.options.fs.writeText(path, JSON.stringify(document));
    } catch {
      // The cache only saves work: a failed write costs a check next time.
    }
  }
}
