/* Builds the editor band's frame from the project, the viewport and the preferences. */
import type { ZezeraProject } from '$lib/document/types';
import type { BandMarkerStyle } from '$lib/settings/export-settings';
import { projectFps, projectTimecodeOffset } from '$lib/document/timecode';
import type { BandModel } from './band-model';
import { ACTIVE_TRACK_TINT, DEFAULT_BAND_BACKGROUND, isLightBackground } from './colors';
import type { BandFrame, FrameViewport } from './frame';
import { assignLoopLanes, bandRows, laneMetrics, laneScale, trackYOffsets } from './layout';
import type { TextBitmaps } from './text-bitmaps';
import type { BandTypesetter } from './text-layout';

/** Widest role badge at chrome scale 1: text up to 144 px plus 16 px of padding. */
const BADGE_MAX_WIDTH = 160;

export interface EditorPreferences {
  editorRoleBadgeMode: 'smart' | 'always';
  showActiveTrackTint: boolean;
  editorLaneAutoFit: boolean;
  editorLaneScale: number;
}

export interface EditorFrameInput {
  project: ZezeraProject;
  model: BandModel;
  viewport: FrameViewport;
  /** Size of the content canvas in CSS pixels. */
  width: number;
  height: number;
  dpr: number;
  playing: boolean;
  playheadTime: number;
  preferences: EditorPreferences;
  resolutionScale: number;
  /** The export settings' marker style, normalised. */
  markerStyle: BandMarkerStyle;
  /** The editor's marker selection and the loop being repeated. */
  markerState?: {
    selectedLoopIds: readonly string[];
    selectedBookmarkIds: readonly string[];
    activeLoopId: string | null;
  };
  text: BandTypesetter;
  textBitmaps?: TextBitmaps;
  /** The editor's selection, the phrase being typed, a drag or marquee in progress. */
  interaction?: Partial<
    Pick<
      BandFrame,
      | 'selectedIds'
      | 'editingCueId'
      | 'cueDragState'
      | 'marquee'
      | 'range'
      | 'hoveredLoopId'
      | 'hoveredBookmarkId'
      | 'loopDrag'
      | 'bookmarkDrag'
    >
  >;
  /** Waveform tile images ready for the visible span; `showWaveform` when given. */
  waveformTiles?: BandFrame['waveformTiles'];
}

export function editorBandFrame(input: EditorFrameInput): BandFrame {
  const { project, model, viewport, preferences, markerStyle } = input;
  const loopLanes = assignLoopLanes(project.loops);
  const rows = bandRows({
    chromeScale: 1,
    showTicks: true,
    markerPlacement: markerStyle.placement,
    showBookmarks: project.ui.panels.timeline.showBookmarks,
    bookmarkCount: project.bookmarks.length,
    showLoops: true,
    loopLaneCount: loopLanes.count,
  });
  const tracks = project.timeline.tracks;
  const scale = laneScale({
    autoFit: preferences.editorLaneAutoFit,
    availableHeight: input.height - rows.tracksTop,
    laneCount: tracks.length,
    preferenceScale: preferences.editorLaneScale,
    resolutionScale: input.resolutionScale,
  });
  const lanes = laneMetrics(scale);
  const pps = viewport.pixelsPerSecond;
  const visStart = viewport.scrollOffset / pps;
  const visEnd = (viewport.scrollOffset + input.width + BADGE_MAX_WIDTH) / pps;
  const background = project.export.previewTimelineBgColor ?? DEFAULT_BAND_BACKGROUND;
  const activeTrack = project.timeline.activeTrackId;
  const trackRows = trackYOffsets(tracks, lanes.laneHeight);
  const tracksArea = Math.max(0, input.height - rows.tracksTop);
  return {
    mode: 'editor',
    viewport,
    dpr: input.dpr,
    width: input.width,
    height: input.height,
    background,
    bgIsLight: isLightBackground(background),
    chromeScale: 1,
    fps: projectFps(project),
    tcOffsetSec: projectTimecodeOffset(project),
    playing: input.playing,
    showTicks: true,
    showLoops: true,
    showBookmarks: project.ui.panels.timeline.showBookmarks,
    showWaveform: (input.waveformTiles?.length ?? 0) > 0,
    showPlayhead: true,
    showTrackNames: true,
    showRoleBadges: true,
    roleBadgeMode: preferences.editorRoleBadgeMode,
    playheadTime: input.playheadTime,
    ...rows,
    waveformTiles: input.waveformTiles ?? [],
    waveformTop: rows.tracksTop,
    // Behind the tracks, not the empty band under the last one.
    waveformHeight: trackRows.total > 0 ? Math.min(tracksArea, trackRows.total) : tracksArea,
    visiblePhrases: model.phrasesIn(visStart, visEnd),
    roleColorHex: model.roleColorHex,
    roleFont: model.roleFont,
    roleNameMap: model.roleNameMap,
    trackYOffsets: trackRows.offsets,
    ...lanes,
    firstOfBlockSet: model.firstOfBlockSet,
    forceBoldAll: project.export.forceBoldAll === true,
    activeTrackTint:
      preferences.showActiveTrackTint && activeTrack !== undefined
        ? { index: activeTrack, ...ACTIVE_TRACK_TINT }
        : undefined,
    loops: project.loops,
    bookmarks: project.bookmarks,
    loopLaneMap: loopLanes.lanes,
    bandMarkerStyle: markerStyle,
    selectedLoopIds: new Set(input.markerState?.selectedLoopIds),
    selectedBookmarkIds: new Set(input.markerState?.selectedBookmarkIds),
    activeLoopId: input.markerState?.activeLoopId ?? undefined,
    text: input.text,
    textBitmaps: input.textBitmaps,
    ...input.interaction,
  };
}
