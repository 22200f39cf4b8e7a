/* Which audio the band's waveform shows: the project's mix, or its isolated voice. */
import type { Stem, ZezeraProject } from '$lib/document/types';
import type { WaveformKind, WaveformSource } from './waveform-tiles';

export interface StemFiles {
  /** The stem's file on this computer (its recorded path, else the project's stems folder). */
  findStemFile(stem: Stem): Promise<string | null>;
}

function readyStem(project: ZezeraProject, kind: Stem['kind']): Stem | undefined {
  return project.audio.stems.find((s) => s.kind === kind && s.status === 'ready' && s.filePath);
}

/** True when the project has a stem the voice waveform can be drawn from. */
export function hasVoiceWaveform(project: ZezeraProject): boolean {
  return Boolean(readyStem(project, 'voice') || readyStem(project, 'instrumental'));
}

/**
 * False when the band has certainly no sound to draw: the video's probe lists no sound track and
 * no stem gives a voice. A video not probed yet (or streamed) may have sound.
 */
export function hasSoundToDraw(project: ZezeraProject): boolean {
  const tracks = project.video.videoInfo?.audioTracks;
  return !tracks || tracks.length > 0 || hasVoiceWaveform(project);
}

function mixSource(project: ZezeraProject): WaveformSource | null {
  const path = project.video.source?.path;
  if (!path) return null;
  return { id: path, kind: 'mix', analyze: { sourcePath: path, secondarySourcePath: null } };
}

/**
 * The source of `kind` for the project. The voice is the vocals stem; else the original less
 * its music and effects stem; else it falls back to the mix, the original media file.
 */
export async function resolveWaveformLoadSource(
  project: ZezeraProject,
  kind: WaveformKind,
  files: StemFiles,
): Promise<WaveformSource | null> {
  if (kind === 'voice') {
    const vocals = readyStem(project, 'voice');
    const vocalsPath = vocals ? await files.findStemFile(vocals) : null;
    if (vocalsPath) {
      return {
        id: vocalsPath,
        kind,
        analyze: { sourcePath: vocalsPath, secondarySourcePath: null },
      };
    }
    const original = project.video.source?.path;
    const instrumental = readyStem(project, 'instrumental');
    const instrumentalPath =
      original && instrumental ? await files.findStemFile(instrumental) : null;
    if (original && instrumental && instrumentalPath) {
      return {
        id: `derived:${original}|${instrumental.id}`,
        kind,
        analyze: { sourcePath: original, secondarySourcePath: instrumentalPath },
      };
    }
  }
  return mixSource(project);
}
