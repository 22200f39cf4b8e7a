// Band content repaint in headless Chromium: a 1920 × 480 CSS px band at device pixel ratio 2
// (a 3840 × 960 canvas), 3,000 phrases over 8 tracks, waveform off, scrolled one 60 Hz step of
// following playback per frame at zoom 1 and zoom 5. Goal: p95 ≤ 6 ms, worst ≤ 16 ms.
// Reports painting alone and painting with its rasterisation. Usage: node bench/band/paint.mjs
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../ui/e2e/support.mjs';
import { bundlePage, percentile } from '../lib.mjs';

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const FRAMES = Number(process.argv[2] ?? 600);

const ms = (value) => `${value.toFixed(2)} ms`;

const script = await bundlePage(here('paint-page.ts'), 'bandBench');
const browser = await launchChromium();
try {
  const page = await browser.newPage({
    viewport: { width: 1920, height: 600 },
    deviceScaleFactor: 2,
  });
  page.on('pageerror', (err) => console.error(`page error: ${err.message}`));
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: script });
  const results = await page.evaluate((frames) => globalThis.bandBench.run(frames), FRAMES);
  for (const r of results) {
    console.log(
      `band paint, zoom ${r.zoom}, ${r.frames} frames: first ${ms(r.first)}; ` +
        `painting p95 ${ms(percentile(r.record, 95))}, worst ${ms(Math.max(...r.record))}; ` +
        `with raster p50 ${ms(percentile(r.raster, 50))}, p95 ${ms(percentile(r.raster, 95))}, ` +
        `worst ${ms(Math.max(...r.raster))} (goal p95 ≤ 6 ms, worst ≤ 16 ms)`,
    );
  }
} finally {
  await browser.close();
}
