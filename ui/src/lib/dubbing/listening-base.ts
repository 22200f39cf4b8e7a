/*
 * The base heard while dubbing ("Base d'écoute"), on which the dubbed mix is exported: one of the
 * video's audio tracks, a ready music-and-effects stem, a centre cut or an imported track.
 */
import type { DubbingSection, ZezeraProject } from '$lib/document/types';
import { defaultTrackIndex, musicAndEffectsStem } from '$lib/playback/mix-plan';

export type BaseReference =
  { kind: 'embedded'; audioIndex: number } | { kind: 'stem'; stemId: string };

export interface BaseChoice {
  key: string;
  label: string;
  reference: BaseReference;
}

const STEM_LABELS: Partial<Record<string, string>> = {
  instrumental: 'Musique et effets, voix retirées',
  'center-cut': 'Voix atténuées, canal central coupé',
  imported: 'Fichier audio importé',
};

const keyOf = (reference: BaseReference) =>
  reference.kind === 'stem' ? `stem:${reference.stemId}` : `embedded:${reference.audioIndex}`;

/** The bases the project offers, the video's tracks first. */
export function baseChoices(project: ZezeraProject): BaseChoice[] {
  const tracks = project.video.source ? (project.video.videoInfo?.audioTracks ?? []) : [];
  const choices: BaseChoice[] = tracks.map((track, i) => {
    const reference: BaseReference = { kind: 'embedded', audioIndex: track.audioIndex };
    const label =
      tracks.length > 1 ? `Piste ${i + 1} de la vidéo` : 'Son de la vidéo, voix comprises';
    return { key: keyOf(reference), label, reference };
  });
  for (const stem of project.audio.stems) {
    const label = STEM_LABELS[stem.kind];
    if (!label || stem.status !== 'ready' || !stem.filePath) continue;
    const reference: BaseReference = { kind: 'stem', stemId: stem.id };
    choices.push({ key: keyOf(reference), label, reference });
  }
  return choices;
}

/** The key of the base heard now: the chosen one, else the music and effects, else the video. */
export function currentBaseKey(project: ZezeraProject): string | null {
  const choices = baseChoices(project);
  const section = project.dubbing;
  const chosen = section?.baseSource as BaseReference | undefined;
  if (chosen && choices.some((choice) => choice.key === keyOf(chosen))) return keyOf(chosen);
  const me = musicAndEffectsStem(project);
  if (section?.mixBase === 'me' && me) return keyOf({ kind: 'stem', stemId: me.id });
  const index = defaultTrackIndex(project);
  return index === null ? null : keyOf({ kind: 'embedded', audioIndex: index });
}

/** Chooses the base: "me" when it is the project's music-and-effects stem, else "vo". */
export function setDubbingBaseSource(
  project: ZezeraProject,
  section: DubbingSection,
  reference: BaseReference,
): DubbingSection {
  const me = musicAndEffectsStem(project);
  const isMe = reference.kind === 'stem' && reference.stemId === me?.id;
  return { ...section, baseSource: { ...reference }, mixBase: isMe ? 'me' : 'vo' };
}
