/*
 * The band capture surface: draws columns of the export band with the editor's painter into
 * RGBA pixels (video tiles, PNG tiles) and the track-name column beside them.
 */
import { paintTrackColumn } from '$lib/band/track-column-paint';
import { blockStarts } from '$lib/band/blocks';
import { bandModelOf } from '$lib/band/band-model';
import type { BandContext, BandFrame } from '$lib/band/frame';
import { paintBandContent } from '$lib/band/painter';
import { BandTypesetter, contextMeasurer } from '$lib/band/text-layout';
import { projectFps, projectTimecodeOffset } from '$lib/document/timecode';
import type { ZezeraProject } from '$lib/document/types';
import { normaliseBandMarkerStyle, type ExportAppearance } from '$lib/settings/export-settings';
import type { BandContent, ExportBandLayout } from './band-strip';
import { isLight } from './colours';

/** Room right of a tile for the role badge of a phrase starting just after it (layout px). */
const BADGE_REACH = 160;
const MAX_CANVAS_SIDE = 16384;
const MAX_CANVAS_AREA = 268435456;

/** What a tile is drawn from: the project, its export look and the job's band. */
export interface CaptureScene {
  project: ZezeraProject;
  appearance: ExportAppearance;
  layout: ExportBandLayout;
  content: BandContent;
  /** Band background as CSS text (already converted from OKLab forms). */
  background: string;
}

export interface TileRequest {
  x: number;
  width: number;
  density: number;
  transparent: boolean;
}

/** A 2D canvas as the capture needs it: page, off-screen or Node canvases fit. */
export interface CaptureCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): unknown;
}

export type CanvasFactory = (width: number, height: number) => CaptureCanvas;

interface PixelContext {
  getImageData(x: number, y: number, w: number, h: number): { data: Uint8ClampedArray };
  drawImage(image: unknown, dx: number, dy: number, dw?: number, dh?: number): void;
  imageSmoothingEnabled: boolean;
  imageSmoothingQuality: string;
}

/** The painter's frame of columns [x, x + width) of the export band, at device scale `dpr`. */
export function exportBandFrame(
  scene: CaptureScene,
  tile: { x: number; width: number },
  dpr: number,
  text: BandTypesetter,
  transparent = false,
): BandFrame {
  const { project, appearance, layout, content } = scene;
  const pps = layout.pixelsPerSecond;
  const c = layout.chromeScale;
  const from = tile.x / pps;
  const to = (tile.x + tile.width + BADGE_REACH * c) / pps;
  const shown = content.phrases.filter(
    (p) =>
      p.endTime >= from &&
      p.startTime <= to &&
      content.trackVisibility.get(p.trackId) !== false &&
      layout.trackYOffsets[p.trackId] !== null &&
      layout.trackYOffsets[p.trackId] !== undefined,
  );
  const model = bandModelOf(project);
  const background = transparent ? 'rgba(0, 0, 0, 0)' : scene.background;
  return {
    mode: 'export',
    viewport: {
      scrollOffset: tile.x,
      pixelsPerSecond: pps,
      toScreenX: (t: number) => t * pps - tile.x,
    },
    dpr,
    width: tile.width,
    height: layout.bandHeight,
    background,
    bgIsLight: isLight(scene.background),
    chromeScale: c,
    fps: projectFps(project),
    tcOffsetSec: projectTimecodeOffset(project),
    playing: false,
    showTicks: appearance.previewShowTicks,
    showLoops: appearance.previewShowLoops,
    showBookmarks: appearance.previewShowBookmarks,
    showWaveform: false,
    showPlayhead: false,
    showTrackNames: false,
    showRoleBadges: appearance.previewShowRoleBadge !== false,
    roleBadgeMode: appearance.previewRoleBadgeMode === 'always' ? 'always' : 'smart',
    playheadTime: 0,
    rulerHeight: layout.rulerHeight,
    tracksTop: layout.tracksTop,
    bookmarkBandTop: layout.bookmarkBandTop,
    loopBandTop: layout.loopBandTop,
    bookmarksBandHeight: layout.bookmarksBandHeight,
    loopsBandHeight: layout.loopsBandHeight,
    waveformTiles: [],
    waveformTop: layout.tracksTop,
    waveformHeight: 0,
    visiblePhrases: shown,
    roleColorHex: model.roleColorHex,
    roleFont: model.roleFont,
    roleNameMap: model.roleNameMap,
    trackYOffsets: layout.trackYOffsets,
    laneHeight: layout.laneHeight,
    phraseHeight: layout.phraseHeight,
    phraseTopPadding: layout.phraseTopPadding,
    firstOfBlockSet: blockStarts(content.phrases),
    forceBoldAll: project.export.forceBoldAll === true,
    loops: project.loops,
    bookmarks: project.bookmarks,
    loopLaneMap: layout.loopLanes,
    bandMarkerStyle: normaliseBandMarkerStyle(appearance.bandMarkerStyle),
    text,
  };
}

/** The supersampling factor: 2 while the canvas stays within the limits, else 1. */
export function supersampling(width: number, height: number): 1 | 2 {
  const w = width * 2;
  const h = height * 2;
  return w <= MAX_CANVAS_SIDE && h <= MAX_CANVAS_SIDE && w * h <= MAX_CANVAS_AREA ? 2 : 1;
}

/**
 * Halves an RGBA image in each direction, each pixel the mean of its 2 × 2 block weighted by
 * alpha, so that transparent pixels lend no colour.
 */
export function halve(source: Uint8ClampedArray, width: number, height: number): Uint8ClampedArray {
  const w = width >> 1;
  const h = height >> 1;
  const out = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    const row0 = 2 * y * width * 4;
    const row1 = row0 + width * 4;
    for (let x = 0; x < w; x++) {
      const a = row0 + 8 * x;
      const b = a + 4;
      const c = row1 + 8 * x;
      const d = c + 4;
      const alpha = source[a + 3] + source[b + 3] + source[c + 3] + source[d + 3];
      const o = (y * w + x) * 4;
      out[o + 3] = (alpha + 2) >> 2;
      if (alpha === 0) continue;
      for (let k = 0; k < 3; k++) {
        const sum =
          source[a + k] * source[a + 3] +
          source[b + k] * source[b + 3] +
          source[c + k] * source[c + 3] +
          source[d + k] * source[d + 3];
        out[o + k] = Math.round(sum / alpha);
      }
    }
  }
  return out;
}

/** The band capture surface over a canvas maker (the page's, or a Node canvas in tests). */
export class BandCapture {
  private canvas: CaptureCanvas | null = null;
  private text: BandTypesetter | null = null;

  constructor(private readonly makeCanvas: CanvasFactory) {}

  private context(width: number, height: number): BandContext & PixelContext {
    if (!this.canvas) this.canvas = this.makeCanvas(width, height);
    if (this.canvas.width !== width) this.canvas.width = width;
    if (this.canvas.height !== height) this.canvas.height = height;
    const ctx = this.canvas.getContext('2d') as BandContext & PixelContext;
    this.text ??= new BandTypesetter(contextMeasurer(ctx));
    return ctx;
  }

  /** The frame of the whole band at scale 1, for what is drawn where (no pixels). */
  wholeFrame(scene: CaptureScene, width: number): BandFrame {
    this.context(1, 1);
    return exportBandFrame(scene, { x: 0, width }, 1, this.text!);
  }

  /** Width of `text` in `font`, in CSS pixels. */
  readonly measure = (text: string, font: string): number => {
    const ctx = this.context(this.canvas?.width ?? 1, this.canvas?.height ?? 1);
    ctx.font = font;
    return ctx.measureText(text).width;
  };

  /** The RGBA pixels of columns [x, x + width) at the density: (width × d) × (height × d). */
  extractTile(scene: CaptureScene, tile: TileRequest): Uint8ClampedArray {
    const d = tile.density;
    const outW = Math.max(1, Math.round(tile.width * d));
    const outH = Math.max(1, Math.round(scene.layout.bandHeight * d));
    const ss = supersampling(outW, outH);
    const ctx = this.context(outW * ss, outH * ss);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, outW * ss, outH * ss);
    const frame = exportBandFrame(scene, tile, d * ss, this.text!, tile.transparent);
    paintBandContent(ctx, frame);
    const pixels = ctx.getImageData(0, 0, outW * ss, outH * ss).data;
    return ss === 2 ? halve(pixels, outW * 2, outH * 2) : pixels;
  }

  /** The track-name column at the density, or null without a sidebar. */
  extractSidebarPixels(scene: CaptureScene, density: number): Uint8ClampedArray | null {
    const { layout, project } = scene;
    if (layout.sidebarWidth <= 0) return null;
    const w = Math.round(layout.sidebarWidth * density);
    const h = Math.round(layout.bandHeight * density);
    const ctx = this.context(w, h);
    ctx.setTransform(density, 0, 0, density, 0, 0);
    ctx.clearRect(0, 0, layout.sidebarWidth, layout.bandHeight);
    paintTrackColumn(
      ctx,
      { ...layout, width: layout.sidebarWidth, height: layout.bandHeight },
      project.timeline.tracks,
      scene.background,
      isLight(scene.background),
    );
    return ctx.getImageData(0, 0, w, h).data;
  }
}

/** A canvas of the page, read back often. */
export const pageCanvas: CanvasFactory = (width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return {
    get width() {
      return canvas.width;
    },
    set width(value) {
      canvas.width = value;
    },
    get height() {
      return canvas.height;
    },
    set height(value) {
      canvas.height = value;
    },
    getContext: () => canvas.getContext('2d', { willReadFrequently: true }),
  };
};
