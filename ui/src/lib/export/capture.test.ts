// The capture surface on a real 2D canvas (Skia through @napi-rs/canvas): the tiles are the
// editor painter's pixels, and tiles side by side are the band drawn in one piece.
import { createCanvas } from '@napi-rs/canvas';
import { describe, expect, it } from 'vitest';
import type { BandContext } from '$lib/band/frame';
import { paintBandContent } from '$lib/band/painter';
import { BandTypesetter, contextMeasurer } from '$lib/band/text-layout';
import { exportBandLayout } from './band-strip';
import { BandCapture, exportBandFrame, halve, supersampling, type CaptureScene } from './capture';
import { appearance, line, testProject } from './testing/project';

const makeCanvas = (w: number, h: number) => createCanvas(w, h) as never;

function scene(change: Partial<Parameters<typeof appearance>[0]> = {}): CaptureScene {
  const project = testProject({
    phrases: [
      line('a', 0.2, 1.4, { roleId: 'r', trackId: 0 }),
      line('b', 1.35, 2.6, { roleId: 's', trackId: 1 }),
      line('c', 2.9, 3.6, { roleId: 'r', trackId: 0 }),
    ],
  });
  const look = appearance({
    previewZoom: 1,
    previewLaneScale: 1,
    previewShowTicks: true,
    ...change,
  });
  const content = { phrases: project.phrases, trackVisibility: new Map<number, boolean>() };
  return {
    project,
    appearance: look,
    content,
    layout: exportBandLayout({ project, appearance: look, content, sidebarWidth: 128 }),
    background: '#0d0e14',
  };
}

/** Columns [x, x + w) of an RGBA image `width` pixels wide. */
function columns(pixels: Uint8ClampedArray, width: number, x: number, w: number) {
  const rows = pixels.length / 4 / width;
  const out = new Uint8ClampedArray(w * rows * 4);
  for (let y = 0; y < rows; y++) {
    out.set(pixels.subarray((y * width + x) * 4, (y * width + x + w) * 4), y * w * 4);
  }
  return out;
}

describe('band tiles', () => {
  it.each([1, 2])('at density %i are the editor painter’s pixels, reduced from ×2', (density) => {
    const s = scene();
    const tile = { x: 160, width: 300, density, transparent: false };
    const pixels = new BandCapture(makeCanvas).extractTile(s, tile);

    // The painter itself, on its own canvas, at twice the density, then halved.
    const w = 300 * density * 2;
    const h = s.layout.bandHeight * density * 2;
    const canvas = createCanvas(w, h);
    const ctx = canvas.getContext('2d') as unknown as BandContext;
    const frame = exportBandFrame(s, tile, density * 2, new BandTypesetter(contextMeasurer(ctx)));
    paintBandContent(ctx, frame);
    const reference = halve(canvas.getContext('2d').getImageData(0, 0, w, h).data, w, h);
    expect(pixels.length).toBe(300 * density * s.layout.bandHeight * density * 4);
    expect(Buffer.from(pixels).equals(Buffer.from(reference))).toBe(true);
  });

  it('side by side equal the band drawn in one piece', () => {
    const s = scene();
    const capture = new BandCapture(makeCanvas);
    const whole = capture.extractTile(s, { x: 0, width: 1000, density: 1, transparent: false });
    for (const [x, w] of [
      [0, 256],
      [256, 512],
      [768, 232],
    ]) {
      const tile = capture.extractTile(s, { x, width: w, density: 1, transparent: false });
      expect(
        Buffer.from(tile).equals(Buffer.from(columns(whole, 1000, x, w))),
        `tile at ${x}`,
      ).toBe(true);
    }
  });

  it('draw the phrases in their role colours over the background, without a playhead', () => {
    const s = scene({ previewShowTicks: false });
    const pixels = new BandCapture(makeCanvas).extractTile(s, {
      x: 0,
      width: 400,
      density: 1,
      transparent: false,
    });
    const at = (x: number, y: number) => [
      ...pixels.subarray((y * 400 + x) * 4, (y * 400 + x) * 4 + 4),
    ];
    let red = 0;
    let yellow = 0;
    for (let y = 0; y < s.layout.bandHeight; y++) {
      for (let x = 0; x < 400; x++) {
        const [r, g, b] = at(x, y);
        if (r > 180 && g < 80 && b < 80) red++;
        if (r > 180 && g > 180 && b < 80) yellow++;
      }
    }
    expect(red).toBeGreaterThan(100);
    expect(yellow).toBeGreaterThan(100);
    // Nothing is drawn at 3.9 s on track 1 but the band's background (or its stripe).
    const [r, g, b, a] = at(395, s.layout.tracksTop + s.layout.laneHeight + 20);
    expect(Math.max(Math.abs(r - 13), Math.abs(g - 14), Math.abs(b - 20))).toBeLessThan(8);
    expect(a).toBe(255);
  });

  it('leave the background out when transparent', () => {
    const s = scene({ previewShowTicks: false });
    const pixels = new BandCapture(makeCanvas).extractTile(s, {
      x: 1800,
      width: 100,
      density: 1,
      transparent: true,
    });
    // Past the last phrase, only the tracks' faint stripes and lines remain.
    const alphas = pixels.filter((_, i) => i % 4 === 3);
    const clear = alphas.filter((a) => a < 20).length;
    expect(clear / alphas.length).toBeGreaterThan(0.95);
  });
});

describe('supersampling', () => {
  it.each([
    [4096, 448, 2],
    [8192, 300, 2],
    [8193, 300, 1],
    [8000, 8000, 2],
    [8000, 8400, 1],
  ])('%i × %i → ×%i', (w, h, factor) => {
    expect(supersampling(w, h)).toBe(factor);
  });

  it('halving weighs colours by their alpha', () => {
    const source = Uint8ClampedArray.from([
      255, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 0, 255, 0,
    ]);
    expect([...halve(source, 2, 2)]).toEqual([255, 0, 0, 128]);
  });
});

describe('the track-name column', () => {
  it('is absent without names, drawn on the background with them', () => {
    const capture = new BandCapture(makeCanvas);
    expect(capture.extractSidebarPixels(scene(), 1)).toBeNull();
    const named = scene({ previewShowTrackNames: true });
    const pixels = capture.extractSidebarPixels(named, 2)!;
    expect(pixels.length).toBe(named.layout.sidebarWidth * 2 * named.layout.bandHeight * 2 * 4);
    const bright = pixels.filter((v, i) => i % 4 === 0 && v > 100).length;
    expect(bright).toBeGreaterThan(20);
  });

  it('marks each track with a bar in its colour, and tints every second track', () => {
    const named = scene({ previewShowTrackNames: true });
    const tracks = named.project.timeline.tracks.map((t, i) =>
      i === 0 ? { ...t, color: '#ff0000' } : t,
    );
    const look = {
      ...named,
      project: { ...named.project, timeline: { ...named.project.timeline, tracks } },
    };
    const { layout } = look;
    const width = layout.sidebarWidth;
    const pixels = new BandCapture(makeCanvas).extractSidebarPixels(look, 1)!;
    const at = (x: number, y: number) => [
      ...pixels.slice((y * width + x) * 4, (y * width + x) * 4 + 3),
    ];
    const middle = (track: number) =>
      Math.round(layout.tracksTop + layout.trackYOffsets[track]! + layout.laneHeight / 2);
    expect(at(1, middle(0))).toEqual([255, 0, 0]);
    // The second track's row is lighter than the first's on the dark background.
    expect(at(width - 4, middle(1))[0]).toBeGreaterThan(at(width - 4, middle(0))[0]);
  });
});
