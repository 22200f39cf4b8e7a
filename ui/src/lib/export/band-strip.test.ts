import { describe, expect, it } from 'vitest';
import {
  bandMetadata,
  chunkCount,
  exportBandLayout,
  planBandStrip,
  safeStripWidth,
  stripDensity,
  tileBody,
  tileScratch,
  type BandStripPlan,
} from './band-strip';
import { appearance, line, testProject } from './testing/project';

const everything = { phrases: [], trackVisibility: new Map<number, boolean>() };

describe('the export band layout', () => {
  it('takes the zoom and the lane scale of the appearance', () => {
    const layout = exportBandLayout({
      project: testProject(),
      appearance: appearance({ previewZoom: 2, previewLaneScale: 2 }),
      content: everything,
      sidebarWidth: 128,
    });
    // 400 px/s; lanes of 112 px on two tracks; chrome scale 1.75, no ruler, no names.
    expect(layout).toMatchObject({
      pixelsPerSecond: 400,
      laneHeight: 112,
      phraseHeight: 102,
      chromeScale: 1.75,
      rulerHeight: 0,
      sidebarWidth: 0,
      bandHeight: 224,
      contentWidth: 4000,
    });
  });

  it.each([
    { zoom: 9, lane: 0.1, pps: 1000, laneHeight: 28 },
    { zoom: 0.1, lane: 9, pps: 100, laneHeight: 224 },
  ])('clamps zoom $zoom and lane scale $lane', ({ zoom, lane, pps, laneHeight }) => {
    const layout = exportBandLayout({
      project: testProject(),
      appearance: appearance({ previewZoom: zoom, previewLaneScale: lane }),
      content: everything,
      sidebarWidth: 128,
    });
    expect([layout.pixelsPerSecond, layout.laneHeight]).toEqual([pps, laneHeight]);
  });

  it('adds the ruler and names column when shown, and leaves hidden tracks out', () => {
    const layout = exportBandLayout({
      project: testProject(),
      appearance: appearance({ previewShowTicks: true, previewShowTrackNames: true }),
      content: { phrases: [], trackVisibility: new Map([[1, false]]) },
      sidebarWidth: 128,
    });
    expect(layout.rulerHeight).toBe(42);
    expect(layout.sidebarWidth).toBe(224);
    expect(layout.trackYOffsets).toEqual([0, null]);
    expect(layout.bandHeight).toBe(42 + 112);
  });

  it('reaches the out point and the last phrase beyond the video', () => {
    const layout = exportBandLayout({
      project: testProject(),
      appearance: appearance(),
      content: { phrases: [line('a', 11, 12.5)], trackVisibility: new Map() },
      sidebarWidth: 0,
      outPoint: 12,
    });
    expect(layout.totalDuration).toBe(12.5);
  });
});

describe('the strip of a file', () => {
  const layout = exportBandLayout({
    project: testProject({}, 60),
    appearance: appearance(),
    content: everything,
    sidebarWidth: 0,
  });

  it('covers every column the viewport shows while the range plays', () => {
    // 1920 wide, playhead at 25 %: 480 px of band before it; 400 px/s over 60 s.
    const plan = planBandStrip(layout, 1920, 25, 10, 20);
    expect(plan).toMatchObject({
      viewportWidth: 1920,
      rangeStart: 4000 - 480,
      rangeEnd: 8000 - 480 + 1920,
      totalTiles: 2,
    });
  });

  it('stays inside the band at both ends', () => {
    const start = planBandStrip(layout, 1920, 25, 0, 1);
    expect(start.rangeStart).toBe(0);
    const end = planBandStrip(layout, 1920, 25, 59, 60);
    expect(end.rangeEnd).toBe(24000);
    expect(end.rangeStart).toBe(24000 - 1920);
  });

  it('has at least one column for an empty range', () => {
    const plan = planBandStrip(layout, 1920, 25, 0, 0);
    expect(plan.rangeEnd - plan.rangeStart).toBeGreaterThanOrEqual(1);
    expect(plan.totalTiles).toBe(1);
  });
});

describe('density and chunks', () => {
  const plan = (width: number, height = 200): BandStripPlan => ({
    bandHeight: height,
    viewportWidth: 1920,
    sidebarWidth: 0,
    pixelsPerSecond: 400,
    playheadRatio: 0.25,
    rangeStart: 0,
    rangeEnd: width,
    totalTiles: Math.ceil(width / 4096),
  });

  it('matches the native limit', () => {
    expect(safeStripWidth(200)).toBe(777358);
  });

  it.each([
    { scale: 1, width: 10000, density: 1 },
    { scale: 1.001, width: 10000, density: 1 },
    { scale: 2, width: 10000, density: 2 },
    // Doubled, the strip would pass 90 % of the limit of a band twice as high.
    { scale: 2, width: 340000, density: 1 },
  ])('output scale $scale, strip $width → density $density', ({ scale, width, density }) => {
    expect(stripDensity(plan(width), scale)).toBe(density);
  });

  it.each([
    { width: 700000, chunks: 1 },
    { width: 777358 - 1920 + 1, chunks: 2 },
    { width: 3000000, chunks: 6 },
  ])('strip $width → $chunks chunk(s)', ({ width, chunks }) => {
    expect(chunkCount(plan(width))).toBe(chunks);
  });

  it('gives the native side its lengths at the density', () => {
    const metadata = bandMetadata(
      { ...plan(5000), rangeStart: 100, rangeEnd: 5100, sidebarWidth: 50 },
      2,
      { playhead: [1, 2, 3], background: [4, 5, 6] },
      3.6,
    );
    expect(metadata).toEqual({
      bandHeight: 400,
      viewportWidth: 3840,
      sidebarWidth: 100,
      pixelsPerSecond: 800,
      playheadRatio: 0.25,
      playheadColor: [1, 2, 3],
      playheadWidth: 4,
      backgroundColor: [4, 5, 6],
      rangeStart: 200,
      rangeEnd: 10200,
    });
  });
});

describe('tile bodies', () => {
  it('start with the column and width in little-endian, then the rows', () => {
    const scratch = tileScratch(2, 2);
    const pixels = Uint8Array.from({ length: 3 * 4 * 4 }, (_, i) => i);
    const body = tileBody(scratch, { x: 4100, pixelWidth: 3, rows: 4, pixels }, 2);
    const view = new DataView(body.buffer, body.byteOffset, 8);
    expect([view.getUint32(0, true), view.getUint32(4, true)]).toEqual([8200, 3]);
    expect(body.length).toBe(8 + 48);
    expect([...body.subarray(8)]).toEqual([...pixels]);
  });

  it('refuse short pixels and a short buffer', () => {
    expect(() =>
      tileBody(tileScratch(1, 1), { x: 0, pixelWidth: 2, rows: 2, pixels: new Uint8Array(15) }, 1),
    ).toThrow('Tuile incomplète: 15 octets, 16 attendus');
    expect(() =>
      tileBody(new Uint8Array(20), { x: 0, pixelWidth: 2, rows: 2, pixels: new Uint8Array(16) }, 1),
    ).toThrow('scratchBuffer trop petit: 20 octets, 24 requis');
  });
});
