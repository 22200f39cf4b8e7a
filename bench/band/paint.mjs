// Band content repaint in headless Chromium: a 1920 × 480 CSS px band at device pixel ratio 2
// (a 3840 × 960 canvas), 3,000 phrases over 8 tracks, waveform off, scrolled one 60 Hz step of
// following playback per frame at zoom 1 and zoom 5. Goal: p95 ≤ 6 ms, worst ≤ 16 ms.
// Reports painting alone and painting with its rasterisation. Usage: node bench/band/paint.mjs
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchChromium } from '../../ui/e2e/support.mjs';

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const FRAMES = Number(process.argv[2] ?? 600);

async function bundle() {
  const require = createRequire(here('../../ui/package.json'));
  const load = (name) => import(pathToFileURL(require.resolve(name)).href);
  const { build } = await load('vite');
  // Modules the painter reaches use Svelte's runes: compiled as the application compiles them.
  const { svelte } = await load('@sveltejs/vite-plugin-svelte');
  const outDir = here('../../build/bench-band');
  await build({
    configFile: false,
    logLevel: 'warn',
    plugins: [svelte()],
    resolve: { alias: { $lib: here('../../ui/src/lib') } },
    build: {
      outDir,
      emptyOutDir: true,
      lib: {
        entry: here('paint-page.ts'),
        formats: ['iife'],
        name: 'bandBench',
        fileName: () => 'bench-band.js',
      },
    },
  });
  return readFileSync(`${outDir}/bench-band.js`, 'utf8');
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * q) - 1)];
};
const ms = (value) => `${value.toFixed(2)} ms`;

const script = await bundle();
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
        `painting p95 ${ms(quantile(r.record, 0.95))}, worst ${ms(Math.max(...r.record))}; ` +
        `with raster p50 ${ms(quantile(r.raster, 0.5))}, p95 ${ms(quantile(r.raster, 0.95))}, ` +
        `worst ${ms(Math.max(...r.raster))} (goal p95 ≤ 6 ms, worst ≤ 16 ms)`,
    );
  }
} finally {
  await browser.close();
}
