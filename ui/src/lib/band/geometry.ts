/*
 * The band's coordinate system: seconds ↔ CSS pixels, zoom, scroll, the playhead line and the
 * vertical stack of rows. Pure functions; times are seconds, lengths CSS pixels.
 */

import { PIXELS_PER_SECOND_AT_ZOOM_1 as BASE_PIXELS_PER_SECOND } from '$lib/document/defaults';
import { clamp } from '$lib/document/records';

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 5;
export const ZOOM_STEP = 1.01;

/** The zoom a request stands for, or null when it is to be ignored (non-finite or ≤ 0). */
export function clampZoom(zoom: number): number | null {
  if (!Number.isFinite(zoom) || zoom <= 0) return null;
  return clamp(zoom, ZOOM_MIN, ZOOM_MAX);
}

/** The timeline's stored pair for a zoom: `pixelsPerSecond` is always zoom × 200. */
export function zoomFields(zoom: number): { zoom: number; pixelsPerSecond: number } | null {
  const clamped = clampZoom(zoom);
  return clamped === null
    ? null
    : { zoom: clamped, pixelsPerSecond: clamped * BASE_PIXELS_PER_SECOND };
}

export const zoomedIn = (zoom: number, steps = 1): number => zoom * ZOOM_STEP ** steps;
export const zoomedOut = (zoom: number, steps = 1): number => zoom / ZOOM_STEP ** steps;

/**
 * Steps of one click on a zoom button or one press of a zoom key: a single 1 % step cannot be
 * seen, so a click moves by ten (about 10 %); the wheel keeps its fine steps.
 */
export const ZOOM_CLICK_STEPS = 10;

/** The zoom that shows the whole duration in the viewport, or null when it cannot. */
export function fitZoom(
  viewportWidth: number,
  totalDuration: number,
  resolutionScale: number,
): number | null {
  if (!(viewportWidth > 0) || !(totalDuration > 0) || !(resolutionScale > 0)) return null;
  return viewportWidth / totalDuration / resolutionScale / BASE_PIXELS_PER_SECOND;
}

export interface ResolutionInput {
  adapt: boolean;
  fineTune: number;
  windowWidth: number;
  windowHeight: number;
}

/** Scale of the editor band for large windows: never below 1 before the fine-tune. */
export function resolutionScale({
  adapt,
  fineTune,
  windowWidth,
  windowHeight,
}: ResolutionInput): number {
  if (!adapt) return 1;
  const fit = Math.min(windowWidth / 1920, windowHeight / 1080);
  return clamp(Number.isFinite(fit) ? fit : 1, 1, 2.5) * fineTune;
}

/** Milliseconds after the last resize event before the window size is read again. */
export const RESIZE_SETTLE_MS = 150;

/** Zoom steps of one wheel event over the band (Ctrl or Cmd held). */
export function wheelZoomSteps(
  event: { deltaY: number; deltaMode: number },
  invert: boolean,
): number {
  const pixelMode = event.deltaMode === 0;
  const steps = pixelMode ? -event.deltaY * 0.4 : -Math.sign(event.deltaY) * 3;
  return invert ? -steps : steps;
}

/** The scroll offset that keeps the time under `anchorX` fixed across a scale change. */
export function scrollKeepingAnchor(
  anchorX: number,
  oldScroll: number,
  oldPps: number,
  newPps: number,
): number {
  return ((anchorX + oldScroll) / oldPps) * newPps - anchorX;
}

export const SHARED_SCALE_MIN = 10;
export const SHARED_SCALE_MAX = 4000;

/** One wheel zoom of a shared viewport: new scale and scroll, the time under the pointer kept. */
export function sharedViewportZoom(
  view: { pixelsPerSecond: number; scrollOffset: number },
  deltaY: number,
  pointerX: number,
  invert: boolean,
): { pixelsPerSecond: number; scrollOffset: number } {
  const factor = Math.exp((invert ? deltaY : -deltaY) * 0.002);
  const pixelsPerSecond = clamp(view.pixelsPerSecond * factor, SHARED_SCALE_MIN, SHARED_SCALE_MAX);
  const scroll = scrollKeepingAnchor(
    pointerX,
    view.scrollOffset,
    view.pixelsPerSecond,
    pixelsPerSecond,
  );
  return { pixelsPerSecond, scrollOffset: Math.max(0, scroll) };
}

/** X of the playhead line in the drawing area; the percentage counts the name column too. */
export function playheadAnchorX(
  viewportWidth: number,
  sidebarWidth: number,
  positionPercent: number,
): number {
  return Math.max(0, ((viewportWidth + sidebarWidth) * positionPercent) / 100 - sidebarWidth);
}

/** Band scroll in pixels of one plain wheel event (the caller ignores it while playing). */
export function wheelScrollDelta(event: {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
  shiftKey: boolean;
}): number {
  const delta = event.shiftKey
    ? event.deltaY !== 0
      ? event.deltaY
      : event.deltaX
    : Math.abs(event.deltaX) > Math.abs(event.deltaY)
      ? event.deltaX
      : event.deltaY;
  return event.deltaMode === 1 ? delta * 16 : delta;
}

/** Seconds either side of the viewport within which phrases get interactive blocks. */
export const CULL_MARGIN_SECONDS = 4;

/** The whole-second window of phrases laid out as interactive blocks. */
export function cullingWindow(
  scrollOffset: number,
  pixelsPerSecond: number,
  width: number,
): { start: number; end: number } {
  return {
    start: Math.floor(scrollOffset / pixelsPerSecond - CULL_MARGIN_SECONDS),
    end: Math.ceil((scrollOffset + width) / pixelsPerSecond + CULL_MARGIN_SECONDS),
  };
}

/**
 * One band view's horizontal state. `scrollOffset` may be negative while a playhead anchor is
 * installed (the playhead lock), so that time 0 can sit under the playhead line.
 */
export class BandViewport {
  scrollOffset = 0;
  pixelsPerSecond: number;
  vpWidth = 0;
  vpHeight = 0;
  totalDuration: number;
  visStart = 0;
  visEnd = 0;
  /** Set when the visible range was replaced; cleared by the painter once used. */
  visibilityChanged = false;
  #anchor: number | null = null;

  constructor(pixelsPerSecond: number, totalDuration: number) {
    this.pixelsPerSecond = pixelsPerSecond;
    this.totalDuration = totalDuration;
  }

  get anchor(): number | null {
    return this.#anchor;
  }

  /** Installs (or with null removes) the playhead anchor, clamped to the drawing area. */
  setAnchor(anchorX: number | null): void {
    this.#anchor = anchorX === null ? null : clamp(anchorX, 0, Math.max(0, this.vpWidth));
    this.scrollTo(this.scrollOffset);
  }

  toScreenX(t: number): number {
    return t * this.pixelsPerSecond - this.scrollOffset;
  }

  fromScreenX(x: number): number {
    return (x + this.scrollOffset) / this.pixelsPerSecond;
  }

  /** The allowed scroll range for the current content, viewport and anchor. */
  scrollRange(): { min: number; max: number } {
    const content = this.totalDuration * this.pixelsPerSecond;
    if (this.#anchor === null) return { min: 0, max: Math.max(0, content - this.vpWidth) };
    return { min: -this.#anchor, max: Math.max(-this.#anchor, content - this.#anchor) };
  }

  clampScroll(offset: number): number {
    const { min, max } = this.scrollRange();
    return clamp(Number.isFinite(offset) ? offset : 0, min, max);
  }

  /** Moves to a clamped offset; answers whether the offset changed. */
  scrollTo(offset: number): boolean {
    const next = this.clampScroll(offset);
    const changed = next !== this.scrollOffset;
    this.scrollOffset = next;
    return changed;
  }

  /** Replaces the visible range when an end moved by more than one pixel's worth of time. */
  recomputeVisibility(marginSeconds = 0): boolean {
    const pps = this.pixelsPerSecond;
    const start = this.scrollOffset / pps - marginSeconds;
    const end = (this.scrollOffset + this.vpWidth) / pps + marginSeconds;
    const pixelTime = 1 / pps;
    if (Math.abs(start - this.visStart) <= pixelTime && Math.abs(end - this.visEnd) <= pixelTime) {
      return false;
    }
    this.visStart = start;
    this.visEnd = end;
    this.visibilityChanged = true;
    return true;
  }
}

/** The follow rule: the scroll offset that puts `t` under the anchor, or null for ≤ 0.5 px. */
export function followScroll(viewport: BandViewport, t: number, anchorX: number): number | null {
  const target = viewport.clampScroll(t * viewport.pixelsPerSecond - anchorX);
  return Math.abs(target - viewport.scrollOffset) > 0.5 ? target : null;
}
