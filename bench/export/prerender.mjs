// Band pre-render of a video export at 1080p (lane scale 2, zoom 2: a band 224 px high at
// 400 px/s), in headless Chromium:
// - a 60-minute, 3,000-phrase project drawn tile by tile as the export draws it: tiles per
//   second and the time of the whole band;
// - the real program through the browser bridge exporting a project as dense
//   (50 phrases a minute) for 20 s with its band, at 1080p, 60 i/s: the band's share of the whole export,
//   and the 60-minute band against the 60-minute export this rate gives. Goal: under 25 %.
// Usage: node bench/export/prerender.mjs <velmiran> [minutes=60] [phrases=3000]
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { bundlePage } from "../lib.mjs";

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const [velmiran, minutesArg, phrasesArg] = process.argv.slice(2);
process.env.VELMIRAN_BIN = path.resolve(velmiran);
const minutes = Number(minutesArg ?? 60);
const phraseCount = Number(phrasesArg ?? 3000);
const {
  freshHome,
  launchChromium,
  startBridge,
  startSoundServer,
  stopProcess,
  invokeIn,
} = await import("../../ui/e2e/support.mjs");
const { createDubbingProject } =
  await import("../../ui/e2e/dubbing-project.mjs");

/** The band of the whole project, drawn in a bare page. */
async function wholeBand() {
  const script = await bundlePage(here("prerender-page.ts"), "prerenderBench");
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({
      viewport: { width: 1920, height: 1080 },
    });
    page.on("pageerror", (err) => console.error(`page error: ${err.message}`));
    await page.setContent("<!doctype html><html><body></body></html>");
    await page.addScriptTag({ content: script });
    return await page.evaluate(
      ([m, n]) => globalThis.prerenderBench.run(m, n),
      [minutes, phraseCount],
    );
  } finally {
    await browser.close();
  }
}

/** One minute exported by the program from the export screen; the band's and the whole time. */
async function oneMinuteExport() {
  // 20 s: every command through the browser bridge must answer within its 2-minute deadline.
  const seconds = 20;
  const fresh = freshHome("velmiran-bench-export-");
  const video = path.join(fresh.home, "film.mp4");
  // prettier-ignore
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `testsrc2=size=1280x720:rate=25:d=${seconds}`, '-f', 'lavfi', '-i', `sine=frequency=220:d=${seconds}`,
    '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', video]);
  const count = Math.round((phraseCount / minutes / 60) * seconds);
  const phrases = Array.from({ length: count }, (_, i) => {
    const start = (i * seconds) / count + 0.1;
    return {
      id: `p${i}`,
      startTime: start,
      endTime: start + ((seconds / count) * (5 + (i % 4))) / 10,
      text: [
        "Bonjour, qui êtes-vous ?",
        "Un ami de passage.",
        "Entrez donc vite.",
      ][i % 3],
      roleId: i % 2 ? "r2" : "r1",
    };
  });
  const sound = await startSoundServer();
  const started = startBridge({ ...fresh.env, ...sound.env });
  const browser = await launchChromium();
  const lines = [];
  try {
    const page = await (
      await browser.newContext({ viewport: { width: 1920, height: 1080 } })
    ).newPage();
    page.on(
      "console",
      (m) => m.text().startsWith("[export]") && lines.push(m.text()),
    );
    await page.goto(await started.address);
    await page
      .getByRole("heading", { name: "Bibliothèque de projets" })
      .waitFor();
    await invokeIn(page, "ffmpeg_ensure_ready");
    await createDubbingProject(page, {
      appData: fresh.appData,
      userFile: path.join(fresh.home, "Doublage.zezera"),
      phrases,
      video,
      seconds,
    });
    const card = page
      .locator("[data-project-id]")
      .filter({ hasText: "Doublage" });
    await card.getByRole("button", { name: "Doublage" }).first().click();
    await page.waitForFunction(
      () =>
        document.querySelector('section[aria-label="Vidéo"] video')
          ?.readyState >= 2,
      null,
      { timeout: 120_000 },
    );
    await page.getByRole("button", { name: "Fichier" }).click();
    await page.getByRole("menuitem", { name: "Exporter…" }).click();
    const screen = page.getByRole("dialog", { name: "Export", exact: true });
    await screen.getByLabel("1080p HQ · Détaillé").check();
    await screen.getByRole("button", { name: "Exporter la vidéo" }).click();
    await page
      .getByRole("heading", { name: "Export vidéo terminé" })
      .or(
        page.getByRole("status", { name: "Export vidéo" }).getByText("Erreur"),
      )
      .waitFor({ timeout: 600_000 });
    const failed = page.getByRole("status", { name: "Export vidéo" });
    if (await failed.isVisible()) throw new Error(await failed.innerText());
  } finally {
    await browser.close();
    await stopProcess(started.child);
    await sound.stop();
    rmSync(fresh.home, { recursive: true, force: true });
  }
  const number = (pattern) =>
    Number(lines.map((l) => pattern.exec(l)?.[1]).find(Boolean));
  return {
    tiles: number(/(\d+) tuiles en/),
    bandMs: number(/tuiles en (\d+) ms/),
    totalMs: number(/terminé en (\d+) ms/),
    seconds,
  };
}

const band = await wholeBand();
const rate = band.tiles / (band.ms / 1000);
console.log(
  `band pre-render, ${minutes} min, ${phraseCount} phrases, 1080p: ${band.tiles} tiles of ` +
    `4,096 × ${band.bandHeight} px (${band.columns} columns, ${band.chunks} chunk(s)) in ` +
    `${(band.ms / 1000).toFixed(2)} s: ${rate.toFixed(1)} tiles/s (first tile ${band.firstTileMs.toFixed(0)} ms)`,
);
const run = await oneMinuteExport();
const share = run.bandMs / run.totalMs;
const encodePerSecond = (run.totalMs - run.bandMs) / run.seconds;
const extrapolated = band.ms / (band.ms + encodePerSecond * minutes * 60);
console.log(
  `video export, ${run.seconds} s at 1080p 60 i/s from the export screen: band ${run.tiles} tiles in ` +
    `${run.bandMs} ms of ${run.totalMs} ms, share ${(share * 100).toFixed(1)} %; ` +
    `${minutes} min: band ${(band.ms / 1000).toFixed(1)} s against ` +
    `${((encodePerSecond * minutes * 60) / 1000).toFixed(0)} s of the rest, share ` +
    `${(extrapolated * 100).toFixed(1)} % (goal < 25 %)`,
);
