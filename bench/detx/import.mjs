// DETX import of a 3,000-line file in headless Chromium, as the page does it once the file is
// read (parsing, the dialog's line count, conversion to a project). Goal: p95 under 500 ms.
// Usage: node bench/detx/import.mjs [runs]
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchChromium } from '../../ui/e2e/support.mjs';

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const RUNS = Number(process.argv[2] ?? 40);
const LINES = 3000;
const GOAL_MS = 500;

async function bundle() {
  const require = createRequire(here('../../ui/package.json'));
  const load = (name) => import(pathToFileURL(require.resolve(name)).href);
  const { build } = await load('vite');
  const { svelte } = await load('@sveltejs/vite-plugin-svelte');
  const outDir = here('../../build/bench-detx');
  await build({
    configFile: false,
    logLevel: 'warn',
    plugins: [svelte()],
    resolve: { alias: { $lib: here('../../ui/src/lib') } },
    build: {
      outDir,
      emptyOutDir: true,
      lib: {
        entry: here('import-page.ts'),
        formats: ['iife'],
        name: 'detxBench',
        fileName: () => 'bench-detx.js',
      },
    },
  });
  return readFileSync(`${outDir}/bench-detx.js`, 'utf8');
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * q) - 1)];
};

const script = await bundle();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  page.on('pageerror', (err) => console.error(`page error: ${err.message}`));
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: script });
  const r = await page.evaluate(
    ([lines, runs]) => globalThis.detxBench.run(lines, runs),
    [LINES, RUNS],
  );
  const p95 = quantile(r.runs, 0.95);
  console.log(
    `detx import, ${LINES} lines (${(r.bytes / 1e6).toFixed(1)} MB, ${r.phrases} phrases), ` +
      `${r.runs.length} runs: first ${r.runs[0].toFixed(1)} ms, p50 ${quantile(r.runs, 0.5).toFixed(1)} ms, ` +
      `p95 ${p95.toFixed(1)} ms = ${(p95 / GOAL_MS).toFixed(3)} × the 500 ms goal`,
  );
  if (r.phrases < LINES) throw new Error(`only ${r.phrases} phrases imported`);
} finally {
  await browser.close();
}
