// Dragging one phrase, then a loop's end edge, across a band of 3,000 phrases over 8 tracks (the
// project of bench/editor/drag.mjs) in the studio's own WebKitGTK window (WebKitWebDriver,
// ui/e2e-window), 150 pointer moves 16 ms apart: the time between the frames the window drew
// during each drag, read from requestAnimationFrame, goal p95 ≤ 16.7 ms (no frame missed at
// 60 Hz); the drag is checked to have moved what it held, in the saved file.
// Usage: node bench/editor/window-drag.mjs [build/velmiran]
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { percentile } from "../lib.mjs";
import {
  fillProject,
  LOOP,
  makeLongVideo,
  PHRASES,
  TRACKS,
} from "./drag-project.mjs";

if (process.argv[2]) process.env.VELMIRAN_BIN = path.resolve(process.argv[2]);
const { freshHome, until } = await import("../../ui/e2e/support.mjs");
const { createProject, Key, startWindowStudio } =
  await import("../../ui/e2e-window/support.mjs");

const STEPS = 150;
const FRAME_MS = 1000 / 60;

/** Keeps the time of every animation frame from now, and of the pointer's press and release. */
const watchFrames = (window) =>
  window.script(() => {
    const kept = (window.__frames = { times: [], down: null, up: null });
    const sample = (time) => {
      if (window.__frames !== kept) return;
      kept.times.push(time);
      requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
    const options = { capture: true, passive: true, once: true };
    addEventListener("pointerdown", (e) => (kept.down = e.timeStamp), options);
    addEventListener("pointerup", (e) => (kept.up = e.timeStamp), options);
  });

/** The intervals between the frames drawn from the press to the release (ms). */
async function takeFrames(window) {
  const { times, down, up } = await window.script(() => {
    const kept = window.__frames;
    window.__frames = null;
    return kept;
  });
  if (down === null || up === null) throw new Error("the drag was not heard");
  const during = times.filter((t) => t >= down && t <= up);
  return during.slice(1).map((t, i) => t - during[i]);
}

function report(what, intervals) {
  const ms = (v) => `${v.toFixed(2)} ms`;
  const p95 = percentile(intervals, 95);
  const missed = intervals.filter((v) => v > FRAME_MS * 1.5).length;
  console.log(
    `window drag of ${what} over ${PHRASES} phrases, ${TRACKS} tracks, ${STEPS} moves: ` +
      `frame time (${intervals.length} frames) p50 ${ms(percentile(intervals, 50))}, ` +
      `p95 ${ms(p95)} (${(p95 / FRAME_MS).toFixed(2)}× the 16.7 ms goal), ` +
      `worst ${ms(Math.max(...intervals))}; ${missed} frames over 25 ms`,
  );
}

// One profile for two starts: the first studio makes the project and is given a folder of its
// own to remove, so that the profile outlives it.
const profile = freshHome("velmiran-bench-window-drag-");
const work = mkdtempSync(
  path.join(tmpdir(), "velmiran-bench-window-drag-work-"),
);
const video = path.join(profile.home, "long.mp4");
const file = path.join(profile.home, "Bande.zezera");
makeLongVideo(video);
let studio;
try {
  studio = await startWindowStudio(
    { ...profile, home: work },
    { size: "1600x900" },
  );
  let { window } = studio;
  await createProject(window, { name: "Bande", file, video });
  await window.press("s", [Key.Control]);
  await window.waitForText("Toutes les modifications sont enregistrées");
  await studio.stop();
  fillProject(file);

  studio = await startWindowStudio(profile, { size: "1920x1080" });
  ({ window } = studio);
  await window.setSize(1600, 900);
  await window.waitFor(() => innerWidth === 1600);
  await window.click(
    await window.button("Bande", { selector: "[data-project-id] button" }),
  );
  await window.find("[data-band-overlay] [data-band-phrase]", {
    timeout: 60_000,
  });
  const before = JSON.parse(readFileSync(file, "utf8"));

  // A phrase a third of the way along the blocks, moved right and down over the tracks: at
  // once after the project opened, then again.
  const dragPhrase = async (what) => {
    const held = await window.script(() => {
      // Among those the drag's way stays within the window from.
      const blocks = [
        ...document.querySelectorAll("[data-band-overlay] [data-band-phrase]"),
      ].filter((block) => {
        const box = block.getBoundingClientRect();
        const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
        return x > 0 && x < innerWidth - 500 && y < innerHeight - 200;
      });
      const block = blocks[Math.floor(blocks.length / 3)];
      const box = block.getBoundingClientRect();
      return {
        id: block.getAttribute("data-band-phrase"),
        x: Math.round(box.left + box.width / 2),
        y: Math.round(box.top + box.height / 2),
      };
    });
    await watchFrames(window);
    await window.drag(
      held,
      { x: held.x + 5 + STEPS * 3, y: held.y + 150 },
      { steps: STEPS },
    );
    report(what, await takeFrames(window));
    return held;
  };
  const held = await dragPhrase("one phrase (the first drag)");
  await dragPhrase("one phrase again");

  // Back at the start, the loop's end edge, grabbed below the phrases' text (200 px a second).
  await window.press(Key.Home);
  const band = await window.waitFor(() => {
    const block = document.querySelector(
      "[data-band-overlay] [data-band-phrase]",
    );
    const canvases = document.querySelector(
      'section[aria-label="Bande rythmo"] .canvases',
    );
    if (!block || block.getBoundingClientRect().left <= 0) return null;
    const { x, y, height } = canvases.getBoundingClientRect();
    return { x, y, height };
  });
  const edge = { x: band.x + LOOP.end * 200, y: band.y + band.height - 20 };
  await watchFrames(window);
  await window.drag(
    edge,
    { x: edge.x + 5 + STEPS * 3, y: edge.y },
    { steps: STEPS },
  );
  report("a loop's end edge", await takeFrames(window));

  // Both drags moved what they held, as the saved file tells.
  await window.press("s", [Key.Control]);
  const startOf = (doc) => doc.phrases.find((p) => p.id === held.id).startTime;
  const saved = await until(() => {
    const doc = JSON.parse(readFileSync(file, "utf8"));
    return doc.loops[0].endTime > LOOP.end + 1 &&
      startOf(doc) !== startOf(before)
      ? doc
      : null;
  }, 20_000).catch(() => null);
  if (!saved)
    throw new Error("the drags did not move the phrase and the loop's end");
} finally {
  await studio?.stop();
  rmSync(profile.home, { recursive: true, force: true });
}
