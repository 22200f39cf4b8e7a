import { currentWindowLabel } from '$lib/bridge';
import { settingsPath, type FileSystem } from './file-system';
import { JsonFileWriter } from './json-writer';

/** What reading a settings file gave: its text (null when there is no file) or the failure. */
export type FileText = { text: string | null } | { error: unknown };

export interface SettingsFileOptions {
  fs: FileSystem;
  /** File name inside the app data's settings folder. */
  name: string;
  /** Tag that starts the log lines, e.g. "[preferences]". */
  tag: string;
  /** This window's label; only the "main" window writes settings files. */
  windowLabel?: () => string | null;
  /** Pause after each write, in milliseconds. */
  spacingMs?: number;
}

/**
 * One settings file of a page: read once, written only after that read (a write before it would
 * replace the user's file with defaults) and only from the main window.
 */
export class SettingsFile {
  loaded = $state(false);
  readonly path: string;
  private readonly fs: FileSystem;
  private readonly writer: JsonFileWriter;
  private loading: Promise<void> | null = null;
  private readonly ready: Promise<void>;
  private markReady = () => {};

  constructor(options: SettingsFileOptions) {
    this.fs = options.fs;
    this.path = settingsPath(options.name);
    const windowLabel = options.windowLabel ?? currentWindowLabel;
    this.writer = new JsonFileWriter({
      fs: options.fs,
      path: this.path,
      tag: options.tag,
      writable: () => windowLabel() === 'main',
      spacingMs: options.spacingMs,
    });
    this.ready = new Promise((resolve) => (this.markReady = resolve));
  }

  /**
   * Reads the file once per page and hands the result to `apply`, which may give back a state to
   * write at once; later calls share the first.
   */
  load(apply: (file: FileText) => unknown): Promise<void> {
    return (this.loading ??= this.read().then((file) => {
      const writeNow = apply(file);
      this.loaded = true;
      this.markReady();
      if (writeNow !== undefined) this.write(writeNow);
    }));
  }

  /** Resolves once the first load is done. */
  whenLoaded(): Promise<void> {
    return this.ready;
  }

  write(value: unknown): void {
    if (this.loaded) this.writer.write(value);
  }

  /** Resolves once every pending write was done. */
  settled(): Promise<void> {
    return this.writer.settled();
  }

  private async read(): Promise<FileText> {
    try {
      const present = await this.fs.exists(this.path);
      return { text: present ? await this.fs.readText(this.path) : null };
    } catch (error) {
      return { error };
    }
  }
}
