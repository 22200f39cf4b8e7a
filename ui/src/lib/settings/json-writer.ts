import { parentFolder, type FileSystem } from './file-system';
import { toJsonText } from './values';

export interface JsonFileWriterOptions {
  fs: FileSystem;
  path: string;
  /** Tag that starts the log lines, e.g. "[preferences]". */
  tag: string;
  /** False keeps the file read-only for this page (only the main window writes settings). */
  writable: () => boolean;
  /** Pause after each write before the next one may start, in milliseconds. */
  spacingMs?: number;
}

/**
 * Writes the newest state of one JSON file, one write at a time. A state given while a write is
 * in flight waits in a single slot, replacing any older waiting state, so intermediate states are
 * skipped and the last one always lands. A failed write is logged; the next state tries again.
 */
export class JsonFileWriter {
  private pending: { value: unknown } | null = null;
  private running: Promise<void> | null = null;

  constructor(private readonly options: JsonFileWriterOptions) {}

  write(value: unknown): void {
    if (!this.options.writable()) return;
    this.pending = { value };
    this.running ??= this.drain();
  }

  /** Resolves once no write is in flight or waiting. */
  async settled(): Promise<void> {
    while (this.running) await this.running;
  }

  private async drain(): Promise<void> {
    try {
      while (this.pending) {
        const { value } = this.pending;
        this.pending = null;
        await this.writeOnce(value);
        if (this.options.spacingMs) await pause(this.options.spacingMs);
      }
    } finally {
      this.running = null;
    }
  }

  private async writeOnce(value: unknown): Promise<void> {
    const { fs, path, tag } = this.options;
    try {
      await fs.mkdir(parentFolder(path));
      await fs.writeText(path, toJsonText(value));
    } catch (error) {
      console.error(`${tag} écriture de ${path} impossible :`, error);
    }
  }
}

function pause(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}
