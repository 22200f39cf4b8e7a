/*
 * The sound of the dub export dialog's preview: what the chosen content plays (its label, or why
 * the preview is silent) and the native audio plan that mixes it under the picture.
 */
import type { ProjectPlan, ProjectSource } from '$lib/playback/audio-engine';
import { CLOUD_KEY, PlanError } from '$lib/playback/mix-plan';
import type { DubExportData } from './dub-data';
import type { DubExportOptions } from './dub-options';

export const DUB_PREVIEW_RATE = 48_000;

export const DUB_PREVIEW_TEXTS = {
  takesSilent: 'Aperçu vidéo sans son : chaque prise sera exportée séparément.',
  videoSilent: 'Aperçu vidéo sans son : la vidéo sera exportée sans audio.',
  position: 'Position audio invalide dans le mix de doublage.',
  baseTrack: 'La piste de base de cet export est indisponible. Rouvrez le projet.',
  baseStem: 'La base audio de cet export est indisponible. Rouvrez le projet.',
  take: 'Une prise de cet export est indisponible. Retrouvez son fichier avant de lire l’aperçu.',
  takeSetting: 'Réglage de prise audio invalide.',
} as const;

/** What the preview plays: a labelled mix (with or without the base), or nothing and why. */
export type DubPreviewSound =
  { kind: 'silent'; text: string } | { kind: 'mix'; label: string; withBase: boolean };

export function dubPreviewSound(options: DubExportOptions): DubPreviewSound {
  const normalised = options.loudnorm ? ' (avant normalisation)' : '';
  const mix = (label: string, withBase: boolean): DubPreviewSound => ({
    kind: 'mix',
    label: label + normalised,
    withBase,
  });
  if (options.category === 'video') {
    if (options.videoAudio === 'none')
      return { kind: 'silent', text: DUB_PREVIEW_TEXTS.videoSilent };
    return options.videoAudio === 'mix'
      ? mix('Mix complet du doublage', true)
      : mix('Voix doublées seules', false);
  }
  if (options.category === 'audio') {
    if (options.audioContent === 'takes') {
      return { kind: 'silent', text: DUB_PREVIEW_TEXTS.takesSilent };
    }
    return options.audioContent === 'mix'
      ? mix('Mix complet du doublage', true)
      : mix('Voix doublées seules', false);
  }
  return options.stemsIncludeBase
    ? mix('Rôles sélectionnés ensemble avec la base', true)
    : mix('Rôles sélectionnés ensemble', false);
}

export interface DubPreviewInput {
  data: DubExportData;
  options: DubExportOptions;
  checkedRoleIds: ReadonlySet<string>;
  projectId: string;
  /** The audio track indexes of the video. */
  audioTracks: readonly number[];
  /** Files known not to exist on this computer. */
  missingFiles: ReadonlySet<string>;
  /**
   * A cloud project's media online: all of it when the project streams (its video is not
   * here), else the stems its bundle holds. Null for a local project.
   */
  online?: { streamed: boolean; stemIds: ReadonlySet<string> } | null;
}

/**
 * The plan heard under the preview: the base when the content holds it (pitch kept) and the
 * mixed takes of the checked roles (pitch follows the speed). Throws `PlanError` with the
 * dialog's text when a part of it cannot be played.
 */
export function buildDubPreviewPlan(input: DubPreviewInput): ProjectPlan {
  const { data, missingFiles } = input;
  const sound = dubPreviewSound(input.options);
  const frames = (ms: number) => {
    const n = Math.round((ms * DUB_PREVIEW_RATE) / 1000);
    if (!(ms >= 0) || !Number.isSafeInteger(n)) throw new PlanError(DUB_PREVIEW_TEXTS.position);
    return n;
  };
  const durationFrames = frames(data.source.durationSec * 1000);
  const sources: ProjectSource[] = [];
  if (sound.kind === 'mix' && sound.withBase) {
    const base = baseSource(input, durationFrames);
    if (base) sources.push(base);
  }
  if (sound.kind === 'mix') {
    for (const take of data.takes) {
      if (!input.checkedRoleIds.has(take.roleId)) continue;
      if (!take.filePath || missingFiles.has(take.filePath)) {
        throw new PlanError(DUB_PREVIEW_TEXTS.take);
      }
      if (!Number.isFinite(take.gain) || take.gain < 0 || !Number.isFinite(take.pan)) {
        throw new PlanError(DUB_PREVIEW_TEXTS.takeSetting);
      }
      const rest = Math.max(0, take.sourceDurationMs - take.trimMs);
      const played = take.durationMs > 0 ? Math.min(take.durationMs, rest) : rest;
      if (played <= 0) continue;
      sources.push({
        id: `take:${take.id}`,
        mediaKey: take.filePath,
        audioIndex: 0,
        startFrame: frames(take.delayMs),
        sourceStartFrame: frames(take.trimMs),
        frameCount: frames(played),
        gain: take.gain,
        pan: take.pan,
        preservePitch: false,
      });
    }
  }
  return planOf(input, durationFrames, sources);
}

function planOf(input: DubPreviewInput, durationFrames: number, sources: ProjectSource[]) {
  return {
    generation: 1,
    projectId: input.projectId,
    sampleRate: DUB_PREVIEW_RATE,
    speed: 1,
    durationFrames,
    masterGain: 1,
    muted: false,
    sources,
  } satisfies ProjectPlan;
}

/**
 * The base under the voices: its stem file, else the video's track, or in a cloud project their
 * online renditions where the files are not here; none when it has none.
 */
function baseSource(input: DubPreviewInput, frameCount: number): ProjectSource | null {
  const { baseStemPath, baseStemId, baseAudioIndex, sourcePath } = input.data.source;
  const online = input.online ?? null;
  const common = {
    id: 'base:0',
    startFrame: 0,
    sourceStartFrame: 0,
    frameCount,
    gain: 1,
    pan: 0,
    preservePitch: true,
  };
  if (baseStemPath !== null) {
    const here = !!baseStemPath && !input.missingFiles.has(baseStemPath);
    if (here) return { ...common, mediaKey: baseStemPath, audioIndex: 0 };
    if (online && baseStemId && (online.streamed || online.stemIds.has(baseStemId))) {
      return { ...common, mediaKey: `${CLOUD_KEY}output_stem_${baseStemId}.m3u8`, audioIndex: 0 };
    }
    throw new PlanError(DUB_PREVIEW_TEXTS.baseStem);
  }
  if (baseAudioIndex === null) return null;
  if (!input.audioTracks.includes(baseAudioIndex)) throw new PlanError(DUB_PREVIEW_TEXTS.baseTrack);
  if (online?.streamed) {
    return { ...common, mediaKey: `${CLOUD_KEY}output_emb_${baseAudioIndex}.m3u8`, audioIndex: 0 };
  }
  if (input.missingFiles.has(sourcePath)) throw new PlanError(DUB_PREVIEW_TEXTS.baseTrack);
  return { ...common, mediaKey: sourcePath, audioIndex: baseAudioIndex };
}

export interface DubPreview {
  /** Always playable: silent when the content has no sound or its mix cannot be built. */
  plan: ProjectPlan;
  /** What is heard, null when nothing is. */
  label: string | null;
  /** Why nothing is heard. */
  notice: { text: string; error: boolean } | null;
}

/** The preview of the dialog's present choices. */
export function dubPreview(input: DubPreviewInput): DubPreview {
  const sound = dubPreviewSound(input.options);
  const silent = () =>
    planOf(input, Math.round(input.data.source.durationSec * DUB_PREVIEW_RATE), []);
  if (sound.kind === 'silent') {
    return { plan: silent(), label: null, notice: { text: sound.text, error: false } };
  }
  try {
    return { plan: buildDubPreviewPlan(input), label: sound.label, notice: null };
  } catch (err) {
    if (!(err instanceof PlanError)) throw err;
    return { plan: silent(), label: null, notice: { text: err.message, error: true } };
  }
}
