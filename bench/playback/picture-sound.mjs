// Playing a project in the editor, in headless Chromium through the browser bridge, with the
// real engine on a private PulseAudio:
// - picture–sound offset: a video whose picture carries its own time and whose sound beeps
//   (1 kHz, 50 ms) on every whole second; each beep heard at the null sink is set against the
//   picture time the video element presented at that instant (its frame callbacks), on the
//   machine's wall clock. Goal: |offset| p95 within half a frame (20 ms at 25 fps) over 20
//   beeps, for a start on an aligned picture and for a start right after a seek (unaligned);
// - project open to first picture and audible sound for a 2-hour 1080p H.264 project (goal:
//   p95 ≤ 1 s), against FFmpeg alone decoding the first second of the same file;
// - a loop played round 20 times (a loop of a DETX made active in "Repères"): the gap in the
//   sound at each wrap (goal: p95 ≤ one audio block, 10.7 ms) and the picture − sound offset of
//   the beep 1 s after each wrap (goal: |offset| p95 ≤ 20 ms).
// Prints the figures; timings are reported, never gated.
// Usage: node bench/playback/picture-sound.mjs <velmiran> [runs=5] [offset|open|loop (all when absent)]
import { execFileSync } from "node:child_process";
import { realpathSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { beepOnsets, percentile } from "./beeps.mjs";

const [velmiran, runsArg, part] = process.argv.slice(2);
process.env.VELMIRAN_BIN = path.resolve(velmiran);
const runs = Number(runsArg ?? 5);
const {
  freshHome,
  invokeIn,
  launchChromium,
  longestSilenceMs,
  recordSink: recordNullSink,
  startBridge,
  startSoundServer,
  stopProcess,
} = await import("../../ui/e2e/support.mjs");

const RATE = 48_000;
const BEEPS = 20;
const SECONDS = BEEPS + 3;

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

/** The sink's monitor, read in small blocks: each sample's wall-clock instant is told closely. */
function recordSink(env) {
  const recording = recordNullSink(env, "nullA", { latencyMs: 5 });
  return {
    async stop() {
      return { samples: await recording.stop(), wallOf: recording.wallOf };
    },
  };
}

const fresh = freshHome("velmiran-bench-playback-");
const sound = await startSoundServer();
let program = startBridge({ ...fresh.env, ...sound.env });
const browser = await launchChromium();
const page = await (
  await browser.newContext({ viewport: { width: 1400, height: 900 } })
).newPage();
/** What the system's file chooser answers. */
const chooser = { open: null };
await page.route(
  (url) => url.pathname.endsWith("/ipc/plugin%3Adialog%7Copen"),
  (route) => route.fulfill({ contentType: "application/json", body: JSON.stringify(chooser.open) }),
);
const startLines = [];
page.on("console", (m) => {
  if (m.text().startsWith("[native]")) startLines.push(m.text());
});

async function createProject(name, video) {
  if (await page.getByRole("button", { name: "Bibliothèque" }).isVisible()) {
    await page.getByRole("button", { name: "Bibliothèque" }).click();
  }
  await page.getByRole("heading", { name: "Bibliothèque de projets" }).waitFor();
  await page.getByRole("button", { name: "Nouveau projet" }).click();
  await page.getByLabel("Nom du projet").fill(name);
  await page.getByLabel("Vidéo").fill(video);
  await page.getByLabel("Emplacement").fill(path.join(fresh.home, name));
  await page.getByRole("button", { name: "Créer le projet" }).click();
  await page.getByRole("heading", { name, level: 2 }).waitFor();
}

const playable = () =>
  page.waitForFunction(
    () =>
      document.querySelector('section[aria-label="Vidéo"] video')?.readyState >= 2 &&
      !document.querySelector('button[aria-label="Lecture"]')?.disabled,
    null,
    { timeout: 60_000 },
  );

/** Keeps the media time of every frame the video element presents, with its wall time. */
function watchFrames() {
  return page.evaluate(() => {
    const video = document.querySelector('section[aria-label="Vidéo"] video');
    window.__frames = [];
    const onFrame = (now, meta) => {
      if (!window.__frames) return;
      window.__frames.push([performance.timeOrigin + (meta.expectedDisplayTime ?? now), meta.mediaTime]);
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  });
}

/** The frames kept since `watchFrames`; no more are kept. */
function takeFrames() {
  return page.evaluate(() => {
    const kept = window.__frames;
    window.__frames = null;
    return kept;
  });
}

/** The picture's media time at the wall-clock instant `wall`, from the frames kept. */
function pictureAt(frames, wall) {
  const shown = frames.filter(([at]) => at <= wall).at(-1);
  return shown ? shown[1] + (wall - shown[0]) / 1000 : null;
}

/** Offsets (ms, picture minus sound) of the beeps heard during one play from `from`. */
async function playAndMeasure(from, seekFirst) {
  await watchFrames();
  const recording = recordSink(sound.env);
  await sleep(300);
  await page.getByLabel("Position de lecture").fill(String(from));
  // Aligned: the picture has settled on the position; unaligned: Space right after the seek.
  if (!seekFirst) await sleep(1000);
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Space");
  // Stopped a second before the end, past the last beep: Space on an ended playback would
  // start it again from 0 instead, and every later play would be out of step.
  await sleep((SECONDS - from - 1) * 1000);
  await page.keyboard.press("Space");
  const frames = await takeFrames();
  const { samples, wallOf } = await recording.stop();
  const offsets = [];
  for (const onset of beepOnsets(samples)) {
    const picture = pictureAt(frames, wallOf(onset));
    if (picture === null) continue;
    const beep = Math.round(picture);
    if (beep < 1 || beep > BEEPS || Math.abs(picture - beep) > 0.45) continue;
    offsets.push((picture - beep) * 1000);
    if (process.env.VERBOSE) console.log(beep, ((picture - beep) * 1000).toFixed(1));
  }
  return offsets;
}

/**
 * The wall-clock instants of one opening's steps: each bridge command it sends and answers, the
 * first bytes of the picture from the media server, and the video element's events.
 */
async function traceOpening() {
  const at = new Map();
  const note = (step) => at.has(step) || at.set(step, Date.now());
  const command = (request) => decodeURIComponent(new URL(request.url()).pathname.split("/ipc/")[1] ?? "");
  const sent = (request) => {
    const name = command(request);
    if (name && !name.includes("snapshot") && !name.startsWith("plugin")) note(`${name} sent`);
  };
  const answered = (response) => {
    const name = command(response.request());
    if (name && !name.includes("snapshot") && !name.startsWith("plugin")) note(`${name} answered`);
    else if (/\.mp4$/.test(response.url())) note("picture first bytes");
  };
  page.on("request", sent);
  page.on("response", answered);
  await page.evaluate(() => {
    window.__videoSteps = [];
    if (window.__videoWatched) return;
    window.__videoWatched = true;
    for (const type of ["loadstart", "loadedmetadata", "loadeddata", "canplay"]) {
      document.addEventListener(
        type,
        (event) => {
          if (event.target instanceof HTMLVideoElement) {
            window.__videoSteps.push([`video ${type}`, performance.timeOrigin + performance.now()]);
          }
        },
        { capture: true },
      );
    }
  });
  return {
    async stop() {
      page.off("request", sent);
      page.off("response", answered);
      for (const [step, when] of await page.evaluate(() => window.__videoSteps)) {
        if (!at.has(step)) at.set(step, when);
      }
      return at;
    },
  };
}

/** A 2-hour 1080p H.264 project: open to picture, Space to audible, against FFmpeg. */
async function openTwoHours() {
  const ten = path.join(fresh.home, "dix.mp4");
  const long = path.join(fresh.home, "deux heures.mp4");
  // prettier-ignore
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:d=10", "-f", "lavfi", "-i",
    `sine=frequency=440:sample_rate=${RATE}:d=10`, "-c:v", "libx264", "-preset", "ultrafast",
    "-crf", "51", "-g", "250", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-ac", "2", ten]);
  ffmpeg(["-stream_loop", "719", "-i", ten, "-c", "copy", "-movflags", "+faststart", long]);
  const ffmpegFirstSecond = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    ffmpeg(["-i", long, "-t", "1", "-f", "null", "-"]);
    ffmpegFirstSecond.push(performance.now() - t0);
  }
  await createProject("Deux heures", realpathSync(long));
  await playable();
  const reopened = { toPicture: [], toSound: [], steps: new Map() };
  for (let i = 0; i < runs; i++) {
    await page.getByRole("button", { name: "Bibliothèque" }).click();
    await openAndPlay(reopened);
  }
  // The program started again: nothing it learnt of the file is left, only what the project
  // keeps; FFmpeg is made ready first, as the splash does, and the project is chosen 2.5 s after
  // the library shows, as a user who looks at it first (the page fetches the workspace's code
  // 1.5 s after it starts).
  const started = { toPicture: [], toSound: [], steps: new Map() };
  for (let i = 0; i < Math.min(runs, 5); i++) {
    await stopProcess(program.child);
    program = startBridge({ ...fresh.env, ...sound.env });
    await page.goto(await program.address);
    await page.getByRole("heading", { name: "Bibliothèque de projets" }).waitFor();
    const ready = await invokeIn(page, "ffmpeg_ensure_ready");
    if (!ready.ok) throw new Error(`FFmpeg not ready: ${JSON.stringify(ready.value)}`);
    await sleep(2500);
    await openAndPlay(started);
  }
  rmSync(long);
  const ffmpegAlone = percentile(ffmpegFirstSecond, 0.5);
  const summary = (label, { toPicture, toSound, steps }) => {
    const p95 = (values) => percentile(values, 0.95);
    const together = p95(toPicture) + p95(toSound);
    const medians = [...steps].map(([step, at]) => [step, percentile(at, 0.5)]);
    console.log(
      `2-hour 1080p project, ${label}: open → picture p95 ${p95(toPicture).toFixed(0)} ms, ` +
        `Space → audible p95 ${p95(toSound).toFixed(0)} ms, together ${together.toFixed(0)} ms ` +
        `(goal ≤ 1,000 ms: ${(together / 1000).toFixed(2)}×); ${(together / ffmpegAlone).toFixed(1)}× ` +
        `FFmpeg alone decoding the first second (p50 ${ffmpegAlone.toFixed(0)} ms)\n  steps after ` +
        "the click (p50 ms): " +
        medians
          .sort((a, b) => a[1] - b[1])
          .map(([step, at]) => `${step} ${at.toFixed(0)}`)
          .join(", "),
    );
  };
  summary(`opened again (${runs} runs)`, reopened);
  summary(`first opening after the program starts (${started.toPicture.length} runs)`, started);
}

/** Opens the project from the library, then plays it: the figures go to `into`. */
async function openAndPlay(into) {
  const card = page.locator("[data-project-id]").filter({ hasText: "Deux heures" });
  await card.getByRole("button", { name: "Deux heures" }).waitFor();
  const traced = await traceOpening();
  const opened = Date.now();
  await card.getByRole("button", { name: "Deux heures" }).click();
  await playable();
  into.toPicture.push(Date.now() - opened);
  for (const [step, at] of await traced.stop()) {
    into.steps.set(step, [...(into.steps.get(step) ?? []), at - opened]);
  }
  const recording = recordSink(sound.env);
  await sleep(200);
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  const pressed = Date.now();
  await page.keyboard.press("Space");
  await sleep(1500);
  await page.keyboard.press("Space");
  const { samples, wallOf } = await recording.stop();
  const first = samples.findIndex((v) => Math.abs(v) > 0.01);
  if (first >= 0) into.toSound.push(wallOf(first) - pressed);
}

const report = (label, values, unit = "ms") =>
  values.length === 0 ? console.log(`${label}: no beep measured`) : console.log(
    `${label}: n ${values.length}, p50 ${percentile(values, 0.5).toFixed(1)} ${unit}, ` +
      `p95 ${percentile(values.map(Math.abs), 0.95).toFixed(1)} ${unit} (|x|), ` +
      `min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)}`,
  );

try {
  await page.goto(await program.address);
  await page.getByRole("heading", { name: "Bibliothèque de projets" }).waitFor();

  if (!part || part === "offset") await measureOffsets();
  if (!part || part === "loop") await measureLoop();
  if (!part || part === "open") await openTwoHours();
} finally {
  await browser.close().catch(() => undefined);
  await stopProcess(program.child).catch(() => undefined);
  await sound.stop().catch(() => undefined);
  rmSync(fresh.home, { recursive: true, force: true });
}

async function measureOffsets() {
  const beeps = path.join(fresh.home, "bips.mp4");
  // prettier-ignore
  ffmpeg(["-f", "lavfi", "-i", `testsrc2=size=640x360:rate=25:d=${SECONDS}`, "-f", "lavfi",
    "-i", `aevalsrc='0.4*sin(2*PI*1000*t)*gte(t,1)*lt(mod(t,1),0.05)':s=${RATE}:c=stereo:d=${SECONDS}`,
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", beeps]);
  await createProject("Bips", realpathSync(beeps));
  await playable();
  const aligned = [];
  const unaligned = [];
  for (let i = 0; i < runs; i++) {
    aligned.push(...(await playAndMeasure(0, false)));
    unaligned.push(...(await playAndMeasure(0, true)));
  }
  report("picture − sound, aligned start", aligned);
  report("picture − sound, start right after a seek", unaligned);
  console.log(startLines.filter((l) => l.includes("démarrage") || l.includes("calage")).join("\n"));
}

/**
 * A loop of 2 s (2 s to 4 s of a film beeping on each whole second over a quiet hum) played round
 * 20 times: the silence in the sound at each wrap, and the picture − sound offset of the beep at
 * 3 s, 1 s after each wrap.
 */
async function measureLoop() {
  const WRAPS = 20;
  const video = path.join(fresh.home, "boucle.mp4");
  // prettier-ignore
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:d=8", "-f", "lavfi", "-i",
    `aevalsrc='0.05*sin(2*PI*200*t)+0.4*sin(2*PI*1000*t)*gte(t,1)*lt(mod(t,1),0.05)':s=${RATE}:c=stereo:d=8`,
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", video]);
  const detx = path.join(fresh.home, "Boucle.detx");
  writeFileSync(detx, `<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<detx><header><videofile timestamp="00:00:00:00">${realpathSync(video)}</videofile></header>
<roles><role color="#e11d48" description="" id="a" name="A"/></roles>
<body><loop number="1" timecode="00:00:02:00"/><line role="a" track="0">
<lipsync timecode="00:00:02:05" type="in_open"/><text>Encore.</text>
<lipsync timecode="00:00:03:15" type="out_open"/></line>
<loop number="2" timecode="00:00:04:00"/><loop number="3" timecode="00:00:06:00"/></body></detx>`);
  if (await page.getByRole("button", { name: "Bibliothèque" }).isVisible()) {
    await page.getByRole("button", { name: "Bibliothèque" }).click();
  }
  chooser.open = detx;
  await page.getByRole("button", { name: "Ouvrir / importer" }).click();
  await page.getByRole("menuitem", { name: "Ouvrir un projet…" }).click();
  const dialog = page.getByRole("dialog", { name: "Récupérer un projet existant." });
  await dialog.getByLabel("Emplacement").fill(path.join(fresh.home, "Boucle.zezera"));
  await dialog.getByRole("button", { name: "Importer" }).click();
  await page.getByRole("heading", { name: "Boucle", level: 2 }).waitFor();
  await playable();
  await page.getByRole("navigation", { name: "Panneaux" }).getByRole("button", { name: "Repères" }).click();
  const markers = page.getByRole("region", { name: "Repères" });
  await markers.getByRole("button", { name: "Rebouclage de B001" }).click();
  await markers.locator('[aria-label="Rebouclage de B001"][aria-pressed="true"]').waitFor();

  await watchFrames();
  const recording = recordSink(sound.env);
  await sleep(300);
  await page.locator("body").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Space");
  const wraps = (frames) => frames.filter((f, i) => i > 0 && f[1] < frames[i - 1][1] - 1).length;
  // The frames' media times fall back by more than a second at each wrap of the picture.
  await page.waitForFunction(
    (count) => {
      const frames = window.__frames;
      const wrapped = frames.filter((f, i) => i > 0 && f[1] < frames[i - 1][1] - 1).length;
      return wrapped >= count && frames.at(-1)[1] > 3.3;
    },
    WRAPS,
    { timeout: (WRAPS * 2 + 20) * 1000, polling: 100 },
  );
  await page.keyboard.press("Space");
  const frames = await takeFrames();
  const { samples, wallOf } = await recording.stop();
  const firstWrap = frames.find((f, i) => i > 0 && f[1] < frames[i - 1][1] - 1)?.[0] ?? Infinity;
  const afterWrap = [];
  const atWrap = [];
  const gaps = [];
  const block = RATE / 1000;
  for (const onset of beepOnsets(samples)) {
    const wall = wallOf(onset);
    if (wall < firstWrap - 100) continue;
    const shown = pictureAt(frames, wall);
    if (shown === null) continue;
    // A picture still showing the film past the loop's end counts as that much behind.
    const picture = shown >= 3.5 ? shown - 2 : shown;
    const beep = Math.round(picture);
    if (beep !== 2 && beep !== 3) continue;
    (beep === 3 ? afterWrap : atWrap).push((picture - beep) * 1000);
    if (process.env.VERBOSE) console.log(beep, ((picture - beep) * 1000).toFixed(1));
    if (beep !== 2) continue;
    // The longest run of silent milliseconds around the loop's first beep: the wrap.
    gaps.push(longestSilenceMs(samples, onset - 100 * block, onset + 300 * block));
  }
  console.log(`loop of 2 s played round ${wraps(frames)} times`);
  report("  sound gap at the wrap", gaps);
  const gap95 = percentile(gaps, 0.95) ?? NaN;
  console.log(`  sound gap p95 ${gap95.toFixed(1)} ms (goal ≤ 10.7 ms: ${(gap95 / 10.7).toFixed(2)}×)`);
  report("  picture − sound at the wrap", atWrap);
  report("  picture − sound 1 s after the wrap", afterWrap);
  const offset95 = percentile(afterWrap.map(Math.abs), 0.95) ?? NaN;
  console.log(`  offset p95 ${offset95.toFixed(1)} ms (goal ≤ 20 ms: ${(offset95 / 20).toFixed(2)}×)`);
}
