/*
 * The plan of a video export: output size, file names, one job per file from the scope, the
 * band's place and the picture's framing in the output, the sound, and the size estimate.
 */
import { clamp } from '$lib/document/records';
import type { Phrase, ZezeraProject } from '$lib/document/types';
import type { ExportAppearance, ExportMode } from '$lib/settings/export-settings';
import { CUSTOM_VO_NOT_READY, customVoiceOver } from './audio-export';
import { frenchNumber } from '$lib/format/numbers';

export interface Size {
  width: number;
  height: number;
}

const OUTPUT_SIZES: Record<string, Record<string, [number, number]>> = {
  '16:9': { low: [1280, 720], medium: [1920, 1080], high: [1920, 1080], ultra: [3840, 2160] },
  '9:16': { low: [720, 1280], medium: [1080, 1920], high: [1080, 1920], ultra: [2160, 3840] },
  '1:1': { low: [720, 720], medium: [1080, 1080], high: [1080, 1080], ultra: [2160, 2160] },
};

const LAYOUT_BASES: Record<string, [number, number]> = {
  '16:9': [1920, 1080],
  '9:16': [1080, 1920],
  '1:1': [1080, 1080],
};

export interface OutputGeometry extends Size {
  /** The size the band is laid out at before scaling. */
  layoutWidth: number;
  layoutHeight: number;
  outputScale: number;
}

/** Output size and band layout base for a format and quality, from the source's size. */
export function exportOutputSize(
  format: string,
  quality: string,
  source: Size | null,
): OutputGeometry {
  const sourceSize: [number, number] = source ? [source.width, source.height] : [1920, 1080];
  const [width, height] =
    format === 'original' ? sourceSize : (OUTPUT_SIZES[format]?.[quality] ?? [1920, 1080]);
  const [layoutWidth, layoutHeight] =
    format === 'original'
      ? [source?.width || 1920, source?.height || height]
      : (LAYOUT_BASES[format] ?? [1920, 1080]);
  return {
    width,
    height,
    layoutWidth,
    layoutHeight,
    outputScale: layoutHeight === 0 ? 1 : height / layoutHeight,
  };
}

/** NFD, marks and other signs removed, spaces to one "-", lower case unless `keepCase`. */
export function slugify(text: string, keepCase = false): string {
  const slug = text
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .replace(/[^\w\s-]/g, '')
    .trim()
    .replace(/\s+/g, '-');
  return keepCase ? slug : slug.toLowerCase();
}

/** `export.outputFilename`, else the slug of the project name, else "zezera". */
export function exportBaseName(project: ZezeraProject): string {
  return project.export.outputFilename?.trim() || slugify(project.metadata.name ?? '') || 'zezera';
}

export interface ExportJob {
  inPoint: number;
  outPoint: number;
  phrases: Phrase[];
  /** File name (in the output folder). */
  fileName: string;
  trackVisibility: Map<number, boolean>;
  loopLabel: string | null;
  loopIndex: number | null;
  loopId: string | null;
}

export interface ScopeOptions {
  exportMode: ExportMode;
  selectedLoopIds: readonly string[];
  loopPreRollSec: number;
  loopPostRollSec: number;
  selectedTrackIds: readonly string[];
  /** The saved range of the "range" scope. */
  inPoint?: number | null;
  outPoint?: number | null;
}

/** A pre- or post-roll: 2 s unless a finite number is given. */
export const roll = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 2;

const overlaps = (p: Phrase, start: number, end: number) => p.endTime > start && p.startTime < end;

function allTracks(project: ZezeraProject, shown: (id: number) => boolean): Map<number, boolean> {
  return new Map(project.timeline.tracks.map((t, i) => [t.id ?? i, shown(t.id ?? i)]));
}

/** Total length of what can be exported: max(video, band, 1) seconds. */
export const exportDuration = (project: ZezeraProject): number =>
  Math.max(project.video.source?.duration || 0, project.timeline.totalDuration || 0, 1);

/** One job per output file for the chosen scope; loops without phrases are left out. */
export function planJobs(project: ZezeraProject, scope: ScopeOptions): ExportJob[] {
  const base = exportBaseName(project);
  const total = exportDuration(project);
  const visibleRoles = new Set(project.roles.filter((r) => r.isVisible !== false).map((r) => r.id));
  const selectedTracks = new Set(scope.selectedTrackIds.map(String));
  const onSelectedTrack = (p: Phrase) =>
    selectedTracks.size === 0 || selectedTracks.has(String(p.trackId));
  const single = (inPoint: number, outPoint: number, fileName: string, phrases: Phrase[]) => ({
    inPoint,
    outPoint,
    phrases,
    fileName,
    trackVisibility: allTracks(
      project,
      (id) => selectedTracks.size === 0 || selectedTracks.has(String(id)),
    ),
    loopLabel: null,
    loopIndex: null,
    loopId: null,
  });

  if (scope.exportMode === 'whole') {
    return [single(0, total, `${base}.mp4`, project.phrases.filter(onSelectedTrack))];
  }
  if (scope.exportMode === 'range') {
    const inPoint = scope.inPoint ?? 0;
    const outPoint = scope.outPoint ?? total;
    const phrases = project.phrases.filter(
      (p) => onSelectedTrack(p) && visibleRoles.has(p.roleId) && overlaps(p, inPoint, outPoint),
    );
    return [single(inPoint, outPoint, `${base}-plage.mp4`, phrases)];
  }

  const limit = project.video.source?.duration || project.timeline.totalDuration || 0;
  const pre = roll(scope.loopPreRollSec);
  const post = roll(scope.loopPostRollSec);
  const chosen = new Set(scope.selectedLoopIds);
  const jobs: ExportJob[] = [];
  for (const loop of project.loops) {
    if (!chosen.has(loop.id) || loop.endTime <= loop.startTime) continue;
    const inPoint = Math.min(limit, Math.max(0, loop.startTime - pre));
    const outPoint = Math.min(limit, Math.max(0, loop.endTime + post));
    if (outPoint <= inPoint) continue;
    const inside = project.phrases.filter((p) => overlaps(p, loop.startTime, loop.endTime));
    const roles = loop.roleIds.length
      ? new Set(loop.roleIds.filter((id) => visibleRoles.has(id)))
      : new Set(inside.map((p) => p.roleId).filter((id) => visibleRoles.has(id)));
    const phrases = inside.filter((p) => roles.has(p.roleId));
    if (phrases.length === 0) continue;
    const tracks = new Set(phrases.map((p) => p.trackId));
    const label = loop.label?.trim() || `boucle-${loop.autoNumber}`;
    jobs.push({
      inPoint,
      outPoint,
      phrases,
      fileName: `${base}-${slugify(label, true)}.mp4`,
      trackVisibility: allTracks(project, (id) => tracks.has(id)),
      loopLabel: label,
      loopIndex: jobs.length,
      loopId: loop.id,
    });
  }
  return jobs;
}

const QUALITY_FACTORS: Record<string, number> = { low: 0.06, medium: 0.1, high: 0.15, ultra: 0.2 };

/** Bytes expected for `duration` seconds; null without a positive duration. */
export function estimatedBytes(
  size: Size,
  fps: number,
  quality: string,
  bitrateKbps: number | null,
  duration: number,
): number | null {
  if (!(duration > 0)) return null;
  const k = QUALITY_FACTORS[quality] ?? QUALITY_FACTORS.high;
  const bitrate = bitrateKbps ?? Math.max(1000, (size.width * size.height * fps * k) / 1000);
  return (((bitrate + 192) * 1000) / 8) * duration;
}

/** "≈ {x} Go" from 10⁹ bytes, else "≈ {n} Mo". */
export function estimateText(bytes: number): string {
  if (bytes >= 1e9) {
    return `≈ ${frenchNumber(bytes / 1e9, 1)} Go`;
  }
  return `≈ ${frenchNumber(Math.max(1, bytes / 1e6))} Mo`;
}

/**
 * The video pane's "Poids estimé : …" over the files the scope will write (" pour {n} fichiers"
 * when several); null when they last nothing.
 */
export function scopeEstimateText(
  project: ZezeraProject,
  scope: ScopeOptions,
  video: { size: Size; fps: number; quality: string; bitrateKbps: number | null },
): string | null {
  const jobs = planJobs(project, scope);
  const seconds = jobs.reduce((sum, job) => sum + (job.outPoint - job.inPoint), 0);
  const bytes = estimatedBytes(video.size, video.fps, video.quality, video.bitrateKbps, seconds);
  if (bytes === null) return null;
  const text = `Poids estimé : ${estimateText(bytes)}`;
  return jobs.length > 1 ? `${text} pour ${jobs.length} fichiers` : text;
}

export interface BandPlacement {
  /** Band height in the output (at least 1). */
  bandHeight: number;
  bandY: number;
  bandScaleY: number;
  /** Where the picture may go. */
  area: { x: number; y: number; width: number; height: number };
}

/** The band's place in the output and the area left to the picture. */
export function placeBand(
  output: Size,
  layoutBandHeight: number,
  outputScale: number,
  density: number,
  appearance: Pick<
    ExportAppearance,
    'previewTimelineOffset' | 'previewTimelinePosition' | 'previewOverlayBand'
  >,
): BandPlacement {
  const r = Math.min(output.height, Math.round(layoutBandHeight * outputScale));
  const offset = Math.round(
    (clamp(appearance.previewTimelineOffset ?? 0, 0, 100) * output.height) / 100,
  );
  const top = appearance.previewTimelinePosition === 'top';
  const bandY = Math.max(0, top ? offset : output.height - r - offset);
  const taken = appearance.previewOverlayBand ? 0 : r + offset;
  const areaHeight = Math.max(1, output.height - taken);
  return {
    bandHeight: Math.max(1, r),
    bandY,
    bandScaleY: outputScale / density,
    area: {
      x: 0,
      y: top ? output.height - areaHeight : 0,
      width: output.width,
      height: areaHeight,
    },
  };
}

const even = (n: number) => Math.max(2, Math.round(n / 2) * 2);

export interface VideoDraw {
  videoDrawX: number;
  videoDrawY: number;
  videoDrawWidth: number;
  videoDrawHeight: number;
  videoCropX: number;
  videoCropY: number;
  videoCropWidth: number;
  videoCropHeight: number;
}

/**
 * The picture fitted into `area` keeping its aspect, zoomed, centred and moved by the framing
 * offsets; what falls outside the area is cropped.
 */
export function frameVideo(
  source: Size,
  area: BandPlacement['area'],
  framing: { zoom?: number; offsetXPct?: number; offsetYPct?: number } | undefined,
): VideoDraw {
  const zoom = clamp(framing?.zoom ?? 1, 0.5, 3);
  const dx = (clamp(framing?.offsetXPct ?? 0, -100, 100) / 100) * area.width;
  const dy = (clamp(framing?.offsetYPct ?? 0, -100, 100) / 100) * area.height;
  const fit = Math.min(area.width / source.width, area.height / source.height) * zoom;
  const w = source.width * fit;
  const h = source.height * fit;
  const x = area.x + (area.width - w) / 2 + dx;
  const y = area.y + (area.height - h) / 2 + dy;
  const left = Math.max(area.x, x);
  const topEdge = Math.max(area.y, y);
  const right = Math.min(area.x + area.width, x + w);
  const bottom = Math.min(area.y + area.height, y + h);
  if (right <= left || bottom <= topEdge) {
    return {
      videoDrawX: area.x + area.width,
      videoDrawY: area.y,
      videoDrawWidth: 2,
      videoDrawHeight: 2,
      videoCropX: 0,
      videoCropY: 0,
      videoCropWidth: 2,
      videoCropHeight: 2,
    };
  }
  const drawW = even(w);
  const drawH = even(h);
  const cropW = Math.min(drawW, even(right - left));
  const cropH = Math.min(drawH, even(bottom - topEdge));
  return {
    videoDrawX: Math.round(left),
    videoDrawY: Math.round(topEdge),
    videoDrawWidth: drawW,
    videoDrawHeight: drawH,
    videoCropX: clamp(Math.round(left - x), 0, drawW - cropW),
    videoCropY: clamp(Math.round(topEdge - y), 0, drawH - cropH),
    videoCropWidth: cropW,
    videoCropHeight: cropH,
  };
}

export interface AudioChoice {
  audioTrackIndices: number[];
  stemMix: {
    stems: { filePath: string; volume: number }[];
    useOriginalAudio: boolean;
    originalVolume: number;
    silent: boolean;
  } | null;
}

/** A mix made of one stem file at the export's volume. */
function stemOnly(filePath: string, volume: number): AudioChoice {
  const silent = volume <= 0.0001;
  return {
    audioTrackIndices: [],
    stemMix: {
      stems: silent ? [] : [{ filePath, volume: Math.max(0, volume) }],
      useOriginalAudio: false,
      originalVolume: 0,
      silent,
    },
  };
}

/**
 * The sound of the export: the rendered custom voice-over when the mix is one, a ready stem that
 * leads the mix, else one embedded track.
 */
export function audioChoice(
  project: ZezeraProject,
  volume: number,
  customRender: string | null = null,
): AudioChoice {
  if (customVoiceOver(project)) {
    // A silent export needs no rendered file.
    if (customRender || volume <= 0.0001) return stemOnly(customRender ?? '', volume);
    throw new Error(CUSTOM_VO_NOT_READY);
  }
  const entries = project.audio.activeMix?.entries ?? [];
  const first = entries[0]?.source;
  if (first?.kind === 'stem') {
    const stem = project.audio.stems.find((s) => s.id === first.stemId);
    if (stem && stem.kind !== 'original' && stem.status === 'ready' && stem.filePath) {
      return stemOnly(stem.filePath, volume);
    }
  }
  const tracks = project.video.videoInfo?.audioTracks ?? [];
  const named = entries.find((e) => e.source.kind === 'embedded')?.source;
  const index =
    named?.kind === 'embedded'
      ? named.audioIndex
      : ((tracks.find((t) => t.default) ?? tracks[0])?.audioIndex ?? 0);
  const hasAudio = tracks.length > 0 || (project.audio.sources ?? []).length > 0;
  return { audioTrackIndices: hasAudio ? [index] : [], stemMix: null };
}

/** The export's volume: 0 without sound or when the master is muted, else the master gain. */
export const exportVolume = (project: ZezeraProject, includeAudio: boolean): number =>
  !includeAudio || project.audio.masterMuted ? 0 : (project.audio.masterGain ?? 1);

/**
 * The scope with its empty choices filled: every track for "whole" and "range", every loop for
 * "loops"; null when nothing needs filling.
 */
export function completedScope(
  project: ZezeraProject,
  scope: Pick<ScopeOptions, 'exportMode' | 'selectedLoopIds' | 'selectedTrackIds'>,
): { selectedLoopIds?: string[]; selectedTrackIds?: string[] } | null {
  if (scope.exportMode === 'loops') {
    return scope.selectedLoopIds.length === 0 && project.loops.length > 0
      ? { selectedLoopIds: project.loops.map((l) => l.id) }
      : null;
  }
  return scope.selectedTrackIds.length === 0 && project.timeline.tracks.length > 0
    ? { selectedTrackIds: project.timeline.tracks.map((t, i) => String(t.id ?? i)) }
    : null;
}

export const MISSING_STEM_TEXT =
  'Piste séparée introuvable sur ce poste : la piste embarquée de la vidéo sera utilisée.';

/**
 * The project with the stems whose files are missing on this machine left out of its mix, so
 * that the video's embedded track plays instead; `fellBack` when the mix lost a stem.
 */
export async function withLocalStems(
  project: ZezeraProject,
  fileExists: (path: string) => Promise<boolean>,
): Promise<{ project: ZezeraProject; fellBack: boolean }> {
  const missing = new Set<string>();
  for (const stem of project.audio.stems) {
    if (stem.kind === 'original' || !stem.filePath) continue;
    if (!(await fileExists(stem.filePath).catch(() => false))) missing.add(stem.id);
  }
  const all = project.audio.activeMix.entries;
  const entries = all.filter((e) => e.source.kind !== 'stem' || !missing.has(e.source.stemId));
  if (entries.length === all.length) return { project, fellBack: false };
  const audio = { ...project.audio, activeMix: { ...project.audio.activeMix, entries } };
  return { project: { ...project, audio }, fellBack: true };
}
