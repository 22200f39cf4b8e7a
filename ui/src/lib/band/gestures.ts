/*
 * The maths of the band's pointer gestures: snapping, phrase drags, automatic scrolling and the
 * marquee. Pure functions of the gesture's state and the pointer, in seconds and CSS pixels.
 */
import type { Phrase } from '$lib/document/types';
import type { CueDrag } from './frame';

/** The pointer must move this far (CSS px, either axis) before a press becomes a drag. */
export const DRAG_THRESHOLD_PX = 3;
/** Snapping reaches this far (CSS px). */
export const SNAP_THRESHOLD_PX = 10;
/** With Shift, a moved phrase this close to its start (CSS px) goes back to it. */
export const ORIGIN_RETURN_PX = 40;
export const MIN_PHRASE_SECONDS = 0.05;

export type SnapKind = 'playhead' | 'phrase' | 'bookmark' | 'origin';

export interface SnapSources {
  /** Snapping on (the preference, and Alt not held). */
  enabled: boolean;
  toCues: boolean;
  toBookmarks: boolean;
  toFrames: boolean;
  fps: number | null;
  pixelsPerSecond: number;
  playhead: number;
  phrases: readonly Pick<Phrase, 'id' | 'startTime' | 'endTime'>[];
  bookmarks: readonly number[];
  /** Phrases that do not attract (the dragged ones). */
  exclude?: ReadonlySet<string>;
}

export interface Snapped {
  time: number;
  kind: SnapKind | null;
}

/**
 * The nearest attracting time strictly within the threshold (playhead, phrase edges, plans, in
 * that order, a later one only when strictly nearer); else the nearest frame.
 */
export function snapTime(t: number, sources: SnapSources): Snapped {
  if (!sources.enabled) return { time: t, kind: null };
  const threshold = SNAP_THRESHOLD_PX / sources.pixelsPerSecond;
  let best: Snapped | null = null;
  let bestDistance = Infinity;
  const offer = (time: number, kind: SnapKind) => {
    const distance = Math.abs(time - t);
    if (distance < bestDistance) {
      best = { time, kind };
      bestDistance = distance;
    }
  };
  offer(sources.playhead, 'playhead');
  if (sources.toCues) {
    for (const p of sources.phrases) {
      if (sources.exclude?.has(p.id)) continue;
      offer(p.startTime, 'phrase');
      offer(p.endTime, 'phrase');
    }
  }
  if (sources.toBookmarks) for (const time of sources.bookmarks) offer(time, 'bookmark');
  if (best && bestDistance < threshold) return best;
  if (sources.toFrames && sources.fps && sources.fps > 0) {
    return { time: Math.round(t * sources.fps) / sources.fps, kind: null };
  }
  return { time: t, kind: null };
}

export type DragType = 'move' | 'resize-left' | 'resize-right';

export interface DraggedPhrase {
  id: string;
  startTime: number;
  endTime: number;
  trackId: number;
  roleId: string;
}

/** A phrase gesture from its press. */
export interface PhraseDrag {
  type: DragType;
  /** The phrase under the pointer, then the others of the multi-selection. */
  lead: DraggedPhrase;
  others: DraggedPhrase[];
  startX: number;
  startScroll: number;
  verticalAllowed: boolean;
  totalDuration: number;
}

export interface DragPointer {
  x: number;
  scroll: number;
  /** The track under the pointer, or null outside the tracks. */
  trackId: number | null;
  shift: boolean;
  alt: boolean;
}

export interface DragResult {
  positions: Map<string, { startTime: number; endTime: number; trackId: number }>;
  snap: Snapped;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** Where every dragged phrase stands for this pointer. */
export function evaluateDrag(
  drag: PhraseDrag,
  pointer: DragPointer,
  sources: SnapSources,
): DragResult {
  const pps = sources.pixelsPerSecond;
  const delta = (pointer.x - drag.startX + (pointer.scroll - drag.startScroll)) / pps;
  const snapping = { ...sources, enabled: sources.enabled && !pointer.alt };
  const { lead, totalDuration } = drag;
  const positions: DragResult['positions'] = new Map();
  let snap: Snapped = { time: 0, kind: null };
  if (drag.type === 'move') {
    const length = lead.endTime - lead.startTime;
    const candidate = lead.startTime + delta;
    if (pointer.shift && Math.abs(candidate - lead.startTime) * pps <= ORIGIN_RETURN_PX) {
      snap = { time: lead.startTime, kind: 'origin' };
    } else snap = snapTime(candidate, snapping);
    const start = clamp(snap.time, 0, Math.max(0, totalDuration - length));
    const moved = start - lead.startTime;
    const track = drag.verticalAllowed && pointer.trackId !== null ? pointer.trackId : lead.trackId;
    const trackDelta = track - lead.trackId;
    positions.set(lead.id, { startTime: start, endTime: start + length, trackId: track });
    for (const other of drag.others) {
      const otherLength = other.endTime - other.startTime;
      const otherStart = clamp(
        other.startTime + moved,
        0,
        Math.max(0, totalDuration - otherLength),
      );
      positions.set(other.id, {
        startTime: otherStart,
        endTime: otherStart + otherLength,
        trackId: drag.verticalAllowed ? other.trackId + trackDelta : other.trackId,
      });
    }
  } else if (drag.type === 'resize-left') {
    snap = snapTime(lead.startTime + delta, snapping);
    const start = clamp(snap.time, 0, lead.endTime - MIN_PHRASE_SECONDS);
    positions.set(lead.id, { startTime: start, endTime: lead.endTime, trackId: lead.trackId });
  } else {
    snap = snapTime(lead.endTime + delta, snapping);
    const end = clamp(snap.time, lead.startTime + MIN_PHRASE_SECONDS, totalDuration);
    positions.set(lead.id, { startTime: lead.startTime, endTime: end, trackId: lead.trackId });
  }
  return { positions, snap };
}

/** The painter's view of a drag in progress. */
export function dragState(
  result: DragResult,
  roleOfTrack: (trackId: number, roleId: string) => string,
  roles: ReadonlyMap<string, string>,
): Map<string, CueDrag> {
  const state = new Map<string, CueDrag>();
  for (const [id, p] of result.positions) {
    const roleId = roleOfTrack(p.trackId, roles.get(id) ?? '');
    state.set(id, { visualStart: p.startTime, visualEnd: p.endTime, trackId: p.trackId, roleId });
  }
  return state;
}

/** The edge zone of automatic scrolling (CSS px). */
export const AUTO_SCROLL_ZONE = 96;

/**
 * Scroll speed (CSS px/s, negative to the left) for a pointer at `x` in a band `width` wide:
 * 90 to 2,400 px/s across the edge zone, faster beyond the edge, at most 4,500.
 */
export function autoScrollSpeed(x: number, width: number): number {
  const fromLeft = x;
  const fromRight = width - x;
  const distance = Math.min(fromLeft, fromRight);
  if (distance >= AUTO_SCROLL_ZONE) return 0;
  const ratio = Math.min(1.75, (AUTO_SCROLL_ZONE - distance) / AUTO_SCROLL_ZONE);
  const speed = Math.min(90 + (2400 - 90) * ratio * ratio, 4500);
  return fromLeft < fromRight ? -speed : speed;
}

export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/**
 * The phrases whose box meets the marquee: time overlap with one pixel of tolerance, and
 * vertical overlap with the phrase box (band coordinates: seconds across, CSS px down).
 */
export function marqueePhrases(
  phrases: readonly Phrase[],
  rect: { start: number; end: number; top: number; bottom: number },
  pixelsPerSecond: number,
  phraseTop: (phrase: Phrase) => number | null,
  phraseHeight: number,
): string[] {
  const tolerance = 1 / pixelsPerSecond;
  return phrases
    .filter((p) => {
      const top = phraseTop(p);
      if (top === null) return false;
      const inTime = p.startTime < rect.end + tolerance && p.endTime > rect.start - tolerance;
      return inTime && top < rect.bottom && top + phraseHeight > rect.top;
    })
    .map((p) => p.id);
}
