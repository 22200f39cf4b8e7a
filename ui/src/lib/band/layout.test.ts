import { describe, expect, it } from 'vitest';
import { defaultTrack } from '$lib/document/defaults';
import type { Loop } from '$lib/document/types';
import {
  assignLoopLanes,
  bandRows,
  chromeScale,
  laneMetrics,
  laneScale,
  sidebarWidth,
  storedSidebarWidth,
  trackYOffsets,
} from './layout';
import { minimapBar, minimapThumb, scrollForThumbDrag, scrollForTrackClick } from './minimap';

describe('rows', () => {
  const base = {
    chromeScale: 1,
    showTicks: true,
    markerPlacement: 'header' as const,
    showBookmarks: true,
    bookmarkCount: 2,
    showLoops: true,
    loopLaneCount: 2,
  };
  it.each([
    { input: base, rows: [24, 24, 50, 98] },
    { input: { ...base, markerPlacement: 'inline' as const }, rows: [24, 0, 0, 24] },
    { input: { ...base, showTicks: false, bookmarkCount: 0 }, rows: [0, 0, 50, 50] },
    { input: { ...base, showLoops: false, chromeScale: 1.75 }, rows: [42, 42, 0, 84] },
    { input: { ...base, loopLaneCount: 1, chromeScale: 1.3 }, rows: [31, 31, 34, 96] },
  ])('ruler, bookmarks, loops and tracks top: $rows', ({ input, rows }) => {
    const r = bandRows(input);
    expect([r.rulerHeight, r.bookmarksBandHeight, r.loopsBandHeight, r.tracksTop]).toEqual(rows);
    expect(r.loopBandTop).toBe(r.bookmarkBandTop + r.bookmarksBandHeight);
  });

  it.each([
    { editor: true, lane: 3, c: 1 },
    { editor: false, lane: 1, c: 1 },
    { editor: false, lane: 2, c: 1.75 },
    { editor: false, lane: 9, c: 3.25 },
    { editor: false, lane: 0.5, c: 1 },
  ])('chrome scale of editor $editor at lane scale $lane is $c', ({ editor, lane, c }) => {
    expect(chromeScale(editor, lane)).toBe(c);
  });
});

it('puts each loop in the first lane free at its start', () => {
  const loop = (id: string, startTime: number, endTime: number) =>
    ({ id, startTime, endTime }) as Loop;
  const { lanes, count } = assignLoopLanes([
    loop('c', 5, 8),
    loop('a', 0, 5),
    loop('b', 1, 3),
    loop('d', 3, 4),
  ]);
  expect(Object.fromEntries(lanes)).toEqual({ a: 0, b: 1, c: 0, d: 1 });
  expect(count).toBe(2);
});

describe('lanes', () => {
  const input = {
    autoFit: true,
    availableHeight: 448,
    laneCount: 4,
    preferenceScale: 1.5,
    resolutionScale: 1.2,
  };
  it.each([
    { input, scale: 2 },
    { input: { ...input, availableHeight: 40 }, scale: 0.5 },
    // One lane in a 600 px band stops at twice the base lane, times the resolution.
    { input: { ...input, availableHeight: 600, laneCount: 1 }, scale: 2.4 },
    { input: { ...input, autoFit: false }, scale: 1.8 },
    { input: { ...input, explicit: 7 }, scale: 4 },
    { input: { ...input, explicit: 0.1 }, scale: 0.5 },
  ])('lane scale $scale', ({ input, scale }) => {
    expect(laneScale(input)).toBeCloseTo(scale, 12);
  });

  it.each([
    { scale: 1, metrics: { laneHeight: 56, phraseHeight: 51, phraseTopPadding: 2 } },
    { scale: 0.5, metrics: { laneHeight: 28, phraseHeight: 26, phraseTopPadding: 1 } },
    { scale: 1.3, metrics: { laneHeight: 73, phraseHeight: 66, phraseTopPadding: 3 } },
  ])('lane metrics at scale $scale', ({ scale, metrics }) => {
    expect(laneMetrics(scale)).toEqual(metrics);
  });

  it('stacks the shown tracks and gives hidden ones no height', () => {
    const tracks = [0, 1, 2, 3].map(defaultTrack);
    expect(trackYOffsets(tracks, 56)).toEqual({ offsets: [0, 56, 112, 168], total: 224 });
    expect(trackYOffsets(tracks, 56, (_, i) => i !== 1)).toEqual({
      offsets: [0, null, 56, 112],
      total: 168,
    });
  });
});

describe('track-name column', () => {
  it.each([
    { stored: null, width: 128 },
    { stored: '200', width: 200 },
    { stored: '40', width: 80 },
    { stored: '999', width: 320 },
    { stored: 'large', width: 128 },
  ])('stored $stored reads as $width px', ({ stored, width }) => {
    expect(storedSidebarWidth(stored)).toBe(width);
  });

  it.each([
    { showTrackNames: true, chromeScale: 1, severalGroups: false, width: 150 },
    { showTrackNames: false, chromeScale: 1, severalGroups: false, width: 0 },
    { showTrackNames: true, chromeScale: 2, severalGroups: false, width: 300 },
    { showTrackNames: true, chromeScale: 1, severalGroups: true, width: 104 },
  ])('is $width px wide', ({ width, ...input }) => {
    expect(sidebarWidth({ stored: 150, ...input })).toBe(width);
  });
});

describe('minimap', () => {
  // A 1048 px viewport: a 1000 px track between the arrows.
  it.each([
    // content, scroll, max scroll, thumb left, thumb width
    [10_000, 0, 8952, 0, 104.8],
    [10_000, 8952, 8952, 895, 104.8],
    [10_000, 4476, 8952, 447.5, 104.8],
    [1e6, 0, 1e6, 0, 40],
    [500, 0, 0, 0, 1000],
  ])(
    'thumb of content %s at scroll %s of %s: left %s, width %s',
    (content, scroll, max, left, width) => {
      const thumb = minimapThumb({ vpWidth: 1048, contentWidth: content, scroll, maxScroll: max });
      expect(thumb.trackWidth).toBe(1000);
      expect(thumb.left).toBeCloseTo(left, 9);
      expect(thumb.width).toBeCloseTo(width, 9);
    },
  );

  it('scrolls proportionally to a thumb drag and to a click in the track', () => {
    const thumb = { trackWidth: 1000, left: 0, width: 100 };
    expect(scrollForThumbDrag(thumb, 0, 450, 9000)).toBe(4500);
    expect(scrollForThumbDrag(thumb, 4500, 2000, 9000)).toBe(9000);
    expect(scrollForThumbDrag(thumb, 4500, -2000, 9000)).toBe(0);
    expect(scrollForTrackClick(250, 1000, 9000)).toBe(2250);
  });

  it.each([
    { start: 0, end: 60, bar: { x: 0, y: 4, w: 500, h: 8, radius: 1 } },
    { start: 30, end: 30.001, bar: { x: 250, y: 4, w: 0.6, h: 8, radius: 0.15 } },
  ])('draws the phrase [$start, $end] as $bar', ({ start, end, bar }) => {
    const result = minimapBar(
      { startTime: start, endTime: end, topFraction: 0, heightFraction: 0.25 },
      120,
      1000,
      40,
    )!;
    for (const key of Object.keys(bar) as (keyof typeof bar)[]) {
      expect(result[key]).toBeCloseTo(bar[key], 9);
    }
  });
});
