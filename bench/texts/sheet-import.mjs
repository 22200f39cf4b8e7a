// Import of a 100-page PDF dialogue sheet (4,000 rows, ruled table, coloured role cells): the
// sheet reader of the page (PDF parsing in its worker, table recovery, draft), run in headless
// Chromium as the page runs it, against `pdftotext -layout` on the same file. Goal: at most 2×
// pdftotext. Usage: node bench/texts/sheet-import.mjs [pairs]
import { spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { median, pairedRuns } from "../lib.mjs";

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const PAIRS = Number(process.argv[2] ?? 6);
const PAGES = 100;
const ROWS_PER_PAGE = 40;
const GOAL = 2;

// The page's modules run under Node as Vite compiles them for the application.
const require = createRequire(here("../../ui/package.json"));
const { createServer } = await import(
  pathToFileURL(require.resolve("vite")).href
);
const server = await createServer({
  configFile: false,
  logLevel: "error",
  root: here("../../ui"),
  resolve: { alias: { $lib: here("../../ui/src/lib") } },
  server: { host: "127.0.0.1", port: 0, hmr: false },
  appType: "custom",
});
let browser;
try {
  const { writeSheetPdf } = await server.ssrLoadModule(
    "$lib/dialogue-sheet/testing/sheet-pdf.ts",
  );
  const two = (n) => String(n).padStart(2, "0");
  const time = (s) =>
    `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)},000`;
  const lines = Array.from({ length: PAGES * ROWS_PER_PAGE }, (_, i) => ({
    number: String(i + 1),
    start: time(i * 2),
    end: time(i * 2 + 1),
    role: `RÔLE ${i % 12}`,
    text: `Réplique numéro ${i + 1}, dite à voix basse.`,
    roleFill: ["#E11D48", "#2563EB", "#16A34A"][i % 3],
  }));
  const bytes = await writeSheetPdf(lines, {
    header: ["N°", "Début", "Fin", "Personnage", "Dialogue"],
    columns: [40, 80, 160, 240, 340],
    rules: true,
    headerEveryPage: true,
    rowsPerPage: ROWS_PER_PAGE,
  });
  const file = join(mkdtempSync(join(tmpdir(), "sheet-bench-")), "sheet.pdf");
  writeFileSync(file, bytes);

  await server.listen();
  const origin = `http://127.0.0.1:${server.httpServer.address().port}`;
  server.middlewares.use("/sheet.pdf", (_request, response) =>
    response.end(Buffer.from(bytes)),
  );
  const { launchChromium } = await import("../../ui/e2e/support.mjs");
  browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(`${origin}/sheet.pdf`);
  const first = await page.evaluate(async () => {
    const sheet = await import("/src/lib/dialogue-sheet/dialogue-sheet.ts");
    const bytes = new Uint8Array(
      await (await fetch("/sheet.pdf")).arrayBuffer(),
    );
    window.readSheet = async () => {
      const started = performance.now();
      const read = await sheet.readDialogueSheet(bytes.slice());
      return { rows: read.rows.length, ms: performance.now() - started };
    };
    // The worker and the modules are loaded once, as in the page; its first sheet is shown apart.
    return (await window.readSheet()).ms;
  });

  let rows = 0;
  const { measuredMs, baselineMs } = await pairedRuns(
    PAIRS,
    async () => {
      const read = await page.evaluate(() => window.readSheet());
      rows = read.rows;
    },
    async () => {
      const run = spawnSync("pdftotext", ["-layout", file, "-"], {
        maxBuffer: 1 << 26,
      });
      if (run.status !== 0) throw new Error(`pdftotext failed: ${run.stderr}`);
    },
  );
  const measured = median(measuredMs);
  const baseline = median(baselineMs);
  console.log(
    `pdf sheet import, ${PAGES} pages (${(bytes.length / 1e6).toFixed(1)} MB, ${rows} rows), ` +
      `${PAIRS} pairs: median ${measured.toFixed(0)} ms against pdftotext -layout ` +
      `${baseline.toFixed(0)} ms = ${(measured / baseline).toFixed(2)}× (goal at most ${GOAL}×); ` +
      `the page's first sheet ${first.toFixed(0)} ms = ${(first / baseline).toFixed(2)}×`,
  );
  if (rows !== lines.length)
    throw new Error(`only ${rows} of ${lines.length} rows read`);
} finally {
  await browser?.close();
  await server.close();
}
