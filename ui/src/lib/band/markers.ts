/*
 * Markers on the band: plans (bookmarks) and loops. One layout of their lines and labels in CSS
 * pixels serves the guide pass (under the phrases), the label pass (over the badges) and the
 * pointer's hit areas. Label widths come from the character count, so no text is measured.
 */
import { formatProjectTimecode } from '$lib/document/timecode';
import { markerCode, markerLabel, planNumbers } from '$lib/editor/markers';
import type { BandMarkerStyle, MarkerElementStyle } from '$lib/settings/export-settings';
import { hexToRgba } from './colors';
import { CHROME_FONT_FAMILY, type BandContext, type BandFrame } from './frame';
import { lineX, roundedRectPath } from './strokes';

export const SELECTED_MARKER_COLOR = '#8e51ff';
/** "auto" marker colours, which are also the chips' text colours. */
const AUTO_COLOR = { light: '#191919', dark: '#e8e5dd' };
const CHIP_FILL = { light: 'rgba(255,255,255,0.94)', dark: 'rgba(22,20,31,0.96)' };
/** Loop lanes and label lines are this far apart, times the chrome scale. */
const LANE_STEP = 24;

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** One vertical marker line; `inward` is the side of its double line and ticks (+1 right). */
interface EdgeLine {
  x: number;
  top: number;
  width: number;
  color: string;
  double: boolean;
  inward: 1 | -1;
}

interface Label {
  box: Box;
  lines: { text: string; font: string; x: number; y: number; align: CanvasTextAlign }[];
  /** A chip's frame colour; absent for the bare text of the "pro" mode. */
  chip?: { stroke: string; tab: string };
  color: string;
}

export interface PlanMark {
  id: string;
  line: EdgeLine;
  label: Label | null;
}

export interface LoopMark {
  id: string;
  edges: { side: 'start' | 'end'; line: EdgeLine }[];
  label: Label | null;
  /** "pro" mode: the crosses at the label line on each edge, and the grab square. */
  crossY?: number;
  grip?: Box;
}

export interface MarkerLayout {
  plans: PlanMark[];
  loops: LoopMark[];
  mode: BandMarkerStyle['mode'];
  scale: number;
  bottom: number;
}

export type MarkerHit =
  | { kind: 'loop'; id: string }
  | { kind: 'loop-start'; id: string }
  | { kind: 'loop-end'; id: string }
  | { kind: 'bookmark'; id: string };

/** The style colour, "auto" resolved against the band background. */
export function markerColor(style: Pick<MarkerElementStyle, 'color'>, light: boolean): string {
  if (style.color !== 'auto') return style.color;
  return light ? AUTO_COLOR.light : AUTO_COLOR.dark;
}

/** Width of a chip for a label: from its length, at most 190, and within the room left. */
export function chipWidth(text: string, scale: number, room: number): number {
  const chars = Array.from(text).length;
  return Math.min(Math.max(30, 6.6 * chars + 18) * scale, 190 * scale, Math.max(0, room));
}

/** How far a line and its double reach to the side, before the chrome scale. */
const lineExtent = (style: MarkerElementStyle) =>
  Math.max(6, style.width / 2 + (style.line === 'double' ? style.width + 2 : 0));

function chipLabel(
  frame: BandFrame,
  text: string,
  box: Box,
  stroke: string,
  tab: string,
): Label | null {
  if (!text || box.w <= 0) return null;
  const s = frame.chromeScale;
  const ink = frame.bgIsLight ? AUTO_COLOR.light : AUTO_COLOR.dark;
  const font = `500 ${11 * s}px ${CHROME_FONT_FAMILY}`;
  const line = { text, font, x: box.x + 8 * s, y: box.y + box.h / 2, align: 'left' as const };
  return { box, lines: [line], chip: { stroke, tab }, color: ink };
}

function planMarks(frame: BandFrame): PlanMark[] {
  if (!frame.showBookmarks) return [];
  const { viewport, chromeScale: s } = frame;
  const markers = frame.bandMarkerStyle;
  const style = markers.shots;
  const header = markers.placement === 'header';
  const top = header ? frame.bookmarkBandTop : frame.tracksTop;
  const base = markerColor(style, frame.bgIsLight);
  const numbers = planNumbers(frame.bookmarks);
  const timed = frame.bookmarks
    .map((bookmark) => ({
      bookmark,
      time: frame.bookmarkDrag?.id === bookmark.id ? frame.bookmarkDrag.time : bookmark.timecode,
    }))
    .sort((a, b) => a.time - b.time);
  const extent = lineExtent(style);
  const marks: PlanMark[] = [];
  timed.forEach(({ bookmark, time }, i) => {
    const x = viewport.toScreenX(time);
    const next = timed[i + 1];
    const gap = next ? viewport.toScreenX(next.time) - x : Infinity;
    const selected = frame.selectedBookmarkIds?.has(bookmark.id) ?? false;
    const hovered = frame.hoveredBookmarkId === bookmark.id;
    const dragged = frame.bookmarkDrag?.id === bookmark.id;
    const alpha = (hovered ? 1 : style.opacity) * (dragged ? 0.85 : 1);
    const color = selected ? SELECTED_MARKER_COLOR : hexToRgba(base, alpha);
    const code = markerCode('P', numbers.get(bookmark.id) ?? 0);
    const timecode = formatProjectTimecode(time, frame.tcOffsetSec, frame.fps);
    const text = markerLabel(code, bookmark.label, timecode, style);
    const label =
      markers.mode === 'velmiran'
        ? chipLabel(
            frame,
            text,
            {
              x: x + 6 * s,
              y: header ? top + 2 * s : frame.tracksTop + frame.phraseTopPadding,
              w: chipWidth(text, s, gap - (extent - 6) * s - 12 * s),
              h: 20 * s,
            },
            selected ? SELECTED_MARKER_COLOR : hexToRgba(base, hovered ? 0.9 : 0.3),
            selected ? SELECTED_MARKER_COLOR : base,
          )
        : proPlanLabel(frame, text, x, top, Math.min(190 * s, gap - 10 * s - extent * s), color);
    const labelWidth = label ? label.box.x + label.box.w - x : 0;
    if (x < -labelWidth - extent * s || x > frame.width + extent * s) return;
    const line = { x, top, width: style.width * s, color, double: style.line === 'double' };
    marks.push({ id: bookmark.id, line: { ...line, inward: -1 }, label });
  });
  return marks;
}

function proPlanLabel(
  frame: BandFrame,
  text: string,
  x: number,
  top: number,
  width: number,
  color: string,
): Label | null {
  if (!text || width <= 0) return null;
  const s = frame.chromeScale;
  const font = `${10 * s}px ${CHROME_FONT_FAMILY}`;
  const box = { x: x + 10 * s, y: top + 7 * s, w: width, h: 14 * s };
  return { box, lines: [{ text, font, x: box.x, y: box.y + 7 * s, align: 'left' }], color };
}

function loopMarks(frame: BandFrame): LoopMark[] {
  if (!frame.showLoops) return [];
  const { viewport, chromeScale: s } = frame;
  const markers = frame.bandMarkerStyle;
  const style = markers.loops;
  const header = markers.placement === 'header';
  const pps = viewport.pixelsPerSecond;
  const margin = Math.max(1, (140 * s) / pps);
  const visStart = viewport.scrollOffset / pps - margin;
  const visEnd = (viewport.scrollOffset + frame.width) / pps + margin;
  const base = markerColor(style, frame.bgIsLight);
  const width = style.width * s;
  const marks: LoopMark[] = [];
  for (const loop of frame.loops) {
    const drag = frame.loopDrag?.id === loop.id ? frame.loopDrag : null;
    const start = drag?.startTime ?? loop.startTime;
    const end = drag?.endTime ?? loop.endTime;
    if (end < visStart || start > visEnd) continue;
    const lane = frame.loopLaneMap.get(loop.id) ?? 0;
    const top = header ? frame.loopBandTop + 2 * s + lane * LANE_STEP * s : frame.tracksTop;
    const selected = frame.selectedLoopIds?.has(loop.id) ?? false;
    const emphasised =
      selected || frame.activeLoopId === loop.id || frame.hoveredLoopId === loop.id;
    const color = selected
      ? SELECTED_MARKER_COLOR
      : hexToRgba(base, emphasised ? 1 : style.opacity);
    const x0 = viewport.toScreenX(start);
    const x1 = viewport.toScreenX(end);
    const double = style.line === 'double' && x1 - x0 >= 2 * (width + 2 * s);
    const edge = (x: number, inward: 1 | -1) => ({ x, top, width, color, double, inward });
    const mark: LoopMark = {
      id: loop.id,
      edges: [
        { side: 'start', line: edge(x0, 1) },
        { side: 'end', line: edge(x1, -1) },
      ],
      label: null,
    };
    const code = markerCode('B', loop.autoNumber);
    const timecode = formatProjectTimecode(start, frame.tcOffsetSec, frame.fps);
    if (markers.mode === 'velmiran') {
      const y = header
        ? Math.min(frame.height - 10 * s, top + 10 * s)
        : frame.tracksTop + frame.phraseTopPadding + 10 * s + lane * LANE_STEP * s;
      const text = markerLabel(code, loop.label, timecode, style);
      const box = {
        x: x0 + 6 * s,
        y: y - 10 * s,
        w: chipWidth(text, s, x1 - x0 - 12 * s),
        h: 20 * s,
      };
      const stroke = selected ? SELECTED_MARKER_COLOR : hexToRgba(base, emphasised ? 0.9 : 0.3);
      mark.label = chipLabel(frame, text, box, stroke, selected ? SELECTED_MARKER_COLOR : base);
    } else {
      const y = header
        ? Math.min(frame.height - 10 * s, top + 10 * s)
        : Math.min(
            (frame.tracksTop + frame.height) / 2 + lane * LANE_STEP * s,
            frame.height - 12 * s,
          );
      const title = markerLabel(code, loop.label, '', { ...style, showTimecode: false });
      const tc = style.showTimecode ? timecode : '';
      mark.crossY = y;
      mark.grip = { x: x0 - 12 * s, y: y - 12 * s, w: 24 * s, h: 24 * s };
      mark.label = proLoopLabel(frame, x0, y, title, tc, color);
    }
    marks.push(mark);
  }
  return marks;
}

/** The two text lines beside the start edge: right of it near time 0, else left of it. */
function proLoopLabel(
  frame: BandFrame,
  x0: number,
  y: number,
  title: string,
  timecode: string,
  color: string,
): Label | null {
  if (!title && !timecode) return null;
  const s = frame.chromeScale;
  const fromZero = x0 - frame.viewport.toScreenX(0);
  const right = fromZero < (112 + 14) * s;
  const w = Math.min(
    112 * s,
    Math.max(6.6 * Array.from(title).length, 5.4 * timecode.length) * s + 2 * s,
  );
  const box = { x: right ? x0 + 14 * s : x0 - 14 * s - w, y: y - 15 * s, w, h: 26 * s };
  const x = right ? x0 + 14 * s : x0 - 14 * s;
  const align: CanvasTextAlign = right ? 'left' : 'right';
  const lines = [
    { text: title, font: `${11 * s}px ${CHROME_FONT_FAMILY}`, x, y: y - 6 * s, align },
    { text: timecode, font: `${9 * s}px ${CHROME_FONT_FAMILY}`, x, y: y + 7 * s, align },
  ].filter((line) => line.text.length > 0);
  return { box, lines, color };
}

/** The markers in view, laid out for painting and for the pointer. */
export function markerLayout(frame: BandFrame): MarkerLayout {
  return {
    plans: planMarks(frame),
    loops: loopMarks(frame),
    mode: frame.bandMarkerStyle.mode,
    scale: frame.chromeScale,
    bottom: frame.height,
  };
}

function strokeLine(
  ctx: BandContext,
  frame: BandFrame,
  line: EdgeLine,
  bottom: number,
  inset: number,
) {
  const xs = [line.x];
  if (line.double) xs.push(line.x + line.inward * (line.width + 2 * frame.chromeScale));
  ctx.beginPath();
  for (const x of xs) {
    ctx.moveTo(lineX(frame, x), line.top + inset);
    ctx.lineTo(lineX(frame, x), bottom - inset);
  }
  ctx.strokeStyle = line.color;
  ctx.lineWidth = line.width;
  ctx.stroke();
}

/** Small ticks pointing into the loop at both ends of a "velmiran" edge line. */
function strokeTicks(ctx: BandContext, frame: BandFrame, line: EdgeLine, length: number) {
  const x = lineX(frame, line.x);
  const ends = [line.top + line.width / 2, frame.height - line.width / 2];
  ctx.beginPath();
  for (const y of ends) {
    ctx.moveTo(x, y);
    ctx.lineTo(x + line.inward * length, y);
  }
  ctx.stroke();
}

function strokeCross(ctx: BandContext, x: number, y: number, half: number, color: string) {
  ctx.beginPath();
  ctx.moveTo(x - half, y - half);
  ctx.lineTo(x + half, y + half);
  ctx.moveTo(x - half, y + half);
  ctx.lineTo(x + half, y - half);
  ctx.strokeStyle = color;
  ctx.stroke();
}

/**
 * Loops' edges to draw: an edge shared by two plain loops is drawn once; selected, active or
 * hovered loops draw theirs last, over the others.
 */
function loopEdgesToDraw(frame: BandFrame, loops: LoopMark[]) {
  const plain = (mark: LoopMark) =>
    !(
      frame.selectedLoopIds?.has(mark.id) ||
      frame.activeLoopId === mark.id ||
      frame.hoveredLoopId === mark.id
    );
  const ordered = [...loops.filter(plain), ...loops.filter((mark) => !plain(mark))];
  const drawn = new Set<number>();
  const edges: { mark: LoopMark; line: EdgeLine }[] = [];
  for (const mark of ordered) {
    for (const { line } of mark.edges) {
      const key = Math.round(line.x * 1000);
      if (plain(mark) && drawn.has(key)) continue;
      drawn.add(key);
      edges.push({ mark, line });
    }
  }
  return edges;
}

/** The guide pass: plan lines and loop edges, under the phrase texts. */
export function paintMarkerGuides(ctx: BandContext, frame: BandFrame, layout: MarkerLayout): void {
  const s = layout.scale;
  ctx.lineCap = 'butt';
  for (const plan of layout.plans) strokeLine(ctx, frame, plan.line, layout.bottom, 0);
  const velmiran = layout.mode === 'velmiran';
  for (const { mark, line } of loopEdgesToDraw(frame, layout.loops)) {
    if (velmiran) {
      const [start, end] = mark.edges.map((edge) => edge.line.x);
      ctx.lineCap = 'round';
      strokeLine(ctx, frame, line, layout.bottom, line.width / 2);
      strokeTicks(ctx, frame, line, Math.min(10 * s, Math.abs(end - start) / 3));
      ctx.lineCap = 'butt';
    } else {
      strokeLine(ctx, frame, line, layout.bottom, 0);
      if (mark.crossY !== undefined) {
        strokeCross(ctx, lineX(frame, line.x), mark.crossY, 10 * s, line.color);
      }
    }
  }
}

function paintLabel(ctx: BandContext, frame: BandFrame, label: Label): void {
  const s = frame.chromeScale;
  const { box } = label;
  ctx.save();
  if (label.chip) {
    roundedRectPath(ctx, box.x, box.y, box.w, box.h, 4 * s);
    ctx.fillStyle = frame.bgIsLight ? CHIP_FILL.light : CHIP_FILL.dark;
    ctx.fill();
    ctx.strokeStyle = label.chip.stroke;
    ctx.lineWidth = s;
    ctx.stroke();
    ctx.fillStyle = label.chip.tab;
    ctx.fillRect(box.x, box.y + box.h / 2 - 5 * s, 2 * s, 10 * s);
  }
  ctx.beginPath();
  ctx.rect(box.x, box.y, box.w, box.h);
  ctx.clip();
  ctx.fillStyle = label.color;
  ctx.textBaseline = label.chip ? 'middle' : 'alphabetic';
  for (const line of label.lines) {
    ctx.font = line.font;
    ctx.textAlign = line.align;
    ctx.fillText(line.text, line.x, line.y);
  }
  ctx.restore();
}

/** The label pass: plan and loop labels, over the role badges. */
export function paintMarkerLabels(ctx: BandContext, frame: BandFrame, layout: MarkerLayout): void {
  for (const mark of [...layout.plans, ...layout.loops]) {
    if (mark.label) paintLabel(ctx, frame, mark.label);
  }
}

const inside = (box: Box, x: number, y: number) =>
  x >= box.x && x <= box.x + box.w && y >= box.y && y <= box.y + box.h;

/** A strip 12 px (scaled) wide around a line, from its top to the bottom of the band. */
const strip = (line: EdgeLine, layout: MarkerLayout): Box => ({
  x: line.x - 6 * layout.scale,
  y: line.top,
  w: 12 * layout.scale,
  h: layout.bottom - line.top,
});

/** The marker under the pointer (CSS px of the drawing area): the first matching area wins. */
export function markerHitAt(layout: MarkerLayout, x: number, y: number): MarkerHit | null {
  for (const loop of layout.loops) {
    const boxes = [loop.label?.box, loop.grip].filter((box): box is Box => box !== undefined);
    if (boxes.some((box) => inside(box, x, y))) return { kind: 'loop', id: loop.id };
    for (const { side, line } of loop.edges) {
      if (inside(strip(line, layout), x, y)) {
        return { kind: side === 'start' ? 'loop-start' : 'loop-end', id: loop.id };
      }
    }
  }
  for (const plan of layout.plans) {
    const chip = plan.label?.chip ? plan.label.box : null;
    if ((chip && inside(chip, x, y)) || inside(strip(plan.line, layout), x, y)) {
      return { kind: 'bookmark', id: plan.id };
    }
  }
  return null;
}
