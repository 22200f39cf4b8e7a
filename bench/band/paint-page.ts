// Runs in headless Chromium (bench/band/paint.mjs): times the band's content repaint on a real
// canvas while it scrolls, for a project of 3,000 phrases over 8 tracks.
import type { BandContext } from '$lib/band/frame';
import { TextBitmaps } from '$lib/band/text-bitmaps';
import { DPR, HEIGHT, scrollingBand, WIDTH } from './scrolling-band';

export interface PaintTimes {
  zoom: number;
  frames: number;
  /** Milliseconds of the first frame (every visible phrase laid out for the first time). */
  first: number;
  /** Painting only, and painting then rasterising (a one-pixel read forces the raster). */
  record: number[];
  raster: number[];
}

export function run(frames: number): PaintTimes[] {
  return [1, 5].map((zoom) => {
    const canvas = document.createElement('canvas');
    canvas.width = WIDTH * DPR;
    canvas.height = HEIGHT * DPR;
    document.body.append(canvas);
    const ctx = canvas.getContext('2d')!;
    // As in the editor: phrase texts kept as bitmaps on off-screen canvases.
    const bitmaps = new TextBitmaps((width, height) => {
      const surface = new OffscreenCanvas(width, height);
      const ctx = surface.getContext('2d') as unknown as BandContext;
      return { ctx, finish: () => surface.transferToImageBitmap() };
    });
    const band = scrollingBand(ctx as unknown as BandContext, 3000, zoom, 11, bitmaps);
    band.viewport.scrollTo(100 * 200 * zoom);
    const times: PaintTimes = { zoom, frames, first: 0, record: [], raster: [] };
    for (let i = 0; i <= frames; i++) {
      const start = performance.now();
      band.paint();
      const painted = performance.now();
      ctx.getImageData(0, 0, 1, 1);
      const rastered = performance.now();
      if (i === 0) times.first = rastered - start;
      else {
        times.record.push(painted - start);
        times.raster.push(rastered - start);
      }
      band.step();
    }
    canvas.remove();
    return times;
  });
}
