/*
 * Segment boundaries and pauses on a phrase's block: where they stand, and what a drag on one
 * asks of the store. Positions are CSS pixels from the block's left edge; the text, like the
 * painter draws it, spans the block less 4 px on each side.
 */
import type { Segment } from '$lib/document/types';
import { GAP_TOLERANCE } from '$lib/editor/time';

export const TEXT_INSET_PX = 4;
/** The first movement of an Alt drag this long (px) chooses which side of the pause opens. */
export const PAUSE_SIDE_PX = 2;
/** A pause edge this close (px) to the opposite edge closes onto it. */
export const PAUSE_SNAP_PX = 6;

export interface BlockSpan {
  startTime: number;
  endTime: number;
  /** The block's width in CSS px. */
  width: number;
}

function innerWidth(block: BlockSpan): number {
  return Math.max(1, block.width - 2 * TEXT_INSET_PX);
}

/** Pixels per second inside the block. */
export function blockScale(block: BlockSpan): number {
  return innerWidth(block) / Math.max(1e-9, block.endTime - block.startTime);
}

export function xOfTime(time: number, block: BlockSpan): number {
  return TEXT_INSET_PX + (time - block.startTime) * blockScale(block);
}

/** The time under `x`, kept within the phrase's span. */
export function timeOfX(x: number, block: BlockSpan): number {
  const share = Math.min(1, Math.max(0, (x - TEXT_INSET_PX) / innerWidth(block)));
  return block.startTime + share * (block.endTime - block.startTime);
}

export type SegmentJoint =
  | { kind: 'boundary'; index: number; x: number }
  | { kind: 'pause'; index: number; left: number; right: number };

/** The joints between consecutive segments: a boundary where they touch, else a pause. */
export function segmentJoints(segments: readonly Segment[], block: BlockSpan): SegmentJoint[] {
  const joints: SegmentJoint[] = [];
  for (let i = 0; i + 1 < segments.length; i++) {
    const [a, b] = [segments[i], segments[i + 1]];
    if (b.startTime - a.endTime > GAP_TOLERANCE) {
      joints.push({
        kind: 'pause',
        index: i,
        left: xOfTime(a.endTime, block),
        right: xOfTime(b.startTime, block),
      });
    } else joints.push({ kind: 'boundary', index: i, x: xOfTime(a.endTime, block) });
  }
  return joints;
}

/** What is grabbed: a boundary (Alt: opening a pause there), a pause's body or one edge. */
export type SegmentGrip =
  | { kind: 'boundary'; index: number; openPause: boolean }
  | { kind: 'pause-body'; index: number }
  | { kind: 'pause-edge'; index: number; side: 'left' | 'right' };

/** A store change: the boundary to a time, one pause edge to a time, or the pause moved by. */
export type SegmentChange =
  | { op: 'boundary'; time: number }
  | { op: 'edge'; side: 'left' | 'right'; time: number }
  | { op: 'gap'; delta: number };

/**
 * A drag on a joint of one phrase, from the segments as they were at the press. `move` gives the
 * change for the pointer at `x` (block px), or null while nothing is to change yet.
 */
export class SegmentDrag {
  #side: 'left' | 'right' | null = null;

  constructor(
    readonly grip: SegmentGrip,
    private readonly segments: readonly Segment[],
    private readonly block: BlockSpan,
    private readonly startX: number,
  ) {
    if (grip.kind === 'pause-edge') this.#side = grip.side;
  }

  move(x: number): SegmentChange | null {
    const { grip, segments, block } = this;
    const left = segments[grip.index];
    const right = segments[grip.index + 1];
    if (!left || !right) return null;
    if (grip.kind === 'boundary' && !grip.openPause)
      return { op: 'boundary', time: timeOfX(x, block) };
    if (grip.kind === 'pause-body') {
      return { op: 'gap', delta: (x - this.startX) / blockScale(block) };
    }
    if (this.#side === null) {
      if (Math.abs(x - this.startX) < PAUSE_SIDE_PX) return null;
      this.#side = x > this.startX ? 'right' : 'left';
    }
    // The edge that does not move: the other side of the pause as it was.
    const opposite = this.#side === 'left' ? right.startTime : left.endTime;
    const time = timeOfX(x, block);
    const close = Math.abs(xOfTime(time, block) - xOfTime(opposite, block)) <= PAUSE_SNAP_PX;
    return { op: 'edge', side: this.#side, time: close ? opposite : time };
  }
}

/** The split tool keeps this far (px) from an existing boundary or pause. */
export const SPLIT_CLEARANCE_PX = 5;

/**
 * The character boundary of the split tool nearest to `x` (block px): the prefix of the segment
 * under the pointer whose measured share of the text is nearest to the pointer's share of the
 * segment (the first on a tie), with its split time and its index in the phrase text. Null on a
 * segment of fewer than 2 characters or not longer than 0.1 s.
 */
export function nearestCharacterBoundary(
  segments: readonly Segment[],
  block: BlockSpan,
  x: number,
  measure: (text: string) => number,
): { time: number; index: number } | null {
  const time = timeOfX(x, block);
  let before = 0;
  for (const segment of segments) {
    const { text, startTime: start, endTime: end } = segment;
    if (start <= time && time < end) {
      if (text.length < 2 || end - start <= 0.1) return null;
      const fraction = (time - start) / (end - start);
      const whole = measure(text);
      let index = 1;
      let share = 1 / text.length;
      if (whole > 0) {
        let best = Infinity;
        for (let k = 1; k < text.length; k++) {
          const s = measure(text.slice(0, k)) / whole;
          if (Math.abs(s - fraction) < best) [index, share, best] = [k, s, Math.abs(s - fraction)];
        }
      } else {
        index = Math.min(text.length - 1, Math.max(1, Math.round(fraction * text.length)));
        share = index / text.length;
      }
      const split = Math.min(Math.max(start + share * (end - start), start + 0.05), end - 0.05);
      return { time: split, index: before + index };
    }
    before += text.length;
  }
  return null;
}

/** Whether `x` (block px) is within the clearance of a joint of the segments. */
export function nearJoint(segments: readonly Segment[], block: BlockSpan, x: number): boolean {
  return segmentJoints(segments, block).some((joint) =>
    joint.kind === 'boundary'
      ? Math.abs(joint.x - x) <= SPLIT_CLEARANCE_PX
      : x >= joint.left - SPLIT_CLEARANCE_PX && x <= joint.right + SPLIT_CLEARANCE_PX,
  );
}
