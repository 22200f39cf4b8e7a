import { describe, expect, it } from 'vitest';
import type { Bookmark, Loop } from '$lib/document/types';
import { normaliseBandMarkerStyle } from '$lib/settings/export-settings';
import type { BandFrame } from './frame';
import { assignLoopLanes } from './layout';
import { chipWidth, markerHitAt, markerLayout, SELECTED_MARKER_COLOR } from './markers';
import { paintBandContent } from './painter';
import { testFrame } from './testing/frames';
import { phrase } from './testing/phrases';
import { fakeTextBox, RecordingContext } from './testing/recording-context';

const plan = (id: string, timecode: number, label = ''): Bookmark => ({
  id,
  timecode,
  timecodeString: '',
  label,
  source: 'manual',
});

const loop = (id: string, startTime: number, endTime: number, autoNumber = 1): Loop => ({
  id,
  autoNumber,
  label: '',
  startTime,
  endTime,
  startTC: '',
  endTC: '',
  roleIds: [],
});

/** A 1000 × 200 px band at 200 px/s, tracks from y 24, with the given markers. */
function markerFrame(
  markers: { loops?: Loop[]; bookmarks?: Bookmark[]; style?: unknown },
  overrides: Partial<BandFrame> = {},
): BandFrame {
  const loops = markers.loops ?? [];
  return testFrame([phrase([{ text: 'Bonjour' }], 4, 4.5)], fakeTextBox, {
    showLoops: true,
    showBookmarks: true,
    showRoleBadges: true,
    loops,
    bookmarks: markers.bookmarks ?? [],
    loopLaneMap: assignLoopLanes(loops).lanes,
    bandMarkerStyle: normaliseBandMarkerStyle(markers.style),
    ...overrides,
  });
}

interface Stroke {
  color: unknown;
  width: unknown;
  cap: unknown;
  segments: number[][];
}

/** Every stroke with the path segments it drew, its colour, width and caps. */
function strokes(recording: RecordingContext): Stroke[] {
  const state: Record<string, unknown> = { strokeStyle: '#000', lineWidth: 1, lineCap: 'butt' };
  let path: number[][] = [];
  let at = [0, 0];
  const out: Stroke[] = [];
  for (const { op, args } of recording.calls) {
    if (op.endsWith('=')) state[op.slice(0, -1)] = args[0];
    if (op === 'beginPath') path = [];
    if (op === 'moveTo') at = args as number[];
    if (op === 'lineTo') {
      path.push([...at, ...(args as number[])]);
      at = args as number[];
    }
    if (op === 'stroke') {
      out.push({
        color: state.strokeStyle,
        width: state.lineWidth,
        cap: state.lineCap,
        segments: path,
      });
    }
  }
  return out;
}

/** Vertical segments (x, top, bottom) of strokes in a colour. */
function verticals(recording: RecordingContext, color: string) {
  return strokes(recording)
    .filter((s) => s.color === color)
    .flatMap((s) =>
      s.segments.filter(([x0, , x1]) => x0 === x1).map(([x, y0, , y1]) => [x, y0, y1]),
    );
}

/** Texts drawn, with the font, colour and alignment in force. */
function texts(recording: RecordingContext) {
  const state: Record<string, unknown> = {};
  const out: {
    text: string;
    x: number;
    y: number;
    font: unknown;
    color: unknown;
    align: unknown;
  }[] = [];
  for (const { op, args } of recording.calls) {
    if (op.endsWith('=')) state[op.slice(0, -1)] = args[0];
    if (op === 'fillText') {
      const [text, x, y] = args as [string, number, number];
      out.push({ text, x, y, font: state.font, color: state.fillStyle, align: state.textAlign });
    }
  }
  return out;
}

function paint(frame: BandFrame) {
  const recording = new RecordingContext();
  paintBandContent(recording.ctx, frame);
  return recording;
}

const SHOTS = 'rgba(161, 161, 170, 0.6)';
const LOOPS = 'rgba(167, 139, 250, 0.6)';

describe('plans on the band', () => {
  it.each([
    { state: {}, color: SHOTS, x: 400.5 },
    { state: { selectedBookmarkIds: new Set(['p']) }, color: SELECTED_MARKER_COLOR, x: 400.5 },
    { state: { hoveredBookmarkId: 'p' }, color: 'rgba(161, 161, 170, 1)', x: 400.5 },
    {
      state: { bookmarkDrag: { id: 'p', time: 2.5 } },
      color: `rgba(161, 161, 170, ${0.6 * 0.85})`,
      x: 500.5,
    },
  ])('draws a plan line from the tracks to the bottom in $color', ({ state, color, x }) => {
    const recording = paint(markerFrame({ bookmarks: [plan('p', 2)] }, state));
    expect(verticals(recording, color)).toEqual([[x, 24, 200]]);
    expect(strokes(recording).find((s) => s.color === color)?.width).toBe(2);
  });

  it('numbers plans by time and joins code, label and timecode with " · "', () => {
    const style = { shots: { showNumber: true, showTimecode: true } };
    const recording = paint(
      markerFrame(
        { bookmarks: [plan('late', 3, 'Porte'), plan('early', 1, 'P001')], style },
        { tcOffsetSec: 3600 },
      ),
    );
    const labels = texts(recording).filter((t) => t.text.startsWith('P0'));
    expect(labels.map((t) => t.text)).toEqual(['P001 · 01:00:01:00', 'P002 · Porte · 01:00:03:00']);
    expect(labels[0]).toMatchObject({ x: 214, y: 36, color: '#e8e5dd' });
    expect(labels[0].font).toBe('500 11px "DM Mono", "Fira Mono", monospace');
  });

  it('shows no chip for a plan with nothing to say (the default look)', () => {
    const recording = paint(markerFrame({ bookmarks: [plan('p', 2)] }));
    expect(
      texts(recording).filter((t) => !['Bonjour', 'Paul'].includes(t.text) && !/:/.test(t.text)),
    ).toEqual([]);
    expect(markerLayout(markerFrame({ bookmarks: [plan('p', 2)] })).plans[0].label).toBeNull();
  });

  it.each([
    { label: 'Entrée', next: 10, width: 57.6 },
    { label: 'x'.repeat(60), next: 10, width: 190 },
    { label: 'Entrée', next: 2.2, width: 40 - 12 },
    { label: 'Entrée', next: 2.05, width: 0 },
  ])('sizes the chip of "$label" with the next plan at $next s: $width px', (c) => {
    const layout = markerLayout(
      markerFrame({ bookmarks: [plan('p', 2, c.label), plan('q', c.next, 'Suite')] }),
    );
    const chip = layout.plans.find((p) => p.id === 'p')!.label;
    if (c.width === 0) expect(chip).toBeNull();
    else expect(chip!.box).toEqual({ x: 406, y: 26, w: expect.closeTo(c.width, 9), h: 20 });
  });

  it('keeps a plan left of the view while its chip reaches in, and drops it once it does not', () => {
    const frame = (scroll: number) =>
      markerFrame(
        { bookmarks: [plan('p', 2, 'Entrée')] },
        { viewport: { scrollOffset: scroll } as never },
      );
    expect(markerLayout(frame(440)).plans).toHaveLength(1);
    expect(markerLayout(frame(480)).plans).toHaveLength(0);
  });

  it('draws a double line to the left and uses "auto" colours by background', () => {
    const style = { shots: { color: 'auto', line: 'double', width: 2, opacity: 1 } };
    const dark = paint(markerFrame({ bookmarks: [plan('p', 2)], style }));
    expect(verticals(dark, 'rgba(232, 229, 221, 1)')).toEqual([
      [400.5, 24, 200],
      [396.5, 24, 200],
    ]);
    const light = paint(markerFrame({ bookmarks: [plan('p', 2)], style }, { bgIsLight: true }));
    expect(verticals(light, 'rgba(25, 25, 25, 1)')).toHaveLength(2);
  });

  it('puts "pro" plan labels as bare text 10 px right of the line, 7 px below its top', () => {
    const style = { mode: 'pro', shots: { showNumber: true } };
    const recording = paint(markerFrame({ bookmarks: [plan('p', 2)] }, {}));
    expect(texts(recording).some((t) => t.text === 'P001')).toBe(false);
    const pro = paint(markerFrame({ bookmarks: [plan('p', 2)], style }));
    const label = texts(pro).find((t) => t.text === 'P001')!;
    expect(label).toMatchObject({ x: 410, font: '10px "DM Mono", "Fira Mono", monospace' });
    expect(label.color).toBe('rgba(232, 229, 221, 0.5)');
    expect(
      pro.calls.some((c) => c.op === 'fillStyle=' && c.args[0] === 'rgba(22,20,31,0.96)'),
    ).toBe(false);
  });
});

describe('loops on the band', () => {
  it('draws "velmiran" edges inset, with ticks inwards, round caps and a numbered chip', () => {
    const recording = paint(markerFrame({ loops: [loop('a', 1, 3)] }));
    const loopStrokes = strokes(recording).filter((s) => s.color === LOOPS);
    expect(loopStrokes.every((s) => s.cap === 'round' && s.width === 2)).toBe(true);
    const segments = loopStrokes.flatMap((s) => s.segments);
    expect(segments).toEqual(
      expect.arrayContaining([
        [200.5, 25, 200.5, 199],
        [600.5, 25, 600.5, 199],
        [200.5, 25, 210.5, 25],
        [200.5, 199, 210.5, 199],
        [600.5, 25, 590.5, 25],
      ]),
    );
    const chip = texts(recording).find((t) => t.text === 'B001')!;
    expect(chip).toMatchObject({ x: 214, y: 36 });
  });

  it('stacks the chips of loops in later lanes 24 px lower and shortens ticks on short loops', () => {
    const layout = markerLayout(
      markerFrame({ loops: [loop('a', 1, 3), loop('b', 2, 2.1, 2), loop('c', 3.5, 3.55, 3)] }),
    );
    expect(layout.loops.map((l) => l.label?.box.y)).toEqual([26, 50, undefined]);
    expect(layout.loops[1].label?.box.w).toBeCloseTo(8, 9);
    const recording = paint(markerFrame({ loops: [loop('a', 1, 3), loop('b', 2, 2.06, 2)] }));
    const ticks = strokes(recording)
      .flatMap((s) => s.segments)
      .filter(([, y0, , y1]) => y0 === y1 && y0 === 25);
    const tick = ticks.find(([x0]) => x0 === 400.5)!;
    expect(tick[2] - tick[0]).toBeCloseTo(12 / 3, 9);
  });

  it.each([
    { state: {}, edges: 3 },
    { state: { selectedLoopIds: new Set(['b']) }, edges: 4 },
    { state: { activeLoopId: 'a' }, edges: 4 },
    { state: { hoveredLoopId: 'b' }, edges: 4 },
  ])('draws an edge shared by two loops once unless one stands out: $edges', (c) => {
    const recording = paint(markerFrame({ loops: [loop('a', 1, 3), loop('b', 3, 5, 2)] }, c.state));
    const lines = strokes(recording)
      .flatMap((s) => s.segments)
      .filter(([x0, y0, x1]) => x0 === x1 && y0 === 25);
    expect(lines).toHaveLength(c.edges);
  });

  it.each([
    { end: 1.5, lines: 2 },
    { end: 1.03, lines: 4 - 2 },
    { end: 1.04, lines: 4 },
  ])('adds double lines inside a loop only when wide enough (end $end s)', ({ end, lines }) => {
    const style = { loops: { line: 'double', width: 2 } };
    const recording = paint(markerFrame({ loops: [loop('a', 1, end)], style }));
    const verticalLines = verticals(recording, LOOPS);
    expect(verticalLines).toHaveLength(end === 1.5 ? 4 : lines);
    if (verticalLines.length === 4) expect(verticalLines.map(([x]) => x)).toContain(204.5);
  });

  it.each([
    { start: 1, align: 'right', x: 186 },
    { start: 0.2, align: 'left', x: 54 },
  ])('writes "pro" texts beside the start edge ($align at $start s)', ({ start, align, x }) => {
    const style = { mode: 'pro' };
    const recording = paint(markerFrame({ loops: [loop('a', start, start + 2)], style }));
    const lines = texts(recording).filter((t) => t.text === 'B001' || t.text.includes(':'));
    const title = lines.find((t) => t.text === 'B001')!;
    const timecode = lines.find((t) => t.text === `00:00:0${start === 1 ? '1:00' : '0:05'}`)!;
    expect(title).toMatchObject({ x, y: 112 - 6, align });
    expect(timecode).toMatchObject({ x, y: 112 + 7, align });
    const crosses = strokes(recording).filter((s) => s.segments.length === 2 && s.cap === 'butt');
    expect(crosses.some((s) => s.segments[0][1] === 102 && s.segments[0][3] === 122)).toBe(true);
  });

  it.each([
    { start: 30, shown: false },
    { start: 5.7, shown: true },
    { start: -1.4, shown: true },
    { start: -2, shown: false },
  ])('culls loops with a margin (loop at $start s: $shown)', ({ start, shown }) => {
    const layout = markerLayout(markerFrame({ loops: [loop('a', start, start + 0.5)] }));
    expect(layout.loops.length > 0).toBe(shown);
  });

  it('shows nothing when markers are hidden', () => {
    const frame = markerFrame(
      { loops: [loop('a', 1, 3)], bookmarks: [plan('p', 2, 'X')] },
      { showLoops: false, showBookmarks: false },
    );
    expect(markerLayout(frame)).toMatchObject({ plans: [], loops: [] });
  });

  it('paints guides under the phrase texts and labels over the role badges', () => {
    const recording = paint(
      markerFrame({ loops: [loop('a', 1, 5)], bookmarks: [plan('p', 4.2, 'Porte')] }),
    );
    const order = texts(recording).map((t) => t.text);
    const ops = recording.calls;
    const firstLoopStroke = ops.findIndex((c) => c.op === 'strokeStyle=' && c.args[0] === LOOPS);
    const phraseText = ops.findIndex((c) => c.op === 'fillText' && c.args[0] === 'Bonjour');
    const badge = ops.findIndex((c) => c.op === 'fillText' && c.args[0] === 'Paul');
    const chip = ops.findIndex((c) => c.op === 'fillText' && c.args[0] === 'Porte');
    expect(firstLoopStroke).toBeLessThan(phraseText);
    expect(badge).toBeLessThan(chip);
    expect(order).toEqual(expect.arrayContaining(['B001', 'Porte']));
  });
});

describe('marker hit areas', () => {
  const layout = markerLayout(
    markerFrame({ loops: [loop('a', 1, 3)], bookmarks: [plan('p', 4, 'Porte')] }),
  );
  it.each([
    { x: 220, y: 35, hit: { kind: 'loop', id: 'a' } },
    { x: 205, y: 30, hit: { kind: 'loop-start', id: 'a' } },
    { x: 595, y: 150, hit: { kind: 'loop-end', id: 'a' } },
    { x: 802, y: 150, hit: { kind: 'bookmark', id: 'p' } },
    { x: 840, y: 35, hit: { kind: 'bookmark', id: 'p' } },
    { x: 300, y: 150, hit: null },
    { x: 402, y: 10, hit: null },
  ])('($x, $y) → $hit', ({ x, y, hit }) => {
    expect(markerHitAt(layout, x, y)).toEqual(hit);
  });

  it('takes the "pro" grab square on the start edge as the loop', () => {
    const pro = markerLayout(markerFrame({ loops: [loop('a', 1, 3)], style: { mode: 'pro' } }));
    expect(markerHitAt(pro, 190, 112)).toEqual({ kind: 'loop', id: 'a' });
    expect(markerHitAt(pro, 203, 150)).toEqual({ kind: 'loop-start', id: 'a' });
  });
});

describe('chip width', () => {
  it.each([
    { text: 'B1', scale: 1, room: 500, width: 31.2 },
    { text: 'A', scale: 1, room: 500, width: 30 },
    { text: 'B001', scale: 2, room: 500, width: 88.8 },
    { text: 'B001', scale: 1, room: -5, width: 0 },
  ])('"$text" at scale $scale in $room px: $width', ({ text, scale, room, width }) => {
    expect(chipWidth(text, scale, room)).toBeCloseTo(width, 9);
  });
});
