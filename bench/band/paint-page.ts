// Runs in headless Chromium (bench/band/paint.mjs): times the band's content repaint on a real
// canvas while it scrolls, for a project of 3,000 phrases over 8 tracks.
import { bandModelOf } from '$lib/band/band-model';
import { editorBandFrame } from '$lib/band/editor-frame';
import type { BandContext } from '$lib/band/frame';
import { BandViewport } from '$lib/band/geometry';
import { paintBandContent } from '$lib/band/painter';
import { withBandContent } from '$lib/band/testing/band-fixture.js';
import { BandTypesetter, contextMeasurer } from '$lib/band/text-layout';
import { createProject } from '$lib/document/defaults';

export interface PaintTimes {
  zoom: number;
  frames: number;
  /** Milliseconds of the first frame (every visible phrase laid out for the first time). */
  first: number;
  /** Painting only, and painting then rasterising (a one-pixel read forces the raster). */
  record: number[];
  raster: number[];
}

export function run(options: { width: number; height: number; dpr: number; frames: number }) {
  const project = withBandContent(createProject({ name: 'Banc', newId: () => 'bench' }), {
    phraseCount: 3000,
    seed: 11,
  });
  const model = bandModelOf(project);
  const results: PaintTimes[] = [];
  for (const zoom of [1, 5]) {
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(options.width * options.dpr);
    canvas.height = Math.round(options.height * options.dpr);
    document.body.append(canvas);
    const ctx = canvas.getContext('2d')! as unknown as BandContext;
    const text = new BandTypesetter(contextMeasurer(ctx));
    const viewport = new BandViewport(200 * zoom, project.timeline.totalDuration);
    viewport.vpWidth = options.width;
    viewport.scrollTo(100 * 200 * zoom);
    const times: PaintTimes = { zoom, frames: options.frames, first: 0, record: [], raster: [] };
    for (let i = 0; i <= options.frames; i++) {
      const frame = editorBandFrame({
        project,
        model,
        viewport,
        width: options.width,
        height: options.height,
        dpr: options.dpr,
        playing: true,
        playheadTime: 0,
        preferences: {
          editorRoleBadgeMode: 'smart',
          showActiveTrackTint: true,
          editorLaneAutoFit: true,
          editorLaneScale: 1,
        },
        resolutionScale: 1,
        text,
      });
      const start = performance.now();
      paintBandContent(ctx, frame);
      const painted = performance.now();
      (ctx as unknown as CanvasRenderingContext2D).getImageData(0, 0, 1, 1);
      const rastered = performance.now();
      if (i === 0) times.first = rastered - start;
      else {
        times.record.push(painted - start);
        times.raster.push(rastered - start);
      }
      // One 60 Hz step of following playback.
      viewport.scrollTo(viewport.scrollOffset + (200 * zoom) / 60);
    }
    canvas.remove();
    results.push(times);
  }
  return results;
}
