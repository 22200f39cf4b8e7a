// Imports of files shaped to be slow, in headless Chromium as the page runs them (see
// hostile-imports-page.ts): a 40,000-line DETX whose elements repeat attributes, and one 5 MB
// subtitle line of styled pieces in SRT and in ASS. Goal: each import under 2 s.
// Usage: node bench/texts/hostile-imports.mjs [runs]
import { fileURLToPath } from 'node:url';
import { median, runInBlankPage } from '../lib.mjs';

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const RUNS = Number(process.argv[2] ?? 5);
const GOAL_MS = 2000;

const cases = await runInBlankPage(
  here('hostile-imports-page.ts'),
  'hostileImportsBench',
  (runs) => globalThis.hostileImportsBench.run(runs),
  RUNS,
);
for (const c of cases) {
  const ms = median(c.runs);
  console.log(
    `${c.name} (${(c.bytes / 1e6).toFixed(1)} MB, ${c.phrases} phrases), ${c.runs.length} runs: ` +
      `median ${ms.toFixed(0)} ms, worst ${Math.max(...c.runs).toFixed(0)} ms = ` +
      `${(ms / GOAL_MS).toFixed(3)} × the 2 s goal`,
  );
  if (c.phrases === 0) throw new Error(`${c.name}: nothing imported`);
}
