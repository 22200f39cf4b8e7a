/*
 * The band as PNG images: the whole band drawn with the export look at a chosen sharpness, cut
 * into files no larger than the limits, the cuts moved off the labels.
 */
import { CHROME_FONT_FAMILY, type BandFrame } from '$lib/band/frame';
import { markerLayout } from '$lib/band/markers';
import type { ZezeraProject } from '$lib/document/types';
import type { ExportAppearance } from '$lib/settings/export-settings';
import { exportBandLayout, type BandContent, type ExportBandLayout } from './band-strip';
import type { CaptureScene } from './capture';
import { fromOklab } from './colours';
import type { ExportResult } from './export-state.svelte';
import { keptFilesLine } from './video-export';
import { exportBaseName } from './video-plan';

export const MAX_IMAGE_WIDTH = 12000;
export const MAX_IMAGE_HEIGHT = 8192;
export const MAX_IMAGE_AREA = 268435456;
const MIN_SHARE = 0.5;
const MAX_TESTS = 9;
const BADGE_TEXT_MAX = 144;

export const PNG_FAILED_TEXT = 'Impossible de générer le PNG de la bande zezera.';
export const IMAGE_FAILED_TEXT = "L'export de la bande zezera a échoué.";

/** The image layout of the whole project: every phrase, every track, no track names. */
export function imageLayout(
  project: ZezeraProject,
  appearance: ExportAppearance,
): { layout: ExportBandLayout; content: BandContent; width: number; height: number } {
  const content: BandContent = { phrases: project.phrases, trackVisibility: new Map() };
  const latest = project.phrases.reduce((end, p) => Math.max(end, p.endTime), 0);
  const duration = Math.max(project.timeline.totalDuration || 0, latest, 1);
  const layout = exportBandLayout({
    project: {
      ...project,
      timeline: { ...project.timeline, totalDuration: duration },
      video: { ...project.video, source: undefined },
    },
    appearance,
    content,
    sidebarWidth: 0,
    trackNames: false,
  });
  return {
    layout,
    content,
    width: Math.ceil(duration * layout.pixelsPerSecond),
    height: Math.ceil(layout.bandHeight),
  };
}

/** The scale of the render: the asked one (at least ×4 for long bands) within the limits. */
export function imageScale(width: number, height: number, pngScale: number): number {
  const p = width > MAX_IMAGE_WIDTH ? Math.max(pngScale, 4) : pngScale;
  const h = Math.max(1, height);
  return Math.max(
    1,
    Math.floor(
      Math.min(
        p,
        MAX_IMAGE_HEIGHT / h,
        Math.sqrt(MAX_IMAGE_AREA / Math.max(1, MAX_IMAGE_WIDTH * h)),
      ),
    ),
  );
}

/** The widest tile at scale `s`, in layout pixels. */
export function imageTileWidth(width: number, height: number, s: number): number {
  return Math.max(
    1,
    Math.min(
      width,
      Math.floor(MAX_IMAGE_WIDTH / s),
      Math.floor(MAX_IMAGE_AREA / (Math.max(1, height) * s * s)),
    ),
  );
}

export interface Span {
  start: number;
  end: number;
}

/** Tiles [x, x + width) covering [0, W), each cut moved to the start of a label it would split. */
export function cutTiles(W: number, tw: number, obstacles: readonly Span[]): Span[] {
  if (W <= 0) return [];
  if (tw >= W) return [{ start: 0, end: W }];
  const spans = obstacles
    .map((o) => ({ start: Math.floor(o.start), end: Math.ceil(o.end) }))
    .filter((o) => o.end > o.start)
    .sort((a, b) => a.start - b.start);
  const minWidth = Math.max(1, Math.floor(tw * MIN_SHARE));
  const tiles: Span[] = [];
  let x = 0;
  while (x < W) {
    let cut = Math.min(W, x + tw);
    if (cut < W) {
      let tests = 0;
      for (;;) {
        const inside = spans.find((o) => o.start < cut && cut < o.end);
        if (!inside) break;
        if (++tests >= MAX_TESTS) {
          cut = x + tw;
          break;
        }
        if (inside.start - x < minWidth) {
          cut = x + tw;
          break;
        }
        cut = inside.start;
      }
    }
    tiles.push({ start: x, end: cut });
    x = cut;
  }
  return tiles;
}

export type Measure = (text: string, font: string) => number;

/** What is written over the band and must not be cut: badges, plan labels, loop edges and labels. */
export function imageObstacles(frame: BandFrame, measure: Measure): Span[] {
  const c = Math.max(1, frame.chromeScale);
  const pps = frame.viewport.pixelsPerSecond;
  const spans: Span[] = [];
  if (frame.showRoleBadges) {
    const font = `600 ${11 * c}px ${CHROME_FONT_FAMILY}`;
    for (const p of frame.visiblePhrases) {
      const first = frame.roleBadgeMode === 'always' || frame.firstOfBlockSet.has(p.id);
      const name = frame.roleNameMap.get(p.roleId);
      if (!first || !name) continue;
      const b = Math.ceil(Math.min(measure(name, font), BADGE_TEXT_MAX * c) + 16 * c);
      // Where the painter places it: left of the phrase, never before time 0 (a name it
      // shortens to the room left near time 0 stays within this span).
      const left = Math.max(0, p.startTime * pps - 2 * c - b);
      spans.push({ start: left, end: left + b });
    }
  }
  const markers = markerLayout(frame);
  for (const plan of markers.plans) {
    if (plan.label)
      spans.push({ start: plan.label.box.x, end: plan.label.box.x + plan.label.box.w });
  }
  for (const loop of markers.loops) {
    for (const edge of loop.edges) {
      spans.push({ start: edge.line.x - 10 * c, end: edge.line.x + 10 * c });
    }
    if (loop.label)
      spans.push({ start: loop.label.box.x, end: loop.label.box.x + loop.label.box.w });
  }
  return spans;
}

/** The tile files' names: "-part-{i}" padded to the digits of the count. */
export function tileFileNames(base: string, count: number): string[] {
  const digits = String(count).length;
  return Array.from(
    { length: count },
    (_, i) => `${base}-bande-zezera-part-${String(i + 1).padStart(digits, '0')}.png`,
  );
}

export interface ImageFiles {
  exists(path: string): Promise<boolean>;
  mkdir(path: string): Promise<void>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  join(...parts: string[]): string;
}

/** "{folder}/{base}-bande-zezera-tiles", then "-2", "-3"… until a free name. */
export async function freeTilesFolder(files: ImageFiles, folder: string, base: string) {
  const name = `${base}-bande-zezera-tiles`;
  let candidate = files.join(folder, name);
  for (let n = 2; await files.exists(candidate); n++)
    candidate = files.join(folder, `${name}-${n}`);
  return candidate;
}

export interface TileSurface {
  /** RGBA pixels of (width × s) × (height × s). */
  extractTile(
    scene: CaptureScene,
    tile: { x: number; width: number; density: number; transparent: boolean },
  ): Uint8ClampedArray;
  /** The export band frame of the whole band, for the obstacles. */
  wholeFrame(scene: CaptureScene, width: number): BandFrame;
  measure: Measure;
  /** Encodes RGBA pixels as PNG (null when encoding gives nothing), with the canvas kept. */
  encodePng(
    pixels: Uint8ClampedArray,
    width: number,
    height: number,
  ): Promise<{ bytes: Uint8Array | null; canvas: HTMLCanvasElement | OffscreenCanvas | null }>;
}

export interface BandImageOptions {
  project: ZezeraProject;
  appearance: ExportAppearance;
  folder: string;
  pngScale: number;
  pngTransparent: boolean;
  cancelled: () => boolean;
  onProgress?: (done: number, count: number) => void;
  onTileCaptured?: (
    index: number,
    canvas: HTMLCanvasElement | OffscreenCanvas | null,
    x: number,
    width: number,
    density: number,
  ) => void;
  /** Lets the page breathe between tiles. */
  yieldToPage?: () => Promise<void>;
}

/** Size of the images an export would write: the whole band at the scale, and the tile count. */
export function bandImageEstimate(
  project: ZezeraProject,
  appearance: ExportAppearance,
  pngScale: number,
  obstacles: Span[] = [],
): { width: number; height: number; tileCount: number } {
  const { width, height } = imageLayout(project, appearance);
  const s = imageScale(width, height, pngScale);
  const tiles = cutTiles(width, imageTileWidth(width, height, s), obstacles);
  return {
    width: Math.round(width * s),
    height: Math.round(height * s),
    tileCount: Math.max(1, tiles.length),
  };
}

/**
 * Writes the band's images; null when none was written (nothing to draw, or cancelled first).
 * A failure after some files were written names them in its message.
 */
export async function exportBandImage(
  files: ImageFiles,
  surface: TileSurface,
  options: BandImageOptions,
): Promise<ExportResult | null> {
  if (!(await files.exists(options.folder))) {
    throw new Error(
      `Le dossier de destination n'existe plus : ${options.folder}. Choisissez-en un autre avant d'exporter.`,
    );
  }
  const base = exportBaseName(options.project);
  const { layout, content, width, height } = imageLayout(options.project, options.appearance);
  await globalThis.document?.fonts?.ready.catch(() => {});
  const scene: CaptureScene = {
    project: options.project,
    appearance: options.appearance,
    layout,
    content,
    background: fromOklab(options.project.export.previewTimelineBgColor ?? '#0d0e14'),
  };
  const s = imageScale(width, height, options.pngScale);
  const tw = imageTileWidth(width, height, s);
  const obstacles =
    tw >= width ? [] : imageObstacles(surface.wholeFrame(scene, width), surface.measure);
  const tiles = cutTiles(width, tw, obstacles);
  if (tiles.length === 0) return null;

  let folder = options.folder;
  let paths = [files.join(folder, `${base}-bande-zezera.png`)];
  if (tiles.length > 1) {
    folder = await freeTilesFolder(files, options.folder, base);
    await files.mkdir(folder);
    paths = tileFileNames(base, tiles.length).map((name) => files.join(folder, name));
  }

  const written: string[] = [];
  options.onProgress?.(0, tiles.length);
  try {
    for (const [i, tile] of tiles.entries()) {
      if (options.cancelled()) break;
      await (options.yieldToPage?.() ?? new Promise((r) => setTimeout(r, 0)));
      const w = tile.end - tile.start;
      const pixels = surface.extractTile(scene, {
        x: tile.start,
        width: w,
        density: s,
        transparent: options.pngTransparent,
      });
      if (options.cancelled()) break;
      const png = await surface.encodePng(pixels, w * s, height * s);
      if (!png.bytes) throw PNG_FAILED_TEXT;
      await files.writeFile(paths[i], png.bytes);
      written.push(paths[i]);
      options.onTileCaptured?.(i, png.canvas, tile.start, w, s);
      options.onProgress?.(i + 1, tiles.length);
    }
  } catch (err) {
    const text =
      err instanceof Error ? err.message : typeof err === 'string' ? err : IMAGE_FAILED_TEXT;
    throw new Error(written.length ? `${text}\n${keptFilesLine(written.length, folder)}` : text);
  }
  if (written.length === 0) return null;
  return {
    files: written.map((path) => ({ path, loopLabel: null, loopIndex: null, durationSec: 0 })),
    directory: tiles.length > 1 ? folder : options.folder,
  };
}
