import type { TimeRange } from '$lib/settings/export-range';
import type { LastUsed } from '$lib/settings/export-settings';

/*
 * The state of the foreground exports (audio files, band images) that the export screen
 * follows, the list of recent exports, and the one-export-at-a-time rule.
 */

export type ForegroundKind = 'audio' | 'image';

export interface ExportProgress {
  kind: ForegroundKind;
  /** Frames, or milliseconds of audio for audio exports; 0 while unknown. */
  currentFrame: number;
  totalFrames: number;
  currentFile: number;
  totalFiles: number;
  currentLoopLabel: string | null;
  prerenderTile: number;
  prerenderTiles: number;
}

export interface ExportedFile {
  path: string;
  loopLabel: string | null;
  loopIndex: number | null;
  durationSec: number;
}

export interface ExportResult {
  files: ExportedFile[];
  /** The folder holding the files when there are several; else null. */
  directory: string | null;
}

/** A band tile drawn during an image export, kept for the live view. */
export interface CapturedTile {
  index: number;
  canvas: HTMLCanvasElement | OffscreenCanvas;
  /** Start column and width in band layout pixels. */
  startX: number;
  width: number;
  density: number;
}

const idleProgress = (kind: ForegroundKind): ExportProgress => ({
  kind,
  currentFrame: 0,
  totalFrames: 0,
  currentFile: 1,
  totalFiles: 1,
  currentLoopLabel: null,
  prerenderTile: 0,
  prerenderTiles: 0,
});

export class ForegroundExport {
  progress: ExportProgress = $state(idleProgress('image'));
  running = $state(false);
  result: ExportResult | null = $state.raw(null);
  error: string | null = $state(null);
  cancelRequested = $state(false);
  tiles: CapturedTile[] = $state.raw([]);
  /** The audio format of an audio export ("wav", "mp3"…), for the screen's title. */
  audioFormat = $state('wav');

  /** Starts a run of `kind`: progress, result, error, cancel flag and tiles start afresh. */
  begin(kind: ForegroundKind, audioFormat?: string): void {
    this.progress = idleProgress(kind);
    this.result = null;
    this.error = null;
    this.cancelRequested = false;
    this.tiles = [];
    if (audioFormat) this.audioFormat = audioFormat;
    this.running = true;
  }

  update(change: Partial<Omit<ExportProgress, 'kind'>>): void {
    this.progress = { ...this.progress, ...change };
  }

  addTile(tile: CapturedTile): void {
    this.tiles = [...this.tiles, tile];
  }

  /** Ends the run with its files, or with none when it was cancelled before any file. */
  finish(result: ExportResult | null): void {
    this.result = result && result.files.length > 0 ? result : null;
    this.running = false;
  }

  fail(message: string): void {
    this.error = message;
    this.running = false;
  }

  requestCancel(): void {
    if (this.running) this.cancelRequested = true;
  }

  readonly cancelled = (): boolean => this.cancelRequested;

  /** Back to rest once the screen closes. */
  reset(): void {
    this.running = false;
    this.result = null;
    this.error = null;
    this.cancelRequested = false;
    this.tiles = [];
  }
}

export type RecentKind = 'video' | 'audio' | 'image' | 'srt' | 'rtf' | 'detx';

/** What an export was started with: the export screen's panel, its choices and the range. */
export interface ExportSetup {
  panel: string;
  lastUsed: LastUsed;
  range: TimeRange | null;
}

export interface RecentExport {
  id: string;
  path: string;
  /** The file name, with " · {loop label}" for a file of a loop. */
  label: string;
  at: number;
  kind: RecentKind;
  projectId: string;
  setup: ExportSetup;
}

export const fileName = (path: string): string => path.split(/[\\/]/).pop() ?? path;

/** The files exported in this session, newest first; in memory only. */
export class RecentExports {
  list: RecentExport[] = $state.raw([]);
  private next = 0;

  add(
    projectId: string,
    kind: RecentKind,
    files: readonly ExportedFile[],
    setup: ExportSetup,
    at = Date.now(),
  ): void {
    const added = files.map((file) => ({
      id: `${at}-${this.next++}`,
      path: file.path,
      label: file.loopLabel ? `${fileName(file.path)} · ${file.loopLabel}` : fileName(file.path),
      at,
      kind,
      projectId,
      setup,
    }));
    this.list = [...added, ...this.list];
  }

  forProject(projectId: string): RecentExport[] {
    return this.list.filter((entry) => entry.projectId === projectId);
  }

  clear(projectId: string): void {
    this.list = this.list.filter((entry) => entry.projectId !== projectId);
  }
}

/**
 * The rule that one export or publication runs at a time: each running kind holds a claim.
 * A claim refused returns null.
 */
export class ExportLock {
  holders: string[] = $state([]);

  get busy(): boolean {
    return this.holders.length > 0;
  }

  claim(holder: string): (() => void) | null {
    if (this.busy) return null;
    this.holders = [...this.holders, holder];
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.holders = this.holders.filter((h) => h !== holder);
    };
  }
}

export const BUSY_TEXT =
  "Un export ou une publication est en cours : attendez la fin avant d'en lancer un autre.";

/** The short result of an export that has no screen of its own (subtitles, scripts…). */
export interface ExportToast {
  kind: 'success' | 'error';
  message: string;
  files: string[];
  directory: string | null;
}

export class ExportToastState {
  current: ExportToast | null = $state(null);

  show(toast: ExportToast): void {
    this.current = toast;
  }

  /** A failure, or an export that found nothing to write: the message alone. */
  showError(message: string): void {
    this.show({ kind: 'error', message, files: [], directory: null });
  }

  hide(): void {
    this.current = null;
  }
}

/** What "Révéler dans le dossier" shows: the folder, else the first file; null for errors. */
export function toastRevealTarget(toast: ExportToast): string | null {
  if (toast.kind !== 'success') return null;
  return toast.directory ?? toast.files[0] ?? null;
}

/** The page's foreground export, recent exports and export lock. */
export const foregroundExport = new ForegroundExport();
export const recentExports = new RecentExports();
export const exportLock = new ExportLock();
export const exportToast = new ExportToastState();

/**
 * What the video export's "Publier" does with the exported file: the open project's workspace
 * provides it (its presentation-link dialog); the other pages offer no publication.
 */
export const exportedVideoPublisher: { publish: ((file: ExportedFile) => void) | null } = $state({
  publish: null,
});

/** Provides "Publier" until the returned function is called. */
export function provideExportedVideoPublisher(publish: (file: ExportedFile) => void): () => void {
  exportedVideoPublisher.publish = publish;
  return () => {
    if (exportedVideoPublisher.publish === publish) exportedVideoPublisher.publish = null;
  };
}
