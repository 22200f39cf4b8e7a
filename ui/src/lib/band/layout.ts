/*
 * The vertical stack of the band (CSS pixels, top to bottom): ruler, bookmark band, loop band,
 * tracks, minimap scroller.
 */
import type { Loop, Track } from '$lib/document/types';
import { clamp } from '$lib/document/records';

export const LANE_BASE = 56;
export const PHRASE_BASE = 51;
export const PHRASE_PADDING_BASE = 2;
export const MINIMAP_HEIGHT = 40;
export const TRACK_GROUP_GAP = 12;
/** The largest `editorLaneScale` the preferences accept. */
export const MAX_PREFERENCE_SCALE = 2;

/** 1 in the editor; in exports and previews it grows with their lane scale. */
export function chromeScale(editor: boolean, laneScale = 1): number {
  return editor ? 1 : 1 + (clamp(laneScale, 1, 4) - 1) * 0.75;
}

export type MarkerPlacement = 'inline' | 'header';

export interface RowsInput {
  chromeScale: number;
  showTicks: boolean;
  /** Where markers are drawn; "inline" puts them over the tracks. */
  markerPlacement: MarkerPlacement;
  showBookmarks: boolean;
  bookmarkCount: number;
  showLoops: boolean;
  loopLaneCount: number;
}

export interface Rows {
  rulerHeight: number;
  bookmarkBandTop: number;
  bookmarksBandHeight: number;
  loopBandTop: number;
  loopsBandHeight: number;
  tracksTop: number;
}

export function bandRows(input: RowsInput): Rows {
  const c = input.chromeScale;
  const header = input.markerPlacement === 'header';
  const rulerHeight = input.showTicks ? Math.round(24 * c) : 0;
  const bookmarksBandHeight =
    header && input.showBookmarks && input.bookmarkCount > 0 ? Math.round(24 * c) : 0;
  const loopsBandHeight =
    header && input.showLoops && input.loopLaneCount > 0
      ? Math.round((2 + input.loopLaneCount * 24) * c)
      : 0;
  const bookmarkBandTop = rulerHeight;
  const loopBandTop = bookmarkBandTop + bookmarksBandHeight;
  return {
    rulerHeight,
    bookmarkBandTop,
    bookmarksBandHeight,
    loopBandTop,
    loopsBandHeight,
    tracksTop: loopBandTop + loopsBandHeight,
  };
}

/** Greedy lanes of the loops: sorted by start, each in the first lane free at its start. */
export function assignLoopLanes(loops: readonly Loop[]): {
  lanes: Map<string, number>;
  count: number;
} {
  const sorted = [...loops].sort((a, b) => a.startTime - b.startTime);
  const laneEnds: number[] = [];
  const lanes = new Map<string, number>();
  for (const loop of sorted) {
    let lane = laneEnds.findIndex((end) => end <= loop.startTime);
    if (lane < 0) lane = laneEnds.push(0) - 1;
    laneEnds[lane] = loop.endTime;
    lanes.set(loop.id, lane);
  }
  return { lanes, count: laneEnds.length };
}

export interface LaneScaleInput {
  /** Exports and previews give their own, clamped to [0.5, 4]. */
  explicit?: number;
  autoFit: boolean;
  /** Band height less the ruler, marker bands and group gaps. */
  availableHeight: number;
  laneCount: number;
  preferenceScale: number;
  resolutionScale: number;
}

export function laneScale(input: LaneScaleInput): number {
  if (input.explicit !== undefined) return clamp(input.explicit, 0.5, 4);
  if (input.autoFit && input.laneCount > 0) {
    // Filling a tall band with one or two lanes would draw letters hundreds of pixels high:
    // the fit grows no further than the largest scale the preference offers.
    const fitted = input.availableHeight / input.laneCount / LANE_BASE;
    return clamp(fitted, 0.5, Math.max(0.5, MAX_PREFERENCE_SCALE * input.resolutionScale));
  }
  return input.preferenceScale * input.resolutionScale;
}

export interface LaneMetrics {
  laneHeight: number;
  phraseHeight: number;
  phraseTopPadding: number;
}

export function laneMetrics(scale: number): LaneMetrics {
  return {
    laneHeight: Math.round(LANE_BASE * scale),
    phraseHeight: Math.round(PHRASE_BASE * scale),
    phraseTopPadding: Math.round(PHRASE_PADDING_BASE * scale),
  };
}

/**
 * Y offset of each track below the tracks' top, by track index; tracks the caller hides take no
 * height and get no offset. Every track has exactly one lane.
 */
export function trackYOffsets(
  tracks: readonly Track[],
  laneHeight: number,
  isShown: (track: Track, index: number) => boolean = () => true,
): { offsets: (number | null)[]; total: number } {
  let y = 0;
  const offsets = tracks.map((track, index) => {
    if (!isShown(track, index)) return null;
    const top = y;
    y += laneHeight;
    return top;
  });
  return { offsets, total: y };
}

export const SIDEBAR_MIN = 80;
export const SIDEBAR_MAX = 320;
export const SIDEBAR_DEFAULT = 128;
export const SIDEBAR_SEVERAL_GROUPS = 104;
export const SIDEBAR_STORAGE_KEY = 'velmiran.timeline.sidebarWidth';

/** The stored column width, clamped; the default when nothing usable is stored. */
export function storedSidebarWidth(stored: string | null): number {
  const value = stored === null ? NaN : Number(stored);
  return Number.isFinite(value) ? clamp(value, SIDEBAR_MIN, SIDEBAR_MAX) : SIDEBAR_DEFAULT;
}

export function sidebarWidth(input: {
  stored: number;
  showTrackNames: boolean;
  chromeScale: number;
  severalGroups: boolean;
}): number {
  if (input.severalGroups) return SIDEBAR_SEVERAL_GROUPS;
  return input.showTrackNames ? input.stored * input.chromeScale : 0;
}
