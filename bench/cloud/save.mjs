// Whole-document saves of a 3,000-phrase cloud project to the cloud stand-in on loopback, from
// headless Chromium: p95 of the page's own work per save (preparing and serialising the
// document, reading the answer and recording the version; the network excluded) against the
// 50 ms goal, and the requests each save sends.
// Usage: node bench/cloud/save.mjs [saves]
import { fileURLToPath } from "node:url";
import { launchChromium } from "../../ui/e2e/support.mjs";
import { launchCloud } from "../../testing/cloud/harness.mjs";
import { bundlePage, percentile } from "../lib.mjs";

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const SAVES = Number(process.argv[2] ?? 40);
const GOAL_MS = 50;

const cloud = await launchCloud();
const script = await bundlePage(here("save-page.ts"), "cloudSaveBench");
const browser = await launchChromium();
try {
  const { bearer } = await cloud.control("POST", "users", {
    id: "u-bench",
    name: "Banc",
    email: "bench@example.test",
  });
  const page = await browser.newPage();
  page.on("pageerror", (err) => console.error(`page error: ${err.message}`));
  // A page of the stand-in's own origin: its requests need no cross-origin permission.
  await page.goto(`${cloud.origin}/__control/requests`);
  await page.addScriptTag({ content: script });
  await cloud.control("DELETE", "requests");
  const r = await page.evaluate(
    ([origin, token, saves]) =>
      globalThis.cloudSaveBench.run(origin, token, saves),
    [cloud.origin, bearer, SAVES],
  );
  const requests = await cloud.requests();
  const puts = requests.filter((request) => request.method === "PUT").length;
  const p95 = percentile(r.own, 95);
  console.log(
    `cloud save, 3000 phrases (${(r.bytes / 1e6).toFixed(2)} MB), ${SAVES} saves: page's own work ` +
      `p50 ${percentile(r.own, 50).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms = ` +
      `${(p95 / GOAL_MS).toFixed(3)} × the 50 ms goal; ${((requests.length - 1) / SAVES).toFixed(2)} ` +
      `request per save (${puts} PUT for ${SAVES} saves, plus one POST sending the project)`,
  );
  if (puts !== SAVES) throw new Error(`${puts} PUT for ${SAVES} saves`);
} finally {
  await browser.close();
  await cloud.stop();
}
