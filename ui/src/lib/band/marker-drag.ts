/*
 * Dragging a marker on the band: a loop moved by its body or resized by an edge, a plan moved.
 * Pure: the times a drag gives for the pointer's movement, snapped and kept in bounds.
 */
import { MIN_PHRASE_SECONDS } from './gestures';
import type { MarkerHit } from './markers';

/** What was pressed and where it stood (a plan's time is both its start and its end). */
export interface MarkerDragOrigin {
  hit: MarkerHit;
  start: number;
  end: number;
}

const clamp = (value: number, low: number, high: number) =>
  Math.min(Math.max(value, low), Math.max(low, high));

/**
 * The marker's start and end once the pointer moved by `delta` seconds; `snap` gives the time
 * a dragged edge is drawn to (identity without snapping).
 */
export function markerDragTimes(
  origin: MarkerDragOrigin,
  delta: number,
  totalDuration: number,
  snap: (time: number) => number,
): { start: number; end: number } {
  const { start, end } = origin;
  switch (origin.hit.kind) {
    case 'bookmark': {
      const time = clamp(snap(start + delta), 0, totalDuration);
      return { start: time, end: time };
    }
    case 'loop-start':
      return { start: clamp(snap(start + delta), 0, end - MIN_PHRASE_SECONDS), end };
    case 'loop-end':
      return { start, end: clamp(snap(end + delta), start + MIN_PHRASE_SECONDS, totalDuration) };
    case 'loop': {
      const length = end - start;
      const moved = clamp(snap(start + delta), 0, totalDuration - length);
      return { start: moved, end: moved + length };
    }
  }
}

/** The cursor over a marker's area: edges resize, bodies and plans are grabbed. */
export function markerCursor(hit: MarkerHit | null): 'ew-resize' | 'grab' | null {
  if (!hit) return null;
  return hit.kind === 'loop-start' || hit.kind === 'loop-end' ? 'ew-resize' : 'grab';
}
