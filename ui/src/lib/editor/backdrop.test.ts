// The backdrop's pyramid on real 2D canvases (Skia through @napi-rs/canvas).
import { createCanvas, type Canvas } from '@napi-rs/canvas';
import { describe, expect, it } from 'vitest';
import {
  BLEND_ALPHA,
  CanvasBackdrop,
  coverCrop,
  drawInterval,
  pyramidSizes,
  type BackdropContext,
} from './backdrop';

const surface = (width: number, height: number) => {
  const canvas = createCanvas(width, height);
  return { canvas, ctx: canvas.getContext('2d') as unknown as BackdropContext };
};

/** A frame painted by `paint` on a canvas of the given size. */
function frame(width: number, height: number, paint: (ctx: CanvasRenderingContext2D) => void) {
  const canvas = createCanvas(width, height);
  paint(canvas.getContext('2d') as unknown as CanvasRenderingContext2D);
  return { image: canvas, width, height };
}

const solid = (colour: string, width = 64, height = 36) =>
  frame(width, height, (ctx) => {
    ctx.fillStyle = colour;
    ctx.fillRect(0, 0, width, height);
  });

function backdrop(width: number, height: number) {
  let clock = 0;
  const target = createCanvas(width, height);
  const painter = new CanvasBackdrop(
    target.getContext('2d') as unknown as BackdropContext,
    { width, height },
    surface,
    () => clock,
  );
  const pixel = (x: number, y: number) =>
    Array.from((target as Canvas).getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3));
  return { painter, pixel, at: (ms: number) => (clock = ms) };
}

describe('blurred backdrop', () => {
  it('builds five levels from twice the backdrop, halving each time', () => {
    expect(pyramidSizes({ width: 256, height: 144 })).toEqual([
      { width: 512, height: 288 },
      { width: 256, height: 144 },
      { width: 128, height: 72 },
      { width: 64, height: 36 },
      { width: 32, height: 18 },
    ]);
  });

  it.each([
    [
      { width: 1920, height: 1080 },
      { width: 100, height: 100 },
      { x: 420, y: 0, width: 1080, height: 1080 },
    ],
    [
      { width: 1080, height: 1920 },
      { width: 160, height: 90 },
      { x: 0, y: 656.25, width: 1080, height: 607.5 },
    ],
  ])('crops %o to the centre for a %o backdrop', (source, target, crop) => {
    expect(coverCrop(source, target)).toEqual(crop);
  });

  it('draws a 1080p frame at most every 20.7 ms unless forced', () => {
    expect(drawInterval(1920, 1080)).toBeCloseTo(20.736, 3);
    const { painter, at } = backdrop(64, 36);
    const red = solid('#ff0000', 1920, 1080);
    expect(painter.draw(red)).toBe(true);
    at(10);
    expect(painter.draw(red)).toBe(false);
    expect(painter.draw(red, true)).toBe(true);
    at(31);
    expect(painter.draw(red)).toBe(true);
  });

  it('blends a new frame over the last when large frames are drawn 60 ms or more apart', () => {
    // 3840 × 2160: one draw every 82.9 ms.
    const { painter, pixel, at } = backdrop(64, 36);
    painter.draw(solid('#ff0000', 3840, 2160));
    at(100);
    painter.draw(solid('#0000ff', 3840, 2160));
    const [r, , b] = pixel(32, 18);
    expect(b / 255).toBeCloseTo(BLEND_ALPHA, 1);
    expect(r / 255).toBeCloseTo(1 - BLEND_ALPHA, 1);
    painter.draw(solid('#0000ff', 3840, 2160), true);
    expect(pixel(32, 18)).toEqual([0, 0, 255]);
  });

  it('blurs a hard edge into a gradient and keeps the far sides', () => {
    const { painter, pixel } = backdrop(128, 72);
    painter.draw(
      frame(128, 72, (ctx) => {
        ctx.fillStyle = '#000000';
        ctx.fillRect(0, 0, 64, 72);
        ctx.fillStyle = '#ffffff';
        ctx.fillRect(64, 0, 64, 72);
      }),
      true,
    );
    const row = Array.from({ length: 128 }, (_, x) => pixel(x, 36)[0]);
    expect(row[2]).toBeLessThan(40);
    expect(row[125]).toBeGreaterThan(215);
    // Several columns around the edge hold intermediate greys, rising from left to right.
    const greys = row.filter((v) => v > 40 && v < 215);
    expect(greys.length).toBeGreaterThan(5);
    for (let x = 1; x < 128; x++) expect(row[x]).toBeGreaterThanOrEqual(row[x - 1] - 2);
  });
});
