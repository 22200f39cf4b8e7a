/** Where a tile sits on screen, in CSS pixels. */
export interface TileBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type ArrowKey = 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown';

export function isArrowKey(key: string): key is ArrowKey {
  return key === 'ArrowLeft' || key === 'ArrowRight' || key === 'ArrowUp' || key === 'ArrowDown';
}

const centre = (box: TileBox) => box.left + box.width / 2;

/** Tiles whose top is this close count as one row (sub-pixel layout). */
const ROW_TOLERANCE = 2;

/** The next row's tiles, above (-1) or below (+1) the tile at `from`. */
function nextRow(boxes: readonly TileBox[], from: number, direction: -1 | 1): number[] {
  const top = boxes[from].top;
  const tops = boxes
    .map((box) => box.top)
    .filter((other) => direction * (other - top) > ROW_TOLERANCE)
    .sort((a, b) => direction * (a - b));
  if (tops.length === 0) return [];
  const rowTop = tops[0];
  return boxes.flatMap((box, at) => (Math.abs(box.top - rowTop) <= ROW_TOLERANCE ? [at] : []));
}

/**
 * The index the focus moves to. A list moves by one row; a grid moves left and right by one and
 * up and down to the tile of the next row whose centre is closest horizontally. The focus stays
 * put at the edges.
 */
export function moveFocus(
  boxes: readonly TileBox[],
  from: number,
  key: ArrowKey,
  layout: 'grid' | 'list',
): number {
  const last = boxes.length - 1;
  if (last < 0) return -1;
  if (from < 0 || from > last) return 0;
  const back = layout === 'list' ? 'ArrowUp' : 'ArrowLeft';
  const forward = layout === 'list' ? 'ArrowDown' : 'ArrowRight';
  if (key === back) return Math.max(0, from - 1);
  if (key === forward) return Math.min(last, from + 1);
  if (layout === 'list') return from;
  const row = nextRow(boxes, from, key === 'ArrowUp' ? -1 : 1);
  if (row.length === 0) return from;
  const x = centre(boxes[from]);
  return row.reduce((best, at) =>
    Math.abs(centre(boxes[at]) - x) < Math.abs(centre(boxes[best]) - x) ? at : best,
  );
}
