/* The Audio tab: the project's tracks as rows, the active mix and the export volume. */
import type {
  AudioTrackInfo,
  MixEntry,
  Phrase,
  Role,
  Stem,
  StemKind,
  ZezeraProject,
} from '$lib/document';
import { normaliseRoleMask, roleMaskEnvelope, type RoleMask } from '$lib/playback/mix-plan';
import { frenchNumber } from '$lib/format/numbers';

export interface AudioRow {
  /** "embedded:<index>" or "stem:<id>". */
  key: string;
  label: string;
  origin: 'intégrée' | 'générée' | 'importée';
  details: string;
}

const STEM_KINDS: [StemKind, string][] = [
  ['voice', 'Voix'],
  ['instrumental', 'Sans voix (M&E)'],
  ['center-cut', 'Sans voix (canal central)'],
  ['fx', 'Effets'],
  ['other', 'Autre piste'],
];
const STEM_LABELS = new Map(STEM_KINDS);
const STEM_ORDER = new Map(STEM_KINDS.map(([kind], i) => [kind, i]));

const SILENT_LANGUAGES = new Set(['und', 'unknown', 'none', 'zxx', 'mis', 'mul']);

export function channelText(channels: number): string {
  if (channels === 1) return 'mono';
  if (channels === 2) return 'stéréo';
  return `${channels} canaux`;
}

export function rateText(sampleRate: number): string {
  const khz = sampleRate / 1000;
  return `${frenchNumber(khz, 1, 0)} kHz`;
}

export function embeddedTrackLabel(track: AudioTrackInfo, trackCount: number): string {
  // Probes leave absent tags null.
  const rawLanguage = (track.language ?? '').trim();
  const language = SILENT_LANGUAGES.has(rawLanguage.toLowerCase()) ? '' : rawLanguage.toUpperCase();
  const title = (track.title ?? '').trim();
  if (language && title) return `${language} · ${title}`;
  if (title || language) return title || language;
  return trackCount === 1 ? "Audio d'origine" : `Piste ${track.audioIndex + 1}`;
}

function embeddedTracks(project: ZezeraProject): AudioTrackInfo[] {
  return project.video.videoInfo?.audioTracks ?? [];
}

/** A stem's label; a centre cut of a video with several tracks also names its track. */
export function stemLabel(project: ZezeraProject, stem: Stem): string {
  if (stem.kind === 'imported') {
    return project.audio.sources.find((s) => s.id === stem.sourceId)?.name || 'Piste importée';
  }
  const label = STEM_LABELS.get(stem.kind) ?? 'Autre piste';
  const tracks = embeddedTracks(project);
  const track = tracks.find((t) => t.audioIndex === stem.audioIndex);
  return stem.kind === 'center-cut' && tracks.length > 1 && track
    ? `${label} — ${embeddedTrackLabel(track, tracks.length)}`
    : label;
}

function stemDetails(project: ZezeraProject, stem: Stem): string {
  const source = project.audio.sources.find((s) => s.id === stem.sourceId);
  return source ? `${channelText(source.channels)} · ${rateText(source.sampleRate)}` : '';
}

/** The panel's rows: embedded tracks, then generated stems by kind, then imported stems. */
export function audioSourceList(project: ZezeraProject): AudioRow[] {
  const tracks = embeddedTracks(project);
  const embedded = tracks.map((track): AudioRow => ({
    key: `embedded:${track.audioIndex}`,
    label: embeddedTrackLabel(track, tracks.length),
    origin: 'intégrée',
    details: [channelText(track.channels), (track.codec ?? '').toUpperCase()]
      .filter(Boolean)
      .join(' · '),
  }));
  const ready = project.audio.stems.filter((s) => s.status === 'ready' && s.filePath);
  const generated = ready
    .filter((s) => STEM_ORDER.has(s.kind))
    .sort((a, b) => STEM_ORDER.get(a.kind)! - STEM_ORDER.get(b.kind)!)
    .map((stem): AudioRow => ({
      key: `stem:${stem.id}`,
      label: stemLabel(project, stem),
      origin: 'générée',
      details: stemDetails(project, stem),
    }));
  const imported = project.audio.stems
    .filter((s) => s.kind === 'imported')
    .map((stem): AudioRow => ({
      key: `stem:${stem.id}`,
      label: stemLabel(project, stem),
      origin: 'importée',
      details: stemDetails(project, stem),
    }));
  return [...embedded, ...generated, ...imported];
}

function entryKey(entry: MixEntry): string {
  return entry.source.kind === 'embedded'
    ? `embedded:${entry.source.audioIndex}`
    : `stem:${entry.source.stemId}`;
}

function entryOf(key: string): MixEntry | null {
  const [kind, value] = [key.slice(0, key.indexOf(':')), key.slice(key.indexOf(':') + 1)];
  if (kind === 'stem' && value) return { source: { kind: 'stem', stemId: value }, gain: 1 };
  const index = Number(value);
  if (kind === 'embedded' && value !== '' && Number.isInteger(index) && index >= 0) {
    return { source: { kind: 'embedded', audioIndex: index }, gain: 1 };
  }
  return null;
}

/** The voice and music-and-effects stems of one source, both ready; null without such a pair. */
export function customVoPair(project: ZezeraProject): { voice: Stem; instrumental: Stem } | null {
  const ready = project.audio.stems.filter((s) => s.status === 'ready' && s.filePath);
  for (const voice of ready.filter((s) => s.kind === 'voice')) {
    const instrumental = ready.find(
      (s) => s.kind === 'instrumental' && s.sourceId === voice.sourceId,
    );
    if (instrumental) return { voice, instrumental };
  }
  return null;
}

/** The custom VO mask when the active mix is one: two stems, M&E first, voice with a mask. */
export function activeCustomVo(project: ZezeraProject): RoleMask | null {
  const [first, second] = project.audio.activeMix.entries;
  if (project.audio.activeMix.entries.length !== 2) return null;
  if (first.source.kind !== 'stem' || second.source.kind !== 'stem' || !second.roleMask)
    return null;
  const roleIds = new Set(project.roles.map((r) => r.id));
  return normaliseRoleMask(second.roleMask, roleIds);
}

/** The key of the track the editor plays: the one entry, the video's default track, or null. */
export function activeTrackKey(project: ZezeraProject): string | null {
  const entries = project.audio.activeMix.entries;
  if (entries.length === 1) return entryKey(entries[0]);
  if (entries.length > 0) return null;
  const tracks = embeddedTracks(project);
  const track = tracks.find((t) => t.default) ?? tracks[0];
  return track ? `embedded:${track.audioIndex}` : null;
}

function withAudio(project: ZezeraProject, audio: Partial<ZezeraProject['audio']>): ZezeraProject {
  return { ...project, audio: { ...project.audio, ...audio } };
}

/** The project playing the track `key` alone; a custom VO left keeps its mask for later. */
export function withTrack(project: ZezeraProject, key: string): ZezeraProject | null {
  const entry = entryOf(key);
  if (!entry || !audioSourceList(project).some((row) => row.key === key)) return null;
  if (activeTrackKey(project) === key && project.audio.activeMix.entries.length === 1) return null;
  const mask = activeCustomVo(project);
  return withAudio(project, {
    activeMix: { entries: [entry] },
    ...(mask ? { lastRoleMask: { ...mask } } : {}),
  });
}

/** The project playing the custom VO with `mask` (the last mask when none); null without a pair. */
export function withCustomVo(project: ZezeraProject, mask?: RoleMask): ZezeraProject | null {
  const pair = customVoPair(project);
  if (!pair) return null;
  const roleIds = new Set(project.roles.map((r) => r.id));
  const roleMask = normaliseRoleMask(mask ?? project.audio.lastRoleMask, roleIds);
  return withAudio(project, {
    activeMix: {
      entries: [
        { source: { kind: 'stem', stemId: pair.instrumental.id }, gain: 1 },
        { source: { kind: 'stem', stemId: pair.voice.id }, gain: 1, roleMask: { ...roleMask } },
      ],
    },
    lastRoleMask: { ...roleMask },
  });
}

/** "VO personnalisée", naming up to two cut roles. */
export function customVoLabel(mask: RoleMask, roles: readonly Role[]): string {
  const names = mask.mutedRoleIds
    .map((id) => roles.find((r) => r.id === id)?.name)
    .filter((name): name is string => !!name);
  if (names.length === 0) return 'VO personnalisée';
  if (names.length <= 2) return `VO personnalisée (sans ${names.join(', ')})`;
  return `VO personnalisée (sans ${names[0]} et ${names.length - 1} autres)`;
}

/** Roles of the mask editor: those that speak or are cut, by sort order. */
export function maskRoles(project: ZezeraProject, mask: RoleMask): Role[] {
  const speaking = new Set(project.phrases.map((p: Phrase) => p.roleId));
  return project.roles
    .filter((r) => speaking.has(r.id) || mask.mutedRoleIds.includes(r.id))
    .sort((a, b) => a.sortOrder - b.sortOrder);
}

/** Where a cut role speaks together with a kept one, in seconds. */
export function maskOverlaps(project: ZezeraProject, mask: RoleMask): [number, number][] {
  const duration = project.video.source?.duration || project.timeline.totalDuration;
  return roleMaskEnvelope(project.phrases, mask, duration).overlaps;
}

/** Export volume (0–200 %) and mute; they apply to exports only. */
export function withAudioMaster(
  project: ZezeraProject,
  change: { percent?: number; muted?: boolean },
): ZezeraProject | null {
  const gain =
    change.percent === undefined || !Number.isFinite(change.percent)
      ? project.audio.masterGain
      : Math.min(200, Math.max(0, Math.round(change.percent))) / 100;
  const muted = change.muted ?? project.audio.masterMuted;
  if (gain === project.audio.masterGain && muted === project.audio.masterMuted) return null;
  return withAudio(project, { masterGain: gain, masterMuted: muted });
}

export function exportVolumeNotice(project: ZezeraProject): string {
  return `Volume appliqué à l'export : ${Math.round(project.audio.masterGain * 100)}%. La lecture dans l'éditeur n'est pas affectée.`;
}
