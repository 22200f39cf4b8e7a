/* The launch dialog's choices: what is transcribed, which portion, in which language. */
import type { AnalysisStream } from '$lib/cloud/media.svelte';
import type { Loop, ZezeraProject } from '$lib/document';
import { embeddedTrackLabel } from '$lib/editor/audio-panel';
import type { TimeRange } from '$lib/settings/export-range';
import type { TranscriptionSource } from './transcription.svelte';

export interface SourceOption {
  /** "embedded:<index>" or "stem:<id>". */
  value: string;
  label: string;
  group: 'Pistes vidéo' | 'Pistes liées';
  source: TranscriptionSource;
}

export const SOURCE_LANGUAGES: [string, string][] = [
  ['fr', 'Français'],
  ['en', 'Anglais'],
  ['es', 'Espagnol'],
  ['de', 'Allemand'],
  ['it', 'Italien'],
  ['pt', 'Portugais'],
  ['nl', 'Néerlandais'],
  ['ja', 'Japonais'],
  ['zh', 'Chinois'],
  ['ko', 'Coréen'],
  ['ru', 'Russe'],
  ['ar', 'Arabe'],
];

function stemLabel(project: ZezeraProject, kind: string, sourceId: string): string {
  switch (kind) {
    case 'voice':
      return 'Voix isolée';
    case 'instrumental':
      return 'Musique & effets (M&E)';
    case 'center-cut':
      return 'Sans voix (canal central)';
    case 'imported': {
      const name = project.audio.sources.find((s) => s.id === sourceId)?.name;
      return name ? `Import : ${name}` : 'Piste importée';
    }
    default:
      return 'Piste liée';
  }
}

/**
 * The video's embedded tracks (from its file, or from the project's online bundle when `online`
 * says the file is not here), then the ready stems with a file.
 */
export function sourceOptions(
  project: ZezeraProject,
  online: AnalysisStream | null = null,
): SourceOption[] {
  const options: SourceOption[] = [];
  const video = project.video.source?.path;
  if (video) {
    const tracks = project.video.videoInfo?.audioTracks ?? [];
    for (const track of tracks) {
      options.push({
        value: `embedded:${track.audioIndex}`,
        label: embeddedTrackLabel(track, tracks.length),
        group: 'Pistes vidéo',
        // An online rendition holds that one track.
        source: online
          ? {
              kind: 'embedded',
              inputPath: online.audioUrl(track.audioIndex),
              audioIndex: 0,
              online: { bearerToken: online.bearerToken },
            }
          : { kind: 'embedded', inputPath: video, audioIndex: track.audioIndex },
      });
    }
  }
  for (const stem of project.audio.stems) {
    if (stem.status !== 'ready' || !stem.filePath || stem.kind === 'original') continue;
    options.push({
      value: `stem:${stem.id}`,
      label: stemLabel(project, stem.kind, stem.sourceId),
      group: 'Pistes liées',
      source: { kind: 'stem', inputPath: stem.filePath, audioIndex: 0 },
    });
  }
  return options;
}

/** The preset choice when it exists, else the ready voice stem, else the first video track. */
export function defaultSource(
  project: ZezeraProject,
  options: readonly SourceOption[],
  preset: string | null = null,
): SourceOption | null {
  const voice = project.audio.stems.find((s) => s.kind === 'voice' && s.status === 'ready');
  return (
    options.find((o) => o.value === preset) ??
    options.find((o) => voice && o.value === `stem:${voice.id}`) ??
    options.find((o) => o.group === 'Pistes vidéo') ??
    options[0] ??
    null
  );
}

export type PortionKind = 'all' | 'loop' | 'range';

export interface Portion {
  inSeconds: number | null;
  outSeconds: number | null;
  seconds: number;
}

/** The portion's bounds (null for the whole file) and length; null when it is not there. */
export function portionOf(
  kind: PortionKind,
  duration: number,
  loop: Loop | null,
  range: TimeRange | undefined,
): Portion | null {
  if (kind === 'all') return { inSeconds: null, outSeconds: null, seconds: Math.max(0, duration) };
  const span = kind === 'loop' ? loop && { start: loop.startTime, end: loop.endTime } : null;
  const saved = kind === 'range' && range ? { start: range.startSec, end: range.endSec } : span;
  if (!saved) return null;
  return { inSeconds: saved.start, outSeconds: saved.end, seconds: saved.end - saved.start };
}
