/* The subtitle tracks of a newly chosen video, offered for import into the band. */
import type { SubtitleTrackInfo } from '$lib/document/types';
import { EMBEDDED_SUBTITLES_IMPORTED, type SubtitleTarget } from './subtitle-import';
import { parseSubtitleContent, type SubtitleCue } from './subtitle-read';

export interface PendingTracks {
  sourcePath: string;
  tracks: SubtitleTrackInfo[];
}

/** "Anglais · subrip · forcé": the title, else the language, else "Piste {n}", then its codec. */
export function trackLabel(track: SubtitleTrackInfo): string {
  const name = track.title || track.language || `Piste ${track.subtitleIndex + 1}`;
  return [name, track.codec, ...(track.forced ? ['forcé'] : [])].join(' · ');
}

export function tracksSummary(count: number): string {
  return `La vidéo contient ${count} piste(s) de sous-titres. Sélectionnez les pistes à importer dans le projet.`;
}

/** The tracks checked at first: the default ones, or the only one. */
export function precheckedTracks(tracks: readonly SubtitleTrackInfo[]): number[] {
  if (tracks.length === 1) return [tracks[0].subtitleIndex];
  return tracks.filter((t) => t.default).map((t) => t.subtitleIndex);
}

export interface EmbeddedSubtitlesOptions {
  extract: (sourcePath: string, subtitleIndex: number, codec: string) => Promise<string>;
  importCues: (cues: readonly SubtitleCue[], target: SubtitleTarget, label: string) => boolean;
  notify: (message: string) => void;
}

export class EmbeddedSubtitles {
  pending: PendingTracks | null = $state.raw(null);
  busy = $state(false);
  readonly #o: EmbeddedSubtitlesOptions;

  constructor(options: EmbeddedSubtitlesOptions) {
    this.#o = options;
  }

  /** Offers the tracks when the video changed to another file that has some. */
  offer(previousPath: string | null, path: string, tracks: readonly SubtitleTrackInfo[]): void {
    if (previousPath === path || tracks.length === 0) return;
    this.pending = { sourcePath: path, tracks: [...tracks] };
  }

  /** Extracts and reads the checked tracks in order, then adds them all as one history entry. */
  async importTracks(subtitleIndexes: readonly number[], target: SubtitleTarget): Promise<void> {
    const pending = this.pending;
    if (!pending || this.busy || subtitleIndexes.length === 0) return;
    this.busy = true;
    try {
      const cues: SubtitleCue[] = [];
      for (const track of pending.tracks.filter((t) => subtitleIndexes.includes(t.subtitleIndex))) {
        const text = await this.#o.extract(pending.sourcePath, track.subtitleIndex, track.codec);
        for (const cue of parseSubtitleContent(text, track.codec)) cues.push(cue);
      }
      this.#o.importCues(cues, target, EMBEDDED_SUBTITLES_IMPORTED);
      this.pending = null;
    } catch (err) {
      console.error('[subtitles] embedded import failed:', err);
      this.#o.notify((err as Error).message ?? String(err));
    } finally {
      this.busy = false;
    }
  }

  dismiss(): void {
    this.pending = null;
  }
}
