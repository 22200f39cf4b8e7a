/* What a dub export works from: the source video, its base, the takes and the roles. */
import type { DubbingTake, ZezeraProject } from '$lib/document/types';
import { projectTimecodeOffset } from '$lib/document/timecode';
import { embeddedTrackLabel, stemLabel } from '$lib/editor/audio-panel';
import { sortedRoles } from '$lib/editor/phrases';
import {
  defaultTrackIndex,
  dubbingBase,
  dubbingTakesForMix,
  mixTakeOf,
  type MixTake,
} from '$lib/playback/mix-plan';

export const NO_VIDEO_SOURCE = "Le projet n'a pas de vidéo source.";
export const NO_TAKE = 'Aucune prise à exporter.';
export const DELETED_ROLE = 'Rôle supprimé';

export interface DubSource {
  sourcePath: string;
  durationSec: number;
  width: number;
  height: number;
  fps: number;
  baseStemPath: string | null;
  /** The stem of `baseStemPath`, whose online rendition a cloud project's preview may play. */
  baseStemId: string | null;
  baseAudioIndex: number | null;
  baseLabel: string | null;
  /** The project's timecode offset, seconds. */
  startTimecodeSec: number;
  projectName: string;
}

/** A take as exported: its mix placement plus its phrase, rank and recording time. */
export interface ExportTake extends MixTake {
  phraseId: string;
  recordedAt: string;
  /** Rank of its phrase by start time, from 1; 0 for an unknown phrase. */
  phraseNo: number;
  /** Rank among the takes of its phrase by recording time, from 1. */
  takeNo: number;
}

export interface DubRole {
  id: string;
  name: string;
  takeCount: number;
  allTakeCount: number;
}

export interface DubExportData {
  source: DubSource;
  /** The retained takes of heard roles, by delay. */
  takes: ExportTake[];
  allTakes: ExportTake[];
  roles: DubRole[];
  sourceBytes: number | null;
}

const positiveOr = (value: number | undefined, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;

/** A track of the video as the Audio tab names it: its title or language, else its number. */
function trackLabel(project: ZezeraProject, index: number): string {
  const tracks = project.video.videoInfo?.audioTracks ?? [];
  const track = tracks.find((t) => t.audioIndex === index);
  return track ? embeddedTrackLabel(track, tracks.length) : `Piste ${index + 1}`;
}

function baseOf(
  project: ZezeraProject,
): Pick<DubSource, 'baseStemPath' | 'baseStemId' | 'baseAudioIndex' | 'baseLabel'> {
  const base = dubbingBase(project);
  if (base?.source.kind === 'stem') {
    const id = base.source.stemId;
    const stem = project.audio.stems.find((s) => s.id === id)!;
    return {
      baseStemPath: stem.filePath,
      baseStemId: stem.id,
      baseAudioIndex: null,
      baseLabel: stemLabel(project, stem),
    };
  }
  const index =
    base?.source.kind === 'embedded' ? base.source.audioIndex : defaultTrackIndex(project);
  return {
    baseStemPath: null,
    baseStemId: null,
    baseAudioIndex: index,
    baseLabel: index === null ? null : trackLabel(project, index),
  };
}

/** Every take with its phrase's rank and its rank among that phrase's takes. */
function rankedTakes(project: ZezeraProject, takes: readonly DubbingTake[]): ExportTake[] {
  const dubbing = project.dubbing!;
  const roleMix = dubbing.roleMix ?? {};
  const master = dubbing.master?.gain ?? 1;
  const phraseNo = new Map(
    [...project.phrases]
      .sort((a, b) => a.startTime - b.startTime)
      .map((phrase, i) => [phrase.id, i + 1]),
  );
  const byPhrase = new Map<string, DubbingTake[]>();
  for (const take of takes)
    byPhrase.set(take.phraseId, [...(byPhrase.get(take.phraseId) ?? []), take]);
  const takeNo = new Map<string, number>();
  for (const group of byPhrase.values()) {
    [...group]
      .sort((a, b) => a.recordedAt.localeCompare(b.recordedAt))
      .forEach((take, i) => takeNo.set(take.id, i + 1));
  }
  return takes.map((take) => ({
    ...mixTakeOf(take, roleMix, master),
    phraseId: take.phraseId,
    recordedAt: take.recordedAt,
    phraseNo: phraseNo.get(take.phraseId) ?? 0,
    takeNo: takeNo.get(take.id) ?? 1,
  }));
}

function rolesOf(project: ZezeraProject, takes: ExportTake[], allTakes: ExportTake[]): DubRole[] {
  const count = (list: ExportTake[], id: string) => list.filter((t) => t.roleId === id).length;
  const known = sortedRoles(project.roles)
    .filter((role) => allTakes.some((t) => t.roleId === role.id))
    .map((role) => ({
      id: role.id,
      name: role.name,
      takeCount: count(takes, role.id),
      allTakeCount: count(allTakes, role.id),
    }));
  const missing = [...new Set(allTakes.map((t) => t.roleId))].filter(
    (id) => !project.roles.some((role) => role.id === id),
  );
  return [
    ...known,
    ...missing.map((id) => ({
      id,
      name: DELETED_ROLE,
      takeCount: count(takes, id),
      allTakeCount: count(allTakes, id),
    })),
  ];
}

/** The export data of a project, or the reason it has nothing to export. */
export function gatherDubExport(
  project: ZezeraProject,
  sourceBytes: number | null,
): DubExportData | { error: string } {
  const video = project.video.source;
  if (!video?.path) return { error: NO_VIDEO_SOURCE };
  const allTakes = project.dubbing ? rankedTakes(project, project.dubbing.takes) : [];
  const mixedIds = new Set(dubbingTakesForMix(project).takes.map((t) => t.id));
  const takes = allTakes
    .filter((t) => mixedIds.has(t.id))
    .sort((a, b) => a.delayMs - b.delayMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  if (takes.length === 0 && allTakes.length === 0) return { error: NO_TAKE };
  const info = project.video.videoInfo;
  return {
    source: {
      sourcePath: video.path,
      durationSec: positiveOr(
        video.duration,
        positiveOr(info?.durationSec, project.timeline.totalDuration),
      ),
      width: positiveOr(info?.width, positiveOr(video.dimensions.width, 1920)),
      height: positiveOr(info?.height, positiveOr(video.dimensions.height, 1080)),
      fps: positiveOr(video.fps, 25),
      ...baseOf(project),
      startTimecodeSec: projectTimecodeOffset(project),
      projectName: project.metadata.name,
    },
    takes,
    allTakes,
    roles: rolesOf(project, takes, allTakes),
    sourceBytes,
  };
}
