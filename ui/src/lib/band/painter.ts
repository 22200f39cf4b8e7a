/*
 * The band's painters: the content layer and the playhead layer. Their output depends only on
 * the context and the frame passed in; they never touch the DOM.
 */
import type { Phrase } from '$lib/document/types';
import { retimePhrase } from '$lib/editor/segments';
import { badgeInk, chromeColors, DEFAULT_ACCENT, hexToRgba, type ChromeColors } from './colors';
import { CHROME_FONT_FAMILY, type BandContext, type BandFrame } from './frame';
import { lineX, roundedRectPath } from './strokes';
import { markerLayout, paintMarkerGuides, paintMarkerLabels } from './markers';
import { majorStep, majorTickTimes, rulerLabel, showsFrameTicks } from './ruler';
import { BITMAP_PAD } from './text-bitmaps';
import type { BandTypesetter, PhraseTextLayout } from './text-layout';

/** Longest text a single draw call may cover, in device pixels. */
const MAX_DRAW_WIDTH = 8192;
const BADGE_MAX_TEXT = 144;
/** The least room for a badge's text between time 0 and its phrase, else it starts at time 0. */
const BADGE_MIN_TEXT = 24;
const RANGE_SHADE = 'rgba(5, 5, 10, 0.28)';
const MARQUEE_FILL = 'rgba(124, 58, 237, 0.12)';
const MARQUEE_STROKE = 'rgba(124, 58, 237, 0.7)';
const FOCUS_DIM = 0.45;
/** Where a phrase's box sits in its text bitmap (CSS px). */
const BITMAP_ORIGIN = { x: BITMAP_PAD, y: BITMAP_PAD };

interface PhraseBox {
  phrase: Phrase;
  x: number;
  y: number;
  w: number;
  h: number;
  color: string;
  roleId: string;
  alpha: number;
}

const baseTransform = (ctx: BandContext, frame: BandFrame) =>
  ctx.setTransform(frame.dpr, 0, 0, frame.dpr, 0, 0);

/** Paints the content layer of one frame. */
export function paintBandContent(ctx: BandContext, frame: BandFrame): void {
  const colors = chromeColors(frame.bgIsLight);
  const editor = frame.mode === 'editor';
  baseTransform(ctx, frame);
  ctx.globalAlpha = 1;
  ctx.fillStyle = frame.background;
  ctx.fillRect(0, 0, frame.width, frame.height);
  if (!editor) frame.decorations?.trackColumn?.(ctx, frame);
  if (editor && frame.showWaveform) paintWaveform(ctx, frame);
  const step = majorStep(frame.viewport.pixelsPerSecond, frame.chromeScale);
  if (frame.showTicks) paintGrid(ctx, frame, colors, step);
  paintTracks(ctx, frame, colors);
  if (editor) paintBandSeparators(ctx, frame, colors);
  const markers = markerLayout(frame);
  paintMarkerGuides(ctx, frame, markers);
  const boxes = phraseBoxes(frame);
  for (const box of boxes) paintPhrase(ctx, frame, box);
  if (frame.showRoleBadges) paintBadges(ctx, frame, boxes);
  paintMarkerLabels(ctx, frame, markers);
  if (editor && frame.marquee) paintMarquee(ctx, frame.marquee);
  if (frame.showTicks) paintRuler(ctx, frame, colors, step);
  if (editor && frame.range) paintRange(ctx, frame, frame.range);
  if (!editor && frame.showPlayhead) paintPlayheadBar(ctx, frame);
}

function paintWaveform(ctx: BandContext, frame: BandFrame): void {
  const pps = frame.viewport.pixelsPerSecond;
  for (const tile of frame.waveformTiles) {
    const x = frame.viewport.toScreenX(tile.startSec);
    const w = tile.durationSec * pps;
    if (x + w < 0 || x > frame.width) continue;
    ctx.drawImage(tile.image as never, x, frame.waveformTop, w, frame.waveformHeight);
  }
}

/** One stroke for many vertical lines between y0 and y1. */
function strokeVerticals(
  ctx: BandContext,
  frame: BandFrame,
  xs: number[],
  y0: number,
  y1: number,
  color: string,
): void {
  if (xs.length === 0) return;
  ctx.beginPath();
  for (const x of xs) {
    const lx = lineX(frame, x);
    ctx.moveTo(lx, y0);
    ctx.lineTo(lx, y1);
  }
  ctx.strokeStyle = color;
  ctx.lineWidth = 1;
  ctx.stroke();
}

function horizontalLine(ctx: BandContext, frame: BandFrame, y: number, color: string): void {
  const ly = Math.round(y) + 0.5;
  ctx.beginPath();
  ctx.moveTo(0, ly);
  ctx.lineTo(frame.width, ly);
  ctx.strokeStyle = color;
  ctx.lineWidth = 1;
  ctx.stroke();
}

/** Times of the major steps visible in the frame. */
function visibleMajorTimes(frame: BandFrame, step: number): number[] {
  const { viewport } = frame;
  const from = viewport.scrollOffset / viewport.pixelsPerSecond;
  const to = (viewport.scrollOffset + frame.width) / viewport.pixelsPerSecond;
  return majorTickTimes(Math.max(0, from), to, step);
}

function paintGrid(ctx: BandContext, frame: BandFrame, colors: ChromeColors, step: number): void {
  const xs = visibleMajorTimes(frame, step).map((t) => frame.viewport.toScreenX(t));
  strokeVerticals(ctx, frame, xs, frame.rulerHeight, frame.height, colors.grid);
}

function paintTracks(ctx: BandContext, frame: BandFrame, colors: ChromeColors): void {
  let shown = 0;
  frame.trackYOffsets.forEach((offset, index) => {
    if (offset === null) return;
    const top = frame.tracksTop + offset;
    if (shown++ % 2 === 0) {
      ctx.fillStyle = colors.stripe;
      ctx.fillRect(0, top, frame.width, frame.laneHeight);
    }
    horizontalLine(ctx, frame, top + frame.laneHeight - 1, colors.separator);
    const tint = frame.activeTrackTint;
    if (tint && tint.index === index) {
      ctx.fillStyle = tint.fill;
      ctx.fillRect(0, top, frame.width, frame.laneHeight);
      horizontalLine(ctx, frame, top, tint.line);
      horizontalLine(ctx, frame, top + frame.laneHeight - 1, tint.line);
    }
  });
}

function paintBandSeparators(ctx: BandContext, frame: BandFrame, colors: ChromeColors): void {
  const rows: [number, number][] = [
    [frame.rulerHeight, frame.rulerHeight],
    [frame.bookmarksBandHeight, frame.bookmarkBandTop + frame.bookmarksBandHeight],
    [frame.loopsBandHeight, frame.loopBandTop + frame.loopsBandHeight],
  ];
  for (const [height, bottom] of rows) {
    if (height > 0) horizontalLine(ctx, frame, bottom - 1, colors.separator);
  }
}

/** The boxes of the phrases to paint, in list order, with their colour and opacity. */
function phraseBoxes(frame: BandFrame): PhraseBox[] {
  const boxes: PhraseBox[] = [];
  for (const phrase of frame.visiblePhrases) {
    if (phrase.id === frame.editingCueId) continue;
    const drag = frame.cueDragState?.get(phrase.id);
    const start = drag?.visualStart ?? phrase.startTime;
    const end = drag?.visualEnd ?? phrase.endTime;
    if (!(end > start)) continue;
    const offset = frame.trackYOffsets[drag?.trackId ?? phrase.trackId];
    if (offset === null || offset === undefined) continue;
    const roleId = drag?.roleId ?? phrase.roleId;
    const lane = drag ? 0 : (frame.phraseLaneMap?.get(phrase.id) ?? 0);
    // A phrase dragged to another length shows its segments re-timed to the dragged span.
    const resized = drag && Math.abs(end - start - (phrase.endTime - phrase.startTime)) > 1e-9;
    boxes.push({
      phrase: resized ? retimePhrase(phrase, start, end) : phrase,
      x: frame.viewport.toScreenX(start),
      y: frame.tracksTop + offset + lane * frame.laneHeight + frame.phraseTopPadding,
      w: (end - start) * frame.viewport.pixelsPerSecond,
      h: frame.phraseHeight,
      color: frame.roleColorHex.get(roleId) ?? DEFAULT_ACCENT,
      roleId,
      alpha: frame.focusRoleId !== undefined && roleId !== frame.focusRoleId ? FOCUS_DIM : 1,
    });
  }
  return boxes;
}

function paintPhrase(ctx: BandContext, frame: BandFrame, box: PhraseBox): void {
  ctx.globalAlpha = box.alpha;
  const family = frame.roleFont.get(box.roleId) || 'sans-serif';
  const layout = frame.text.layout(box.phrase, frame.phraseHeight, family, frame.forceBoldAll);
  if (layout.hasText) paintStretchedText(ctx, frame, box, layout);
  else paintEmptyPhrase(ctx, box);
  const ring = frame.lockRingById?.get(box.phrase.id);
  if (ring && box.w > 2 && box.h > 2) {
    roundedRectPath(ctx, box.x + 1, box.y + 1, box.w - 2, box.h - 2, 3);
    ctx.strokeStyle = ring;
    ctx.lineWidth = 2;
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
}

/** A phrase without text: a light box hatched at 45° every 12 px. */
function paintEmptyPhrase(ctx: BandContext, box: PhraseBox): void {
  const { x, y, w, h } = box;
  roundedRectPath(ctx, x, y, w, h, 4);
  ctx.fillStyle = hexToRgba(box.color, 0.12);
  ctx.fill();
  ctx.save();
  ctx.clip();
  ctx.beginPath();
  for (let offset = 0; offset < w + h; offset += 12) {
    ctx.moveTo(x + offset, y);
    ctx.lineTo(x + offset - h, y + h);
  }
  ctx.strokeStyle = hexToRgba(box.color, 0.4);
  ctx.lineWidth = 1;
  ctx.stroke();
  ctx.restore();
}

/**
 * The phrase's text: from a bitmap copied at the box's device pixel when the frame keeps text
 * bitmaps (the editor while it scrolls), else drawn directly.
 */
function paintStretchedText(
  ctx: BandContext,
  frame: BandFrame,
  box: PhraseBox,
  layout: PhraseTextLayout,
): void {
  const dpr = frame.dpr;
  const surface = frame.textBitmaps?.get(
    box.phrase,
    layout,
    { width: box.w, height: box.h, color: box.color, dpr },
    (bitmap) =>
      drawStretchedText(bitmap, frame.text, box.w, layout, box.color, dpr, BITMAP_ORIGIN, null),
  );
  if (!surface) {
    const visible = { left: -box.x, right: frame.width - box.x };
    drawStretchedText(ctx, frame.text, box.w, layout, box.color, dpr, box, visible);
    baseTransform(ctx, frame);
    return;
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(
    surface.image as never,
    Math.round((box.x - BITMAP_PAD) * dpr),
    Math.round((box.y - BITMAP_PAD) * dpr),
  );
  baseTransform(ctx, frame);
}

/**
 * Each segment's pieces laid end to end and scaled horizontally so that the segment's text
 * covers exactly its share of a box `width` CSS px wide at `origin`. Long pieces are drawn in
 * chunks within the canvas's limit; with `visible` (box coordinates), pieces and chunks
 * entirely outside it are skipped (same pixels). Leaves the context's transform changed.
 */
function drawStretchedText(
  ctx: BandContext,
  text: BandTypesetter,
  width: number,
  layout: PhraseTextLayout,
  color: string,
  dpr: number,
  origin: { x: number; y: number },
  visible: { left: number; right: number } | null,
): void {
  const inner = Math.max(0, width - 8);
  ctx.fillStyle = hexToRgba(color, 1);
  ctx.textBaseline = 'alphabetic';
  ctx.textAlign = 'left';
  for (const segment of layout.segments) {
    const x0 = 4 + segment.segStartFrac * inner;
    const span = (segment.segEndFrac - segment.segStartFrac) * inner;
    if (span <= 0 || segment.pieces.length === 0) continue;
    const b = span / segment.fullNaturalWidth;
    let offset = 0;
    for (const piece of segment.pieces) {
      const left = x0 + offset * b;
      offset += piece.naturalWidth;
      if (visible && (left > visible.right || left + piece.naturalWidth * b < visible.left)) {
        continue;
      }
      ctx.setTransform(dpr * b, 0, 0, dpr, dpr * (origin.x + left), dpr * origin.y);
      ctx.font = piece.font;
      if (piece.underline) {
        const thickness = Math.max(1, 0.06 * layout.fontSize);
        ctx.fillRect(0, layout.baselineY + 0.14 * layout.fontSize, piece.naturalWidth, thickness);
      }
      drawPieceText(ctx, text, piece, layout, left, b, dpr, visible);
    }
  }
}

function drawPieceText(
  ctx: BandContext,
  text: BandTypesetter,
  piece: PhraseTextLayout['segments'][number]['pieces'][number],
  { baselineY, fontSize }: PhraseTextLayout,
  left: number,
  b: number,
  dpr: number,
  visible: { left: number; right: number } | null,
): void {
  const limit = MAX_DRAW_WIDTH / Math.max(1, b * dpr);
  if (piece.naturalWidth <= limit) {
    ctx.fillText(piece.text, piece.inkLeft, baselineY);
    return;
  }
  const chars = Array.from(piece.text);
  const count = Math.min(chars.length, Math.ceil(piece.naturalWidth / limit));
  const size = Math.ceil(chars.length / count);
  // Glyphs may overhang their advance: keep a font size of margin on both sides.
  const margin = fontSize * b;
  let advance = 0;
  for (let at = 0; at < chars.length; at += size) {
    const chunk = chars.slice(at, at + size).join('');
    const chunkAdvance = text.ink(piece.font, chunk).advance;
    const chunkLeft = left + advance * b;
    const shown =
      !visible ||
      (chunkLeft <= visible.right + margin &&
        chunkLeft + chunkAdvance * b >= visible.left - margin);
    if (shown) ctx.fillText(chunk, piece.inkLeft + advance, baselineY);
    advance += chunkAdvance;
  }
}

function paintBadges(ctx: BandContext, frame: BandFrame, boxes: PhraseBox[]): void {
  const c = frame.chromeScale;
  const font = `600 ${11 * c}px ${CHROME_FONT_FAMILY}`;
  const height = Math.round(19 * c);
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  for (const box of boxes) {
    if (frame.roleBadgeMode !== 'always' && !frame.firstOfBlockSet.has(box.phrase.id)) continue;
    const name = frame.roleNameMap.get(box.roleId);
    if (!name) continue;
    // Left of the phrase start, never before time 0: near it, the name is shortened to the room
    // left there, and with too little room even for that the pill starts at time 0.
    const origin = frame.viewport.toScreenX(0);
    const room = box.x - 2 - origin - 16 * c;
    const maxText =
      room >= BADGE_MIN_TEXT * c ? Math.min(room, BADGE_MAX_TEXT * c) : BADGE_MAX_TEXT * c;
    const label = frame.text.badgeLabel(font, name, maxText);
    const width = Math.ceil(Math.min(label.width, maxText) + 16 * c);
    const left = Math.max(origin, box.x - 2 - width);
    if (left > frame.width || left + width < 0) continue;
    ctx.globalAlpha = box.alpha;
    roundedRectPath(ctx, left, box.y, width, height, 5);
    ctx.fillStyle = box.color;
    ctx.fill();
    ctx.fillStyle = badgeInk(box.color);
    ctx.font = font;
    ctx.fillText(label.text, left + 8 * c, box.y + height / 2);
  }
  ctx.globalAlpha = 1;
}

function paintMarquee(ctx: BandContext, marquee: NonNullable<BandFrame['marquee']>): void {
  if (marquee.w < 1 || marquee.h < 1) return;
  ctx.fillStyle = MARQUEE_FILL;
  ctx.fillRect(marquee.x, marquee.y, marquee.w, marquee.h);
  ctx.beginPath();
  ctx.rect(marquee.x + 0.5, marquee.y + 0.5, marquee.w - 1, marquee.h - 1);
  ctx.strokeStyle = MARQUEE_STROKE;
  ctx.lineWidth = 1;
  ctx.stroke();
}

function paintRuler(ctx: BandContext, frame: BandFrame, colors: ChromeColors, step: number): void {
  const { viewport, rulerHeight } = frame;
  const pps = viewport.pixelsPerSecond;
  const majors = visibleMajorTimes(frame, step);
  const majorXs = majors.map((t) => viewport.toScreenX(t));
  if (showsFrameTicks(pps, frame.fps)) {
    const majorPixels = new Set(majorXs.map((x) => Math.round(x)));
    const first = Math.max(0, Math.floor((viewport.scrollOffset / pps) * frame.fps));
    const last = Math.ceil(((viewport.scrollOffset + frame.width) / pps) * frame.fps);
    const xs: number[] = [];
    for (let f = first; f <= last; f++) {
      const x = viewport.toScreenX(f / frame.fps);
      if (!majorPixels.has(Math.round(x))) xs.push(x);
    }
    strokeVerticals(ctx, frame, xs, rulerHeight - 8, rulerHeight, colors.frameTick);
  }
  strokeVerticals(ctx, frame, majorXs, 0, rulerHeight, colors.majorTick);
  ctx.font = `500 ${10 * frame.chromeScale}px ${CHROME_FONT_FAMILY}`;
  ctx.fillStyle = colors.label;
  ctx.textBaseline = 'top';
  ctx.textAlign = 'left';
  majors.forEach((t, i) => {
    ctx.fillText(rulerLabel(t + frame.tcOffsetSec, step), lineX(frame, majorXs[i]) + 3, 3);
  });
}

function paintRange(ctx: BandContext, frame: BandFrame, range: { start: number; end: number }) {
  const x0 = frame.viewport.toScreenX(range.start);
  const x1 = frame.viewport.toScreenX(range.end);
  const below = frame.height - frame.rulerHeight;
  ctx.fillStyle = RANGE_SHADE;
  if (x0 > 0) ctx.fillRect(0, frame.rulerHeight, Math.min(x0, frame.width), below);
  if (x1 < frame.width) ctx.fillRect(Math.max(0, x1), frame.rulerHeight, frame.width, below);
  if (frame.rulerHeight <= 0) return;
  ctx.fillStyle = hexToRgba(DEFAULT_ACCENT, 0.22);
  ctx.fillRect(x0, 0, x1 - x0, frame.rulerHeight);
  strokeVerticals(ctx, frame, [x0, x1], 0, frame.rulerHeight, hexToRgba(DEFAULT_ACCENT, 0.9));
}

const playheadColor = (frame: BandFrame) => frame.playheadColor || DEFAULT_ACCENT;
const playheadLineWidth = (frame: BandFrame) => Math.max(1, frame.playheadWidth ?? 2);

/** Exports and previews: the playhead as a plain full-height bar. */
function paintPlayheadBar(ctx: BandContext, frame: BandFrame): void {
  const x = frame.viewport.toScreenX(frame.playheadTime);
  const w = playheadLineWidth(frame);
  ctx.fillStyle = playheadColor(frame);
  ctx.fillRect(x - w / 2, 0, w, frame.height);
}

/** Paints the playhead layer: cleared, then the head and line unless far outside the canvas. */
export function paintPlayhead(ctx: BandContext, frame: BandFrame): void {
  baseTransform(ctx, frame);
  ctx.clearRect(0, 0, frame.width, frame.height);
  if (!frame.showPlayhead) return;
  const x = frame.viewport.toScreenX(frame.playheadTime);
  if (x < -14 || x > frame.width + 14) return;
  const w = playheadLineWidth(frame);
  ctx.fillStyle = playheadColor(frame);
  let lineTop = 0;
  if (frame.showTicks) {
    roundedRectPath(ctx, x - 7, 1, 14, 17, 4);
    ctx.fill();
    ctx.beginPath();
    ctx.moveTo(x - 5, 17);
    ctx.lineTo(x + 5, 17);
    ctx.lineTo(x, 24);
    ctx.closePath();
    ctx.fill();
    lineTop = 23;
  }
  ctx.fillRect(x - w / 2, lineTop, w, frame.height - lineTop);
}
