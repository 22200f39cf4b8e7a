/*
 * The preview of the export: the frame, where the band and the picture go in it (the same
 * placement as the video export), the framing of the picture by pointer with its snapping, and
 * the loop preview's scope.
 */
import { clamp } from '$lib/document/records';
import type { Loop, Phrase, Role, VideoFraming } from '$lib/document/types';
import { exportOutputSize, placeBand, type Size } from '$lib/export/video-plan';
import type { ExportPreset } from '$lib/settings/export-presets';
import type { ExportAppearance } from '$lib/settings/export-settings';

export const PREVIEW_FORMATS = [
  ['16:9', '16:9'],
  ['9:16', '9:16'],
  ['1:1', '1:1'],
  ['original', 'Orig.'],
] as const;

/** Band height until the band is measured (frame px). */
export const DEFAULT_BAND_HEIGHT = 80;
export const ZOOM_SNAP = 0.05;
/** Snapping reaches this far on screen (CSS px). */
export const FRAMING_SNAP_PX = 8;

/** The export frame of a format: the band's layout base, the source's size for "original". */
export function previewFrame(format: string, source: Size | null): Size {
  const { layoutWidth, layoutHeight } = exportOutputSize(format, 'medium', source);
  return { width: layoutWidth, height: layoutHeight };
}

/** The scale that fits the frame in the container (1 until measured). */
export function displayScale(container: Size | null, frame: Size): number {
  if (!container || container.width <= 0 || container.height <= 0) return 1;
  return Math.min(container.width / frame.width, container.height / frame.height);
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PreviewLayout {
  frame: Size;
  bandY: number;
  bandHeight: number;
  /** Where the picture may go. */
  area: Rect;
}

type Placement = Pick<
  ExportAppearance,
  'previewTimelineOffset' | 'previewTimelinePosition' | 'previewOverlayBand'
>;

export function previewLayout(frame: Size, bandHeight: number, appearance: Placement) {
  const placed = placeBand(frame, bandHeight, 1, 1, appearance);
  return { frame, bandY: placed.bandY, bandHeight: placed.bandHeight, area: placed.area };
}

export const normalisedFraming = (framing: Partial<VideoFraming> | undefined) => ({
  zoom: clamp(framing?.zoom ?? 1, 0.5, 3),
  offsetXPct: clamp(framing?.offsetXPct ?? 0, -100, 100),
  offsetYPct: clamp(framing?.offsetYPct ?? 0, -100, 100),
});

/** The picture's rectangle before the area crops it: fitted, zoomed, centred, then moved. */
export function videoRect(
  source: Size,
  area: Rect,
  framing: Partial<VideoFraming> | undefined,
): Rect {
  const f = normalisedFraming(framing);
  const fit = Math.min(area.width / source.width, area.height / source.height) * f.zoom;
  const width = source.width * fit;
  const height = source.height * fit;
  return {
    x: area.x + (area.width - width) / 2 + (f.offsetXPct / 100) * area.width,
    y: area.y + (area.height - height) / 2 + (f.offsetYPct / 100) * area.height,
    width,
    height,
  };
}

/** The zoom at which the fitted picture covers the whole area. */
export function coverZoom(source: Size, area: Size): number {
  const rx = area.width / source.width;
  const ry = area.height / source.height;
  return Math.max(rx, ry) / Math.min(rx, ry);
}

export type FramingGuide =
  | 'zoom-100'
  | 'zoom-cover'
  | 'center-x'
  | 'edge-left'
  | 'edge-right'
  | 'center-y'
  | 'band'
  | 'edge-top'
  | 'edge-bottom';

/** The zoom snapped to 1, else to the cover zoom, within 0.05. */
export function snapZoom(
  zoom: number,
  cover: number,
): { zoom: number; guide: FramingGuide | null } {
  const z = clamp(zoom, 0.5, 3);
  if (Math.abs(z - 1) <= ZOOM_SNAP) return { zoom: 1, guide: 'zoom-100' };
  if (Math.abs(z - cover) <= ZOOM_SNAP) return { zoom: clamp(cover, 0.5, 3), guide: 'zoom-cover' };
  return { zoom: z, guide: null };
}

/** The first target within `threshold` of `value`, in order. */
function firstWithin(
  value: number,
  threshold: number,
  targets: [number, FramingGuide][],
): [number, FramingGuide | null] {
  for (const [target, guide] of targets) {
    if (Math.abs(value - target) <= threshold) return [target, guide];
  }
  return [value, null];
}

/**
 * Offsets (in % of the area) for a picture moved to (`offsetXPct`, `offsetYPct`), snapped to the
 * centre, the area's edges and, with the band laid over the picture, the band's edge.
 * `thresholdPct` is the snapping reach in % of the area width, used for both axes.
 */
export function snapOffsets(input: {
  source: Size;
  layout: PreviewLayout;
  appearance: Placement;
  zoom: number;
  offsetXPct: number;
  offsetYPct: number;
  thresholdPct: number;
}): { offsetXPct: number; offsetYPct: number; guides: FramingGuide[] } {
  const { area } = input.layout;
  const fitted = videoRect(input.source, area, { zoom: input.zoom });
  const slackX = ((area.width - fitted.width) / 2 / area.width) * 100;
  const slackY = ((area.height - fitted.height) / 2 / area.height) * 100;
  const yTargets: [number, FramingGuide][] = [[0, 'center-y']];
  if (input.appearance.previewOverlayBand) {
    const { bandY, bandHeight } = input.layout;
    // The picture's bottom on the band's top (band below), or its top on the band's bottom.
    const dy =
      input.appearance.previewTimelinePosition === 'top'
        ? bandY + bandHeight - area.y - (area.height - fitted.height) / 2
        : bandY - area.y - (area.height + fitted.height) / 2;
    yTargets.push([(dy / area.height) * 100, 'band']);
  }
  yTargets.push([-slackY, 'edge-top'], [slackY, 'edge-bottom']);
  const [x, gx] = firstWithin(input.offsetXPct, input.thresholdPct, [
    [0, 'center-x'],
    [-slackX, 'edge-left'],
    [slackX, 'edge-right'],
  ]);
  const [y, gy] = firstWithin(input.offsetYPct, input.thresholdPct, yTargets);
  return {
    offsetXPct: clamp(x, -100, 100),
    offsetYPct: clamp(y, -100, 100),
    guides: [gx, gy].filter((g): g is FramingGuide => g !== null),
  };
}

/**
 * Resizing by a corner: the opposite corner `fixed` stays where it is; the zoom follows the
 * pointer's distance from it along x, clamped and snapped; the offsets keep `fixed` in place.
 */
export function resizeFraming(input: {
  source: Size;
  area: Rect;
  fixed: { x: number; y: number; corner: 'nw' | 'ne' | 'sw' | 'se' };
  pointerX: number;
}): { zoom: number; offsetXPct: number; offsetYPct: number; guide: FramingGuide | null } {
  const { source, area, fixed } = input;
  const fitted = videoRect(source, area, { zoom: 1 });
  const snapped = snapZoom(
    Math.abs(input.pointerX - fixed.x) / fitted.width,
    coverZoom(source, area),
  );
  const width = fitted.width * snapped.zoom;
  const height = fitted.height * snapped.zoom;
  // The fixed corner is the rectangle's left or right, top or bottom.
  const left = fixed.corner.endsWith('w') ? fixed.x : fixed.x - width;
  const top = fixed.corner.startsWith('n') ? fixed.y : fixed.y - height;
  const dx = left - (area.x + (area.width - width) / 2);
  const dy = top - (area.y + (area.height - height) / 2);
  return {
    zoom: snapped.zoom,
    offsetXPct: clamp((dx / area.width) * 100, -100, 100),
    offsetYPct: clamp((dy / area.height) * 100, -100, 100),
    guide: snapped.guide,
  };
}

/** The phrases and tracks a loop's preview shows; null for the whole band. */
export interface LoopScope {
  phrases: Phrase[];
  shownTracks: number[];
  hiddenTracks: number;
}

export function loopScope(
  loop: Loop,
  phrases: readonly Phrase[],
  roles: readonly Role[],
  trackCount: number,
): LoopScope {
  const visible = new Set(roles.filter((r) => r.isVisible !== false).map((r) => r.id));
  const overlapping = phrases.filter(
    (p) => p.endTime > loop.startTime && p.startTime < loop.endTime,
  );
  const own = (loop.roleIds ?? []).filter((id) => visible.has(id));
  const fromPhrases = [...new Set(overlapping.map((p) => p.roleId))].filter((id) =>
    visible.has(id),
  );
  const roleIds = new Set(own.length > 0 ? own : fromPhrases);
  const shown = overlapping.filter((p) => roleIds.has(p.roleId));
  const shownTracks = [...new Set(shown.map((p) => p.trackId))].sort((a, b) => a - b);
  return { phrases: shown, shownTracks, hiddenTracks: trackCount - shownTracks.length };
}

export function loopScopeSummary(scope: LoopScope): string {
  if (scope.phrases.length === 0) return 'Bande vide : aucune réplique dans cette boucle.';
  const n = scope.shownTracks.length;
  const k = scope.hiddenTracks;
  const shown = `${n} ${n > 1 ? 'pistes affichées' : 'piste affichée'}`;
  const hidden = k > 0 ? `, ${k} ${k > 1 ? 'masquées' : 'masquée'}` : '';
  return `Bande compactée : ${shown}${hidden}.`;
}

/** The backdrop canvas: at most 256 px wide, in multiples of 8, the layout's aspect. */
export function backdropSize(layout: Size): Size {
  const width = Math.max(8, Math.floor(Math.min(layout.width, 256) / 8) * 8);
  const height = Math.max(8, 8 * Math.round((width * layout.height) / layout.width / 8));
  return { width, height };
}

/** What the appearance panel does with the export presets. */
export interface PresetActions {
  list: ExportPreset[];
  /** The look differs from the applied preset. */
  modified: boolean;
  apply(id: string): void;
  update(id: string): void;
  saveAs(name: string): void;
  /** Opens the preferences on the export presets. */
  manage(): void;
}
