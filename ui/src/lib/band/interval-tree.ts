/** An item with a time span in seconds. */
export interface Interval {
  startTime: number;
  endTime: number;
}

interface Node<T> {
  /** Items sorted by start; the node's own item is at `mid`. */
  item: T;
  /** Largest end time in this subtree. */
  maxEnd: number;
  left: Node<T> | null;
  right: Node<T> | null;
}

/**
 * A static interval tree, balanced from the items sorted by start (the middle item is the
 * root of each subtree). A query returns the items with start < range end and end > range
 * start; an item of zero length matches when its start lies inside the range. Results keep the
 * items' order by start (ties in list order).
 */
export class IntervalTree<T extends Interval> {
  readonly #root: Node<T> | null;
  readonly size: number;

  constructor(items: readonly T[]) {
    const order = items.map((item, index) => ({ item, index }));
    order.sort((a, b) => a.item.startTime - b.item.startTime || a.index - b.index);
    this.#root = build(
      order.map((entry) => entry.item),
      0,
      order.length,
    );
    this.size = items.length;
  }

  /** Items intersecting [start, end] seconds. */
  query(start: number, end: number): T[] {
    const found: T[] = [];
    visit(this.#root, start, end, found);
    return found;
  }
}

function build<T extends Interval>(sorted: T[], from: number, to: number): Node<T> | null {
  if (from >= to) return null;
  const mid = (from + to) >>> 1;
  const left = build(sorted, from, mid);
  const right = build(sorted, mid + 1, to);
  const item = sorted[mid];
  const maxEnd = Math.max(item.endTime, left?.maxEnd ?? -Infinity, right?.maxEnd ?? -Infinity);
  return { item, maxEnd, left, right };
}

/** The intersection rule of the band's culling. */
export function intersects(item: Interval, start: number, end: number): boolean {
  if (item.endTime === item.startTime) return item.startTime >= start && item.startTime <= end;
  return item.startTime < end && item.endTime > start;
}

function visit<T extends Interval>(node: Node<T> | null, start: number, end: number, out: T[]) {
  // A zero-length item at `start` has maxEnd = start, so subtrees are pruned only below it.
  if (!node || node.maxEnd < start) return;
  visit(node.left, start, end, out);
  if (node.item.startTime > end) return;
  if (intersects(node.item, start, end)) out.push(node.item);
  visit(node.right, start, end, out);
}
