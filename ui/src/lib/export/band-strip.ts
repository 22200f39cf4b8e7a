/*
 * The band as exports lay it out: its size with the export appearance, the strip of band
 * columns a video file scrolls through, the density and chunks that strip needs, and the body
 * of one tile as the native side takes it.
 */
import {
  assignLoopLanes,
  bandRows,
  chromeScale,
  laneMetrics,
  trackYOffsets,
} from '$lib/band/layout';
import type { Phrase, ZezeraProject } from '$lib/document/types';
import { clamp } from '$lib/document/records';
import { normaliseBandMarkerStyle, type ExportAppearance } from '$lib/settings/export-settings';

export const TILE_WIDTH = 4096;
export const CHUNK_SHARE = 0.7;
export const DENSITY_SHARE = 0.9;

/** The widest strip the native side accepts for a band `height` pixels high. */
export function safeStripWidth(height: number): number {
  const rows = Math.floor(2147483647 / (height + 128));
  return Math.floor(0.95 * Math.max(1, Math.floor((rows - 1024) / 8)));
}

/** What a layout draws: the job's phrases on the tracks it shows. */
export interface BandContent {
  phrases: readonly Phrase[];
  /** Track id → drawn; a track absent from the map is drawn. */
  trackVisibility: ReadonlyMap<number, boolean>;
}

export interface ExportBandLayout {
  pixelsPerSecond: number;
  laneScale: number;
  chromeScale: number;
  laneHeight: number;
  phraseHeight: number;
  phraseTopPadding: number;
  rulerHeight: number;
  bookmarkBandTop: number;
  bookmarksBandHeight: number;
  loopBandTop: number;
  loopsBandHeight: number;
  tracksTop: number;
  trackYOffsets: (number | null)[];
  loopLanes: Map<string, number>;
  sidebarWidth: number;
  bandHeight: number;
  /** Band content length in seconds. */
  totalDuration: number;
  contentWidth: number;
}

export interface LayoutInput {
  project: ZezeraProject;
  appearance: ExportAppearance;
  content: BandContent;
  /** The editor's track-name column width, locked with the appearance. */
  sidebarWidth: number;
  /** The job's out point, so the band reaches the end of what is exported. */
  outPoint?: number;
  /** Image exports leave the track names out whatever the appearance says. */
  trackNames?: boolean;
}

export const bandZoom = (appearance: ExportAppearance): number =>
  clamp(appearance.previewZoom ?? 2, 0.5, 5);

export function exportBandLayout(input: LayoutInput): ExportBandLayout {
  const { project, appearance, content } = input;
  const pixelsPerSecond = Math.round(bandZoom(appearance) * 200);
  const laneScale = clamp(appearance.previewLaneScale ?? 2, 0.5, 4);
  const c = chromeScale(false, laneScale);
  const lanes = laneMetrics(laneScale);
  const markers = normaliseBandMarkerStyle(appearance.bandMarkerStyle);
  const loopLanes = assignLoopLanes(project.loops);
  const rows = bandRows({
    chromeScale: c,
    showTicks: appearance.previewShowTicks,
    markerPlacement: markers.placement,
    showBookmarks: appearance.previewShowBookmarks,
    bookmarkCount: project.bookmarks.length,
    showLoops: appearance.previewShowLoops,
    loopLaneCount: loopLanes.count,
  });
  const tracks = trackYOffsets(
    project.timeline.tracks,
    lanes.laneHeight,
    (track, index) => content.trackVisibility.get(track.id ?? index) !== false,
  );
  const names = (input.trackNames ?? true) && appearance.previewShowTrackNames;
  const latestEnd = content.phrases.reduce((end, p) => Math.max(end, p.endTime), 0);
  const totalDuration = Math.max(
    1,
    project.timeline.totalDuration || 0,
    project.video.source?.duration || 0,
    input.outPoint ?? 0,
    latestEnd,
  );
  return {
    pixelsPerSecond,
    laneScale,
    chromeScale: c,
    ...lanes,
    ...rows,
    trackYOffsets: tracks.offsets,
    loopLanes: loopLanes.lanes,
    sidebarWidth: names ? Math.round(input.sidebarWidth * c) : 0,
    bandHeight: rows.tracksTop + tracks.total,
    totalDuration,
    contentWidth: Math.max(1, Math.ceil(totalDuration * pixelsPerSecond)),
  };
}

export interface BandStripPlan {
  bandHeight: number;
  viewportWidth: number;
  sidebarWidth: number;
  pixelsPerSecond: number;
  playheadRatio: number;
  rangeStart: number;
  rangeEnd: number;
  totalTiles: number;
}

/**
 * The band columns that pass through the viewport while [inPoint, outPoint] plays, with the
 * playhead at its place in a band `layoutWidth` pixels wide.
 */
export function planBandStrip(
  layout: ExportBandLayout,
  layoutWidth: number,
  playheadPosition: number,
  inPoint: number,
  outPoint: number,
): BandStripPlan {
  const pps = layout.pixelsPerSecond;
  const playheadRatio = playheadPosition / 100;
  const viewportWidth = Math.max(1, layoutWidth - layout.sidebarWidth);
  const content = layout.contentWidth;
  const maxScroll = Math.max(0, content - viewportWidth);
  const playheadOffset = Math.max(0, layoutWidth * playheadRatio - layout.sidebarWidth);
  const a = clamp(inPoint * pps - playheadOffset, 0, maxScroll);
  const b = clamp(outPoint * pps - playheadOffset, 0, maxScroll);
  const rangeStart = Math.max(0, Math.floor(Math.min(a, b)));
  const rangeEnd = Math.max(
    rangeStart + 1,
    Math.min(content, Math.ceil(Math.max(a, b) + viewportWidth)),
  );
  return {
    bandHeight: layout.bandHeight,
    viewportWidth,
    sidebarWidth: layout.sidebarWidth,
    pixelsPerSecond: pps,
    playheadRatio,
    rangeStart,
    rangeEnd,
    totalTiles: Math.ceil((rangeEnd - rangeStart) / TILE_WIDTH),
  };
}

/** 2 when the output is larger than the layout and the doubled strip still fits, else 1. */
export function stripDensity(plan: BandStripPlan, outputScale: number): 1 | 2 {
  if (outputScale <= 1.001) return 1;
  const doubled = 2 * (plan.viewportWidth + plan.rangeEnd - plan.rangeStart);
  return doubled > Math.floor(DENSITY_SHARE * safeStripWidth(2 * plan.bandHeight)) ? 1 : 2;
}

/** How many files the strip must be cut into so that each fits the native limit. */
export function chunkCount(plan: BandStripPlan): number {
  const width = plan.viewportWidth + plan.rangeEnd - plan.rangeStart;
  const limit = safeStripWidth(plan.bandHeight);
  if (width <= limit) return 1;
  return Math.max(2, Math.ceil(width / Math.max(1, Math.floor(CHUNK_SHARE * limit))));
}

/** The band metadata of `init_band_data`: lengths at the strip's density. */
export function bandMetadata(
  plan: BandStripPlan,
  density: number,
  colors: { playhead: [number, number, number]; background: [number, number, number] },
  playheadWidth: number,
) {
  return {
    bandHeight: plan.bandHeight * density,
    viewportWidth: plan.viewportWidth * density,
    sidebarWidth: plan.sidebarWidth * density,
    pixelsPerSecond: plan.pixelsPerSecond * density,
    playheadRatio: plan.playheadRatio,
    playheadColor: colors.playhead,
    playheadWidth: Math.max(1, Math.round(playheadWidth)),
    backgroundColor: colors.background,
    rangeStart: plan.rangeStart * density,
    rangeEnd: plan.rangeEnd * density,
  };
}

/** A buffer for the tile bodies of one file: an 8-byte header and the widest tile's pixels. */
export function tileScratch(bandHeight: number, density: number): Uint8Array {
  return new Uint8Array(8 + TILE_WIDTH * density * bandHeight * density * 4);
}

/**
 * Writes the body of `append_band_tile` into `scratch` and returns its view: the start column
 * and the pixel width (u32 little-endian, at the density), then the RGBA rows.
 */
export function tileBody(
  scratch: Uint8Array,
  tile: { x: number; pixelWidth: number; rows: number; pixels: Uint8Array | Uint8ClampedArray },
  density: number,
): Uint8Array {
  const bytes = tile.pixelWidth * tile.rows * 4;
  if (tile.pixels.length < bytes) {
    throw `Tuile incomplète: ${tile.pixels.length} octets, ${bytes} attendus`;
  }
  if (scratch.length < 8 + bytes) {
    throw `scratchBuffer trop petit: ${scratch.length} octets, ${8 + bytes} requis`;
  }
  const header = new DataView(scratch.buffer, scratch.byteOffset, 8);
  header.setUint32(0, tile.x * density, true);
  header.setUint32(4, tile.pixelWidth, true);
  scratch.set(tile.pixels.subarray(0, bytes), 8);
  return scratch.subarray(0, 8 + bytes);
}
