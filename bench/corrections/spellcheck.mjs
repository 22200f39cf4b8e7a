// Spell check of a 3,000-phrase project in headless Chromium with the French Hunspell
// dictionary: the dictionary's load (fetch, WebAssembly start, affix and word files parsed) and
// the check of every phrase. Goals: load at most 500 ms, full check at most 1 s.
// Usage: node bench/corrections/spellcheck.mjs [runs]
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../../ui/e2e/support.mjs";
import { bundlePage, median } from "../lib.mjs";

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const RUNS = Number(process.argv[2] ?? 5);
const PHRASES = 3000;
const LOAD_GOAL_MS = 500;
const CHECK_GOAL_MS = 1000;
const ORIGIN = "http://velmiran.bench";
const dictionary = here("../../ui/node_modules/dictionary-fr/");

const script = await bundlePage(here("spellcheck-page.ts"), "spellBench");
const browser = await launchChromium();
const loads = [];
const checks = [];
const rechecks = [];
let issues = 0;
try {
  for (let i = 0; i < RUNS; i++) {
    // A fresh page each run: nothing of the checker is kept between loads.
    const page = await browser.newPage();
    page.on("pageerror", (err) => console.error(`page error: ${err.message}`));
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      const files = {
        "/dictionaries/fr/fr.aff": "index.aff",
        "/dictionaries/fr/fr.dic": "index.dic",
      };
      if (files[path])
        return route.fulfill({ body: readFileSync(dictionary + files[path]) });
      return route.fulfill({
        contentType: "text/html",
        body: "<!doctype html><body></body>",
      });
    });
    await page.goto(`${ORIGIN}/`);
    await page.addScriptTag({ content: script });
    const r = await page.evaluate((n) => globalThis.spellBench.run(n), PHRASES);
    loads.push(r.loadMs);
    checks.push(r.checkMs);
    rechecks.push(r.recheckMs);
    issues = r.issues;
    await page.close();
  }
} finally {
  await browser.close();
}
const load = median(loads);
const check = median(checks);
console.log(
  `spell check, ${PHRASES} phrases (${issues} flagged words), ${RUNS} runs: dictionary load median ` +
    `${load.toFixed(0)} ms = ${(load / LOAD_GOAL_MS).toFixed(3)} × the 500 ms goal; full check median ` +
    `${check.toFixed(0)} ms = ${(check / CHECK_GOAL_MS).toFixed(3)} × the 1 s goal (finding the ` +
    `words alone, suggestions known: ${median(rechecks).toFixed(0)} ms = ` +
    `${(median(rechecks) / CHECK_GOAL_MS).toFixed(3)} ×)`,
);
if (issues !== 60)
  throw new Error(`expected the 60 typos flagged, got ${issues}`);
