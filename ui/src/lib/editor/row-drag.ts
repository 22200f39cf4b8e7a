/*
 * Reordering a vertical list by dragging one of its rows (the band's tracks, the roles and
 * categories of the Rôles panel): where the dragged row may go, which place it takes, how the
 * other rows slide to their future places, and the press followed until it drops or cancels.
 */
import { pointerSession } from './pointer-session';

/** Vertical movement (CSS px) before a press on a track row becomes a drag. */
export const REORDER_THRESHOLD_PX = 4;
/** A scrolling list scrolls when the pointer is this close to its top or bottom edge (px)… */
export const EDGE_SCROLL_ZONE_PX = 36;
/** …by at most this much a frame, in proportion to the depth into the zone. */
export const EDGE_SCROLL_MAX_PX = 14;
/** Share of the remaining distance a sliding row covers each frame. */
export const SLIDE_EASING = 0.35;
/** Closer than this (px), a sliding row is put in its place. */
const SLIDE_SNAP_PX = 0.5;

/** A row of the column: its top and height (CSS px, same origin for all rows). */
export interface RowSpan {
  top: number;
  height: number;
}

/** The dragged row's offset from its place, kept between the first row's top and the last's bottom. */
export function clampedDragOffset(rows: readonly RowSpan[], index: number, dy: number): number {
  const row = rows[index];
  if (!row || rows.length === 0) return 0;
  const first = rows[0].top;
  const last = rows[rows.length - 1];
  const lowest = last.top + last.height - row.height;
  return Math.min(Math.max(row.top + dy, first), lowest) - row.top;
}

/**
 * The place the dragged row takes: the number of other rows whose centre lies above the dragged
 * row's top (rows above it) or above its bottom (rows below it).
 */
export function reorderTarget(rows: readonly RowSpan[], index: number, offset: number): number {
  const dragged = rows[index];
  if (!dragged) return index;
  const top = dragged.top + offset;
  const bottom = top + dragged.height;
  let target = 0;
  rows.forEach((row, i) => {
    if (i === index) return;
    const centre = row.top + row.height / 2;
    if (centre < (i < index ? top : bottom)) target++;
  });
  return target;
}

/** Where each other row goes while the dragged row would land at `target` (px from its place). */
export function slideOffsets(rows: readonly RowSpan[], index: number, target: number): number[] {
  const height = rows[index]?.height ?? 0;
  return rows.map((_, i) => {
    if (i === index) return 0;
    if (index < target && i > index && i <= target) return -height;
    if (target < index && i >= target && i < index) return height;
    return 0;
  });
}

/** One frame of a sliding row towards its place; at once when motion is reduced. */
export function easeToward(current: number, target: number, reducedMotion: boolean): number {
  if (reducedMotion) return target;
  const next = current + (target - current) * SLIDE_EASING;
  return Math.abs(target - next) < SLIDE_SNAP_PX ? target : next;
}

/** The tracks' old ids in their new order once the row `from` moved to `to`. */
export function reorderedIds(count: number, from: number, to: number): number[] {
  const ids = Array.from({ length: count }, (_, i) => i);
  const [moved] = ids.splice(from, 1);
  ids.splice(to, 0, moved);
  return ids;
}

/** The top of the drop slot that marks the target (px, the rows' origin). */
export function slotTop(rows: readonly RowSpan[], index: number, target: number): number {
  const row = rows[target];
  if (!row) return rows[index]?.top ?? 0;
  return target <= index ? row.top : row.top + row.height - rows[index].height;
}

/** The list's scroll for one frame with the pointer at `y` (px) in a list spanning [top, bottom]. */
export function edgeScrollStep(y: number, top: number, bottom: number): number {
  const zone = EDGE_SCROLL_ZONE_PX;
  if (y < top + zone) return -EDGE_SCROLL_MAX_PX * Math.min(1, (top + zone - y) / zone);
  if (y > bottom - zone) return EDGE_SCROLL_MAX_PX * Math.min(1, (y - (bottom - zone)) / zone);
  return 0;
}

export interface RowDrag {
  /** The row pressed, its place in `spans`. */
  index: number;
  /** The rows as they stand at the press (px, one origin). */
  spans: readonly RowSpan[];
  /** The element that captured the press, and the press. */
  element: HTMLElement;
  event: PointerEvent;
  threshold?: number;
  /** The list that scrolls near its edges, shifting the rows by its scroll. */
  scroller?: HTMLElement;
  /**
   * The drag started or moved: the row's offset and its target place; `beyond` when the
   * pointer went past the list's ends by more than half a row (a drop there goes nowhere more).
   */
  move(offset: number, target: number, beyond: boolean): void;
  /** Released after a drag: the target place. */
  drop(target: number): void;
  /** Escape, a cancelled press, the window losing the focus, or a release without a drag. */
  end(dragged: boolean): void;
}

/** Follows a press on a row until it drops or ends. */
export function followRowDrag(drag: RowDrag): void {
  const startY = drag.event.clientY;
  const startScroll = drag.scroller?.scrollTop ?? 0;
  let lastY = startY;
  let started = false;
  let frame: number | null = null;
  let target = drag.index;
  drag.element.setPointerCapture(drag.event.pointerId);

  const update = () => {
    const scrolled = (drag.scroller?.scrollTop ?? 0) - startScroll;
    const wanted = lastY - startY + scrolled;
    const offset = clampedDragOffset(drag.spans, drag.index, wanted);
    target = reorderTarget(drag.spans, drag.index, offset);
    const height = drag.spans[drag.index]?.height ?? 0;
    drag.move(offset, target, Math.abs(wanted - offset) > height / 2);
  };
  const edgeScroll = () => {
    frame = null;
    const scroller = drag.scroller;
    if (!started || !scroller) return;
    const box = scroller.getBoundingClientRect();
    const step = edgeScrollStep(lastY, box.top, box.bottom);
    if (step === 0) return;
    scroller.scrollTop += step;
    update();
    frame = requestAnimationFrame(edgeScroll);
  };
  const move = (e: PointerEvent) => {
    lastY = e.clientY;
    if (!started && Math.abs(lastY - startY) < (drag.threshold ?? REORDER_THRESHOLD_PX)) return;
    started = true;
    update();
    frame ??= requestAnimationFrame(edgeScroll);
  };
  const finish = (dropped: boolean) => {
    release();
    window.removeEventListener('blur', cancel);
    if (frame !== null) cancelAnimationFrame(frame);
    if (dropped && started) drag.drop(target);
    drag.end(started);
  };
  const cancel = () => finish(false);
  const key = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || !started) return;
    e.preventDefault();
    e.stopPropagation();
    cancel();
  };
  const release = pointerSession(drag.element, { move, up: () => finish(true), cancel, key });
  window.addEventListener('blur', cancel);
}
