/* The editor's subtitle file import: choose the file, read it, then place its cues. */
import type { DialogFilter, OpenDialogOptions } from '$lib/bridge/dialog';
import {
  parseSubtitleFile,
  SUBTITLE_EXTENSIONS,
  type SubtitleCue,
  type SubtitleFile,
  type SubtitleFileReader,
} from './subtitle-read';
import type { SubtitleTarget } from './subtitle-import';

export const SUBTITLE_FILTER: DialogFilter = {
  name: 'Fichiers sous-titres',
  extensions: SUBTITLE_EXTENSIONS,
};

export interface PendingSubtitles extends SubtitleFile {
  fileName: string;
}

export interface SubtitleImportOptions extends SubtitleFileReader {
  choose: (options: OpenDialogOptions) => Promise<string | null>;
  importCues: (cues: readonly SubtitleCue[], target: SubtitleTarget) => boolean;
  notify: (message: string) => void;
}

/** "12 sous-titres" under the file's name. */
export function cueSummary(pending: PendingSubtitles): string {
  const n = pending.cues.length;
  return `${pending.fileName} · ${n} sous-titre${n > 1 ? 's' : ''}`;
}

export class SubtitleImportFlow {
  pending: PendingSubtitles | null = $state.raw(null);
  readonly #o: SubtitleImportOptions;

  constructor(options: SubtitleImportOptions) {
    this.#o = options;
  }

  /** Asks for a file and reads it; a file that cannot be read is logged and imports nothing. */
  async choose(): Promise<void> {
    const path = await this.#o.choose({
      title: 'Importer des sous-titres',
      filters: [SUBTITLE_FILTER],
    });
    if (!path) return;
    try {
      const file = await parseSubtitleFile(this.#o, path);
      this.pending = { fileName: path.split(/[\\/]/).pop() ?? path, ...file };
    } catch (err) {
      console.error('[subtitles] import failed:', err);
      this.#o.notify((err as Error).message ?? String(err));
    }
  }

  /** Imports the cues; a file refused for giving none imports nothing. */
  confirm(target: SubtitleTarget): void {
    if (this.pending && !this.pending.refusal) this.#o.importCues(this.pending.cues, target);
    this.pending = null;
  }

  cancel(): void {
    this.pending = null;
  }
}
