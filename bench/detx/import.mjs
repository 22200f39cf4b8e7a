// DETX import of a 3,000-line file in headless Chromium, as the page does it once the file is
// read (parsing, the dialog's line count, conversion to a project). Goal: p95 under 500 ms.
// Usage: node bench/detx/import.mjs [runs]
import { fileURLToPath } from 'node:url';
import { percentile, runInBlankPage } from '../lib.mjs';

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const RUNS = Number(process.argv[2] ?? 40);
const LINES = 3000;
const GOAL_MS = 500;

const r = await runInBlankPage(
  here('import-page.ts'),
  'detxBench',
  ([lines, runs]) => globalThis.detxBench.run(lines, runs),
  [LINES, RUNS],
);
const p95 = percentile(r.runs, 95);
console.log(
  `detx import, ${LINES} lines (${(r.bytes / 1e6).toFixed(1)} MB, ${r.phrases} phrases), ` +
    `${r.runs.length} runs: first ${r.runs[0].toFixed(1)} ms, p50 ${percentile(r.runs, 50).toFixed(1)} ms, ` +
    `p95 ${p95.toFixed(1)} ms = ${(p95 / GOAL_MS).toFixed(3)} × the 500 ms goal`,
);
if (r.phrases < LINES) throw new Error(`only ${r.phrases} phrases imported`);
