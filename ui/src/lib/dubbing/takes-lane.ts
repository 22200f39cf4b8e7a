/*
 * The takes lane under the dubbing strip: the retained takes laid out in rows by when they
 * sound, what a press on the lane grips, and what a drag changes.
 */
import type { DubbingSection, DubbingTake, ZezeraProject } from '$lib/document/types';
import { audibleSpan, clampedTrims, dubbingOf } from './takes';

export const LANE_ROW_PX = 36;
export const LANE_ROW_GAP_PX = 2;
export const LANE_MIN_PX = 40;
/** A press this close to a take's audible edge trims it. */
export const LANE_EDGE_PX = 6;
/** A release within this distance of the press is a click. */
export const LANE_CLICK_PX = 3;
/** Rows may touch: a take starting this little before the last one ends still follows it. */
const ROW_TOLERANCE = 0.001;

export interface LaneTake {
  take: DubbingTake;
  /** Audible span on the timeline, in seconds. */
  start: number;
  end: number;
  row: number;
}

export type LaneGrip = 'move' | 'trim-start' | 'trim-end';

/**
 * The retained takes of the role's phrases and those of phrases that no longer exist, the order
 * they sound in.
 */
export function laneTakes(project: ZezeraProject, roleId: string | null): DubbingTake[] {
  const section = dubbingOf(project);
  const phrases = new Map(project.phrases.map((phrase) => [phrase.id, phrase]));
  const byId = new Map(section.takes.map((take) => [take.id, take]));
  return Object.entries(section.selectedTakeByPhrase)
    .filter(([phraseId]) => {
      const phrase = phrases.get(phraseId);
      return !phrase || phrase.roleId === roleId;
    })
    .map(([, takeId]) => byId.get(takeId))
    .filter((take): take is DubbingTake => take !== undefined);
}

/** Each take in the first row whose last take has ended by its start, else in a new row. */
export function laneLayout(takes: readonly DubbingTake[]): { items: LaneTake[]; rows: number } {
  const spans = takes
    .map((take) => {
      const [start, end] = audibleSpan(take);
      return { take, start, end, row: 0 };
    })
    .sort((a, b) => a.start - b.start || a.take.id.localeCompare(b.take.id));
  const rowEnds: number[] = [];
  for (const item of spans) {
    const row = rowEnds.findIndex((end) => end <= item.start + ROW_TOLERANCE);
    item.row = row >= 0 ? row : rowEnds.length;
    rowEnds[item.row] = item.end;
  }
  return { items: spans, rows: rowEnds.length };
}

export function laneHeight(rows: number): number {
  return Math.max(LANE_MIN_PX, rows * LANE_ROW_PX + Math.max(0, rows - 1) * LANE_ROW_GAP_PX);
}

export const rowTop = (row: number) => row * (LANE_ROW_PX + LANE_ROW_GAP_PX);

/** The take under (x, y) and the part of it gripped; null on the empty lane. */
export function laneHit(
  items: readonly LaneTake[],
  x: number,
  y: number,
  toX: (time: number) => number,
): { item: LaneTake; grip: LaneGrip } | null {
  const row = items.filter((item) => y >= rowTop(item.row) && y < rowTop(item.row) + LANE_ROW_PX);
  // The nearer edge wins; where two takes touch, that of the take under the pointer.
  let best: { item: LaneTake; grip: LaneGrip; distance: number } | null = null;
  for (const item of row) {
    const [left, right] = [toX(item.start), toX(item.end)];
    const outside = x < left || x > right ? 0.5 : 0;
    for (const [edge, grip] of [
      [left, 'trim-start'],
      [right, 'trim-end'],
    ] as const) {
      const distance = Math.abs(x - edge) + outside;
      if (distance <= LANE_EDGE_PX + outside && (!best || distance < best.distance)) {
        best = { item, grip, distance };
      }
    }
  }
  if (best) return { item: best.item, grip: best.grip };
  const inside = row.find((item) => x >= toX(item.start) && x <= toX(item.end));
  return inside ? { item: inside, grip: 'move' } : null;
}

/** The take as a drag of `seconds` leaves it: moved by its offset, or trimmed at one edge. */
export function draggedTake(take: DubbingTake, grip: LaneGrip, seconds: number): DubbingTake {
  if (grip === 'move') return { ...take, offset: take.offset + seconds };
  const trimStart = take.trimStart ?? 0;
  const trimEnd = take.trimEnd ?? 0;
  const [start, end] =
    grip === 'trim-start' ? [trimStart + seconds, trimEnd] : [trimStart, trimEnd - seconds];
  return { ...take, ...clampedTrims(take, start, end) };
}

/** The section once the drag of `seconds` on one of its takes is let go. */
export function dragTake(
  section: DubbingSection,
  takeId: string,
  grip: LaneGrip,
  seconds: number,
): DubbingSection {
  return {
    ...section,
    takes: section.takes.map((take) =>
      take.id === takeId ? draggedTake(take, grip, seconds) : take,
    ),
  };
}
