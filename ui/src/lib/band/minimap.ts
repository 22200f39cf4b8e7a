/* The minimap scroller under the tracks: arrows, thumb and one bar per phrase (CSS pixels). */
import { DEFAULT_ACCENT } from './colors';
import type { BandContext } from './frame';
import { roundedRectPath } from './strokes';

export const MINIMAP_ARROW = 24;
/** Pixels scrolled by an arrow at once and again every `MINIMAP_REPEAT_MS` while held. */
export const MINIMAP_ARROW_STEP = 80;
export const MINIMAP_REPEAT_MS = 80;
const THUMB_MIN = 40;
const BAR_MIN_FRACTION = 0.0006;
const BAR_PADDING = 4;

export interface MinimapInput {
  vpWidth: number;
  contentWidth: number;
  scroll: number;
  maxScroll: number;
}

export interface Thumb {
  trackWidth: number;
  left: number;
  width: number;
}

const halfPixel = (value: number): number => Math.round(value * 2) / 2;

export function minimapThumb({ vpWidth, contentWidth, scroll, maxScroll }: MinimapInput): Thumb {
  const trackWidth = Math.max(0, vpWidth - 2 * MINIMAP_ARROW);
  const ratio = contentWidth > 0 ? vpWidth / contentWidth : 1;
  const width = Math.min(trackWidth, Math.max(THUMB_MIN, ratio * trackWidth));
  const left = maxScroll > 0 ? halfPixel((scroll / maxScroll) * (trackWidth - width)) : 0;
  return { trackWidth, left, width };
}

/** Scroll for a thumb dragged by `dx` pixels from where it was at `startScroll`. */
export function scrollForThumbDrag(
  thumb: Thumb,
  startScroll: number,
  dx: number,
  maxScroll: number,
) {
  const travel = thumb.trackWidth - thumb.width;
  if (travel <= 0) return startScroll;
  return Math.min(maxScroll, Math.max(0, startScroll + (dx / travel) * maxScroll));
}

/** Scroll for a click at `clickX` in the track (not the end of a drag). */
export function scrollForTrackClick(clickX: number, trackWidth: number, maxScroll: number): number {
  if (trackWidth <= 0) return 0;
  return Math.min(maxScroll, Math.max(0, (clickX / trackWidth) * maxScroll));
}

export interface BarInput {
  startTime: number;
  endTime: number;
  /** The phrase's track top and height, as fractions of the tracks' total height. */
  topFraction: number;
  heightFraction: number;
}

export interface Bar {
  x: number;
  y: number;
  w: number;
  h: number;
  radius: number;
}

/** A phrase's bar in the minimap track (x from the track's left, y from the scroller's top). */
export function minimapBar(
  bar: BarInput,
  totalDuration: number,
  trackWidth: number,
  height: number,
): Bar | null {
  if (!(totalDuration > 0) || trackWidth <= 0) return null;
  const inner = Math.max(0, height - 2 * BAR_PADDING);
  const x = (bar.startTime / totalDuration) * trackWidth;
  const fraction = Math.max(BAR_MIN_FRACTION, (bar.endTime - bar.startTime) / totalDuration);
  const w = fraction * trackWidth;
  const y = BAR_PADDING + bar.topFraction * inner;
  const h = bar.heightFraction * inner;
  return { x, y, w, h, radius: Math.min(1, w / 4, h / 4) };
}

/** X of the playhead mark in the minimap track. */
export function minimapPlayheadX(time: number, totalDuration: number, trackWidth: number): number {
  return totalDuration > 0 ? (time / totalDuration) * trackWidth : 0;
}

export interface MinimapPaint {
  phrases: readonly { startTime: number; endTime: number; roleId: string; trackId: number }[];
  roleColorHex: ReadonlyMap<string, string>;
  trackYOffsets: readonly (number | null)[];
  laneHeight: number;
  tracksHeight: number;
  totalDuration: number;
  /** CSS pixels of the track (between the arrows) and of the scroller. */
  trackWidth: number;
  height: number;
  dpr: number;
}

/** The minimap's bar layer: one rounded bar per phrase in its role colour. */
export function paintMinimap(ctx: BandContext, input: MinimapPaint): void {
  ctx.setTransform(input.dpr, 0, 0, input.dpr, 0, 0);
  ctx.clearRect(0, 0, input.trackWidth, input.height);
  if (input.tracksHeight <= 0) return;
  for (const phrase of input.phrases) {
    const offset = input.trackYOffsets[phrase.trackId];
    if (offset === null || offset === undefined) continue;
    const bar = minimapBar(
      {
        startTime: phrase.startTime,
        endTime: phrase.endTime,
        topFraction: offset / input.tracksHeight,
        heightFraction: input.laneHeight / input.tracksHeight,
      },
      input.totalDuration,
      input.trackWidth,
      input.height,
    );
    if (!bar) return;
    roundedRectPath(ctx, bar.x, bar.y, bar.w, bar.h, bar.radius);
    ctx.fillStyle = input.roleColorHex.get(phrase.roleId) ?? DEFAULT_ACCENT;
    ctx.fill();
  }
}
