import { parentFolder, type FileSystem } from './file-system';

/** One completed write: the path and the whole text that replaced the file. */
export interface WriteRecord {
  path: string;
  text: string;
}

/**
 * A file system held in memory, for tests. Like the native one, a write into a missing folder
 * fails. `failNext` makes the next call of an operation reject; `holdWrites` keeps writes in
 * flight until `releaseWrites`, to observe what waits behind them.
 */
export class MemoryFileSystem implements FileSystem {
  readonly files = new Map<string, string>();
  readonly folders = new Set<string>();
  readonly writes: WriteRecord[] = [];
  /** Writes started and not yet finished. */
  inFlight = 0;
  /** The largest number of writes ever in flight at once. */
  mostInFlight = 0;
  private failures = new Map<keyof FileSystem, unknown>();
  private held: (() => void)[] | null = null;

  constructor(files: Record<string, string> = {}) {
    for (const [path, text] of Object.entries(files)) {
      this.files.set(path, text);
      this.addFolder(parentFolder(path));
    }
  }

  failNext(operation: keyof FileSystem, error: unknown): this {
    this.failures.set(operation, error);
    return this;
  }

  holdWrites(): void {
    this.held ??= [];
  }

  releaseWrites(): void {
    const waiting = this.held ?? [];
    this.held = null;
    for (const release of waiting) release();
  }

  async readText(path: string): Promise<string> {
    this.failIfAsked('readText');
    const text = this.files.get(path);
    if (text === undefined) throw `cannot read ${path}: No such file or directory`;
    return text;
  }

  async writeText(path: string, text: string): Promise<void> {
    this.inFlight++;
    this.mostInFlight = Math.max(this.mostInFlight, this.inFlight);
    try {
      if (this.held) await new Promise<void>((release) => this.held?.push(release));
      this.failIfAsked('writeText');
      if (!this.folders.has(parentFolder(path))) {
        throw `cannot write ${path}: No such file or directory`;
      }
      this.files.set(path, text);
      this.writes.push({ path, text });
    } finally {
      this.inFlight--;
    }
  }

  async mkdir(path: string): Promise<void> {
    this.failIfAsked('mkdir');
    this.addFolder(path);
  }

  async exists(path: string): Promise<boolean> {
    this.failIfAsked('exists');
    return this.files.has(path) || this.folders.has(path);
  }

  private addFolder(path: string): void {
    for (let folder = path; folder; folder = parentFolder(folder)) this.folders.add(folder);
  }

  private failIfAsked(operation: keyof FileSystem): void {
    if (!this.failures.has(operation)) return;
    const error = this.failures.get(operation);
    this.failures.delete(operation);
    throw error;
  }
}
