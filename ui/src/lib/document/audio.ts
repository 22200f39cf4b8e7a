import type { AudioSection, DubbingSection, ZezeraProject } from './types';

/** Difference of durations, in seconds, beyond which the video's own source follows the video. */
const DURATION_FOLLOW_TOLERANCE = 0.5;
const EMBEDDED_CHANNELS = 2;
const EMBEDDED_SAMPLE_RATE = 48_000;

/**
 * Makes sure the video's own sound is an audio source: with a video and no "video-embedded"
 * source, adds one (2 channels, 48,000 Hz, the video's file name and duration) and its
 * "original" stem; an existing one takes the video's name and duration when they differ (the
 * duration by more than 0.5 s). Returns the project itself when nothing changes.
 */
export function ensureEmbeddedAudioSource(
  project: ZezeraProject,
  newId: () => string = () => crypto.randomUUID(),
): ZezeraProject {
  const video = project.video.source;
  if (!video) return project;
  const audio = project.audio;
  const existing = audio.sources.find((source) => source.kind === 'video-embedded');
  if (existing) {
    const follows =
      existing.name === video.filename &&
      Math.abs(existing.duration - video.duration) <= DURATION_FOLLOW_TOLERANCE;
    if (follows) return project;
    const updated = { ...existing, name: video.filename, duration: video.duration };
    const sources = audio.sources.map((source) => (source === existing ? updated : source));
    return { ...project, audio: { ...audio, sources } };
  }
  const sourceId = newId();
  const withSource: AudioSection = {
    ...audio,
    sources: [
      ...audio.sources,
      {
        id: sourceId,
        kind: 'video-embedded',
        name: video.filename,
        channels: EMBEDDED_CHANNELS,
        sampleRate: EMBEDDED_SAMPLE_RATE,
        duration: video.duration,
      },
    ],
    stems: [
      ...audio.stems,
      {
        id: newId(),
        sourceId,
        kind: 'original',
        filePath: '',
        isMuted: false,
        isSolo: false,
        volume: 1,
        status: 'ready',
      },
    ],
  };
  return { ...project, audio: withSource };
}

/**
 * A new dubbing section. Its base is "me" (music and effects) when a ready instrumental or
 * centre-cut stem has a file, else "vo".
 */
export function createDubbingSection(project: Pick<ZezeraProject, 'audio'>): DubbingSection {
  const hasMusicAndEffects = project.audio.stems.some(
    (stem) =>
      (stem.kind === 'instrumental' || stem.kind === 'center-cut') &&
      stem.status === 'ready' &&
      stem.filePath !== '',
  );
  return {
    takes: [],
    selectedTakeByPhrase: {},
    latencyOffset: 0,
    mixBase: hasMusicAndEffects ? 'me' : 'vo',
  };
}
