/* The description of one painted frame of the band, and the 2D context the painters draw on. */
import type { Bookmark, Loop, Phrase } from '$lib/document/types';
import type { BandMarkerStyle } from '$lib/settings/export-settings';
import type { TextBitmaps } from './text-bitmaps';
import type { BandTypesetter, TextBox } from './text-layout';

export const CHROME_FONT_FAMILY = '"DM Mono", "Fira Mono", monospace';

/**
 * The members of a 2D canvas context the painters use: a page canvas, an off-screen canvas or
 * a Node canvas all fit.
 */
export interface BandContext {
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
  lineCap: CanvasLineCap;
  globalAlpha: number;
  font: string;
  textBaseline: CanvasTextBaseline;
  textAlign: CanvasTextAlign;
  save(): void;
  restore(): void;
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  closePath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  arcTo(x1: number, y1: number, x2: number, y2: number, radius: number): void;
  rect(x: number, y: number, w: number, h: number): void;
  fill(): void;
  stroke(): void;
  clip(): void;
  fillText(text: string, x: number, y: number): void;
  measureText(text: string): TextBox;
  drawImage(image: never, dx: number, dy: number, dw?: number, dh?: number): void;
}

/** The horizontal mapping the painters need (a `BandViewport` fits). */
export interface FrameViewport {
  scrollOffset: number;
  pixelsPerSecond: number;
  toScreenX(t: number): number;
}

export interface WaveformTile {
  /** Anything `drawImage` accepts. */
  image: unknown;
  startSec: number;
  durationSec: number;
}

export interface CueDrag {
  visualStart: number;
  visualEnd: number;
  trackId: number;
  roleId: string;
}

/** Painters of what other features put on the band, called at their place in the order. */
export interface BandDecorations {
  /** The track-name column of exports and previews, painted first. */
  trackColumn?: (ctx: BandContext, frame: BandFrame) => void;
}

export interface BandFrame {
  /** "editor" paints the full order; "export" (previews, export pre-render) the reduced one. */
  mode: 'editor' | 'export';
  viewport: FrameViewport;
  dpr: number;
  /** Canvas size in CSS pixels. */
  width: number;
  height: number;
  background: string;
  bgIsLight: boolean;
  chromeScale: number;
  fps: number;
  tcOffsetSec: number;
  /** Lines are snapped to pixel centres only while paused, against jitter while scrolling. */
  playing: boolean;
  showTicks: boolean;
  showLoops: boolean;
  showBookmarks: boolean;
  showWaveform: boolean;
  showPlayhead: boolean;
  showTrackNames: boolean;
  showRoleBadges: boolean;
  roleBadgeMode: 'smart' | 'always';
  playheadTime: number;
  playheadColor?: string;
  playheadWidth?: number;
  range?: { start: number; end: number };
  rulerHeight: number;
  tracksTop: number;
  bookmarkBandTop: number;
  loopBandTop: number;
  bookmarksBandHeight: number;
  loopsBandHeight: number;
  waveformTiles: WaveformTile[];
  waveformTop: number;
  waveformHeight: number;
  /** In list order: later phrases paint over earlier ones. */
  visiblePhrases: Phrase[];
  roleColorHex: ReadonlyMap<string, string>;
  roleFont: ReadonlyMap<string, string>;
  roleNameMap: ReadonlyMap<string, string>;
  /** Y of each track below `tracksTop`, by track index; null for a track not shown. */
  trackYOffsets: readonly (number | null)[];
  laneHeight: number;
  phraseHeight: number;
  phraseTopPadding: number;
  phraseLaneMap?: ReadonlyMap<string, number>;
  firstOfBlockSet: ReadonlySet<string>;
  forceBoldAll: boolean;
  focusRoleId?: string;
  selectedIds?: ReadonlySet<string>;
  editingCueId?: string;
  cueDragState?: ReadonlyMap<string, CueDrag>;
  marquee?: { x: number; y: number; w: number; h: number };
  lockRingById?: ReadonlyMap<string, string>;
  activeTrackTint?: { index: number; fill: string; line: string };
  loops: readonly Loop[];
  bookmarks: readonly Bookmark[];
  /** Lane of each loop (greedy by start time). */
  loopLaneMap: ReadonlyMap<string, number>;
  bandMarkerStyle: BandMarkerStyle;
  selectedLoopIds?: ReadonlySet<string>;
  selectedBookmarkIds?: ReadonlySet<string>;
  hoveredLoopId?: string;
  hoveredBookmarkId?: string;
  activeLoopId?: string;
  /** A loop being dragged, at its dragged times (seconds). */
  loopDrag?: { id: string; startTime: number; endTime: number };
  /** A plan being dragged, at its dragged time (seconds). */
  bookmarkDrag?: { id: string; time: number };
  decorations?: BandDecorations;
  /** Text layouts and measurements, kept across frames. */
  text: BandTypesetter;
  /** Phrase texts kept as bitmaps across frames (the editor); drawn directly without. */
  textBitmaps?: TextBitmaps;
}
