// Dragging one phrase, then a loop's end edge, across a band of 3,000 phrases over 8 tracks, in
// the real program through the browser bridge and headless Chromium, one pointer move per step:
// the page's own work per step (its pointer handlers and animation-frame callbacks with the
// updates they queue, timed in the page), goal p95 ≤ 8 ms;
// the whole main thread's busy time in each frame drawn during the drag (with style, layout,
// paint, commit and any other task), from a Chromium trace, goal p95 ≤ 16.7 ms (one frame at
// 60 Hz), with the layouts; and a counter of the other phrases' blocks touched during the drag
// (goal 0: no relayout of unchanged phrases).
// Usage: node bench/editor/drag.mjs [build/velmiran]
import { readFileSync, rmSync } from "node:fs";
import path from "node:path";
import {
  fillProject,
  LOOP,
  makeLongVideo,
  PHRASES,
  TRACKS,
} from "./drag-project.mjs";
import {
  freshHome,
  launchChromium,
  startBridge,
  startSoundServer,
  stopProcess,
} from "../../ui/e2e/support.mjs";

if (process.argv[2]) process.env.VELMIRAN_BIN = path.resolve(process.argv[2]);
const STEPS = 150;

/** Trace categories with the main thread's tasks and the frames' starts. */
const TRACE_CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
];

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * q) - 1)];
};

/**
 * What a Chromium trace tells of the page's main thread: its busy time in each frame (ms), the
 * top-level tasks between the start of one animation frame and the next, and its layouts.
 */
function mainThreadOf(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const threads = new Map();
  const on = (e) => {
    const key = `${e.pid}:${e.tid}`;
    if (!threads.has(key))
      threads.set(key, { frames: [], tasks: [], layouts: 0 });
    return threads.get(key);
  };
  const mains = new Set(
    events
      .filter(
        (e) =>
          e.ph === "M" &&
          e.name === "thread_name" &&
          e.args.name === "CrRendererMain",
      )
      .map((e) => `${e.pid}:${e.tid}`),
  );
  for (const e of events) {
    if (!mains.has(`${e.pid}:${e.tid}`)) continue;
    if (e.name === "AnimationFrame" && e.ph === "b") on(e).frames.push(e.ts);
    if (e.name === "RunTask" && e.ph === "X") on(e).tasks.push(e);
    if (e.name === "Layout" && e.ph === "X") on(e).layouts++;
  }
  // The page's renderer is the one that drew the drag's frames.
  const { frames, tasks, layouts } = [...threads.values()].sort(
    (a, b) => b.frames.length - a.frames.length,
  )[0];
  frames.sort((a, b) => a - b);
  tasks.sort((a, b) => a.ts - b.ts);
  const busy = [];
  let next = 0;
  for (let i = 0; i + 1 < frames.length; i++) {
    const [from, to] = [frames[i], frames[i + 1]];
    let sum = 0;
    while (next < tasks.length && tasks[next].ts + tasks[next].dur <= from)
      next++;
    for (let j = next; j < tasks.length && tasks[j].ts < to; j++) {
      sum +=
        Math.min(tasks[j].ts + tasks[j].dur, to) - Math.max(tasks[j].ts, from);
    }
    busy.push(sum / 1000);
  }
  return { busy, layouts };
}

const fresh = freshHome("velmiran-drag-bench-");
const video = path.join(fresh.home, "long.mp4");
const file = path.join(fresh.home, "Bande.zezera");
makeLongVideo(video);
const sound = await startSoundServer();
const browser = await launchChromium();
let child;
try {
  // A project made as a user makes one, then filled with the band and opened again.
  let started = startBridge({ ...fresh.env, ...sound.env });
  child = started.child;
  let page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.goto(await started.address);
  await page.getByRole("button", { name: "Nouveau projet" }).click();
  await page.getByLabel("Nom du projet").fill("Bande");
  await page.getByLabel("Vidéo").fill(video);
  await page.getByLabel("Emplacement").fill(file);
  await page.getByRole("button", { name: "Créer le projet" }).click();
  await page.getByRole("region", { name: "Bande rythmo" }).waitFor();
  await page.keyboard.press("Control+s");
  await page.getByText("Toutes les modifications sont enregistrées").waitFor();
  await page.close();
  await stopProcess(child);
  fillProject(file);

  started = startBridge({ ...fresh.env, ...sound.env }, [file]);
  child = started.child;
  page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  // The page's own work: every pointer handler and animation-frame callback, timed.
  await page.addInitScript(() => {
    window.__work = 0;
    // Up to the end of the microtasks it queued (the interface's updates run there).
    const timed = (run) =>
      function (...args) {
        const start = performance.now();
        try {
          return run.apply(this, args);
        } finally {
          queueMicrotask(() => (window.__work += performance.now() - start));
        }
      };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => raf(timed(callback));
    const add = EventTarget.prototype.addEventListener;
    EventTarget.prototype.addEventListener = function (
      type,
      listener,
      options,
    ) {
      if (type.startsWith("pointer") && typeof listener === "function") {
        const wrapped = timed(listener);
        listener.__timed = wrapped;
        return add.call(this, type, wrapped, options);
      }
      return add.call(this, type, listener, options);
    };
    const remove = EventTarget.prototype.removeEventListener;
    EventTarget.prototype.removeEventListener = function (
      type,
      listener,
      options,
    ) {
      return remove.call(this, type, listener?.__timed ?? listener, options);
    };
  });
  await page.goto(await started.address);
  await page
    .getByRole("region", { name: "Bande rythmo" })
    .waitFor({ timeout: 60_000 });
  const blocks = page.locator("[data-band-overlay] [data-band-phrase]");
  await blocks.nth(40).waitFor();
  const count = await blocks.count();
  const target = blocks.nth(Math.floor(count / 3));
  const dragged = await target.getAttribute("data-band-phrase");
  const box = await target.boundingBox();

  // One frame: resolves after the next frame's callbacks, with the page's work so far.
  const frame = () =>
    page.evaluate(
      () =>
        new Promise((resolve) =>
          requestAnimationFrame(() =>
            setTimeout(() => {
              const work = window.__work;
              window.__work = 0;
              resolve(work);
            }),
          ),
        ),
    );

  /**
   * A press at (x0, y0) moved 3 px right a frame and `dy` px down in all, away from the
   * auto-scrolling edges; every change to a phrase's block other than `keep` is counted.
   */
  async function measure(what, x0, y0, dy, keep) {
    await page.evaluate((keep) => {
      window.__touched = 0;
      window.__observer?.disconnect();
      window.__observer = new MutationObserver((records) => {
        for (const r of records) {
          const block = (
            r.target instanceof Element ? r.target : r.target.parentElement
          )?.closest("[data-band-phrase]");
          const added = [...r.addedNodes].filter(
            (n) => n instanceof Element && n.matches("[data-band-phrase]"),
          );
          if (block && block.getAttribute("data-band-phrase") !== keep)
            window.__touched++;
          window.__touched += added.filter(
            (n) => n.getAttribute("data-band-phrase") !== keep,
          ).length;
        }
      });
      window.__observer.observe(document.querySelector("[data-band-overlay]"), {
        subtree: true,
        attributes: true,
        childList: true,
      });
    }, keep);
    await page.mouse.move(x0, y0);
    await browser.startTracing(page, { categories: TRACE_CATEGORIES });
    await page.mouse.down();
    await page.mouse.move(x0 + 5, y0);
    await frame();
    const work = [];
    for (let i = 1; i <= STEPS; i++) {
      await page.mouse.move(x0 + 5 + i * 3, y0 + Math.round((i / STEPS) * dy));
      work.push(await frame());
    }
    await page.mouse.up();
    const { busy: frames, layouts } = mainThreadOf(await browser.stopTracing());
    await page.evaluate(() => window.__observer.disconnect());
    const touched = await page.evaluate(() => window.__touched);
    const p95 = quantile(work, 0.95);
    const frameP95 = quantile(frames, 0.95);
    const ms = (v) => `${v.toFixed(2)} ms`;
    console.log(
      `drag of ${what} over ${PHRASES} phrases, ${TRACKS} tracks, ${STEPS} steps: ` +
        `page work p50 ${ms(quantile(work, 0.5))}, p95 ${ms(p95)} ` +
        `(${(p95 / 8).toFixed(2)}× the 8 ms goal), worst ${ms(Math.max(...work))}; ` +
        `main thread per frame (${frames.length} frames) p50 ${ms(quantile(frames, 0.5))}, ` +
        `p95 ${ms(frameP95)} (${(frameP95 / 16.7).toFixed(2)}× the 16.7 ms goal), ` +
        `worst ${ms(Math.max(...frames))}; ` +
        `${(frames.length / STEPS).toFixed(1)} frames a step; ` +
        `${layouts} layouts; other phrases' blocks touched: ${touched} (goal 0)`,
    );
  }

  // The phrase goes down over the tracks as well: at once after the project opened, then
  // another one again.
  await measure(
    "one phrase (the first drag)",
    box.x + box.width / 2,
    box.y + box.height / 2,
    150,
    dragged,
  );
  // The block nearest to where the first one was held, as far from the band's edges.
  const again = await page.evaluate(
    ({ x, y, dragged }) => {
      const near = [
        ...document.querySelectorAll("[data-band-overlay] [data-band-phrase]"),
      ]
        .filter((block) => block.getAttribute("data-band-phrase") !== dragged)
        .map((block) => {
          const box = block.getBoundingClientRect();
          const centre = {
            x: box.left + box.width / 2,
            y: box.top + box.height / 2,
          };
          const far = Math.hypot(centre.x - x, centre.y - y);
          return { id: block.getAttribute("data-band-phrase"), ...centre, far };
        })
        .sort((a, b) => a.far - b.far);
      return near[0];
    },
    { x: box.x + box.width / 2, y: box.y + box.height / 2, dragged },
  );
  await measure("one phrase again", again.x, again.y, 150, again.id);
  // Back at the start, the loop's end edge (its area is 12 px around its line, down to the
  // band's bottom) is grabbed below the phrases' text; 200 px a second at zoom 1.
  await page.keyboard.press("Home");
  await page.waitForFunction(() => {
    const block = document.querySelector(
      "[data-band-overlay] [data-band-phrase]",
    );
    return block && block.getBoundingClientRect().left > 0;
  });
  const canvas = await page
    .locator('section[aria-label="Bande rythmo"] .canvases')
    .boundingBox();
  await measure(
    "a loop's end edge",
    canvas.x + LOOP.end * 200,
    canvas.y + canvas.height - 20,
    0,
    null,
  );
  // The drag was the loop's: its end moved along, as the saved file tells.
  await page.keyboard.press("Control+s");
  await page.getByText("Toutes les modifications sont enregistrées").waitFor();
  const loop = JSON.parse(readFileSync(file, "utf8")).loops[0];
  if (!(loop.endTime > LOOP.end + 1)) {
    throw new Error(`the loop's end did not follow the drag: ${loop.endTime}`);
  }
} finally {
  await browser.close();
  if (child) await stopProcess(child);
  await sound.stop();
  rmSync(fresh.home, { recursive: true, force: true });
}
