// Playing a project in the studio's own WebKitGTK window (WebKitWebDriver, ui/e2e-window), with
// the real engine on a private PulseAudio, as bench/playback/picture-sound.mjs measures it in
// Chromium:
// - picture − sound offset: a film beeping (1 kHz, 50 ms) on every whole second over a quiet hum
//   (200 Hz, from its first sample, so that its start is heard at once); each beep heard
//   at the null sink is set against the picture time the window's video element showed at that
//   instant (its time sampled on every animation frame, on the machine's wall clock: WebKit may
//   not call back per frame). Goal: |offset| p95 within 20 ms over 20 beeps, for a start on an
//   aligned picture and for a start right after a seek;
// - seek then Space to audible: a seek with the seek bar to a new place, Space at once, from the
//   key (as the page received it) to the first sound at the sink, then Space again to pause; the
//   next seek goes elsewhere. Goal: p95 ≤ 300 ms over at least 20 seeks; the same after three
//   quick seeks in a row (the last one decides where the sound starts).
// Prints the figures; timings are reported, never gated.
// Usage: node bench/playback/window-picture-sound.mjs <velmiran> [runs=3] [offset|seek (both when
// absent)]: `runs` plays of 22 s for the offsets, 20 × `runs` seeks.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { beepOnsets, percentile } from "./beeps.mjs";

const [velmiran, runsArg, part] = process.argv.slice(2);
process.env.VELMIRAN_BIN = path.resolve(velmiran);
const runs = Number(runsArg ?? 3);
const { freshHome, recordSink } = await import("../../ui/e2e/support.mjs");
const { Key, startWindowStudio } = await import("../../ui/e2e-window/support.mjs");

const RATE = 48_000;
const BEEPS = 20;
const SECONDS = BEEPS + 3;

const fresh = freshHome("velmiran-bench-window-");
const beeps = path.join(fresh.home, "bips.mp4");
// prettier-ignore
execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
  `testsrc2=size=640x360:rate=25:d=${SECONDS}`, "-f", "lavfi", "-i",
  `aevalsrc='0.05*sin(2*PI*200*t)+0.4*sin(2*PI*1000*t)*gte(t,1)*lt(mod(t,1),0.05)'` +
    `:s=${RATE}:c=stereo:d=${SECONDS}`,
  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", beeps]);
const studio = await startWindowStudio(fresh, { size: "1920x1080" });
const { window } = studio;

/** Keeps the element's time at every animation frame, with its wall time. */
const watchPicture = () =>
  window.script(() => {
    const video = document.querySelector('section[aria-label="Vidéo"] video');
    const kept = (window.__picture = []);
    const sample = () => {
      if (window.__picture !== kept) return;
      kept.push([performance.timeOrigin + performance.now(), video.currentTime, video.paused]);
      requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
  });

const takePicture = () =>
  window.script(() => {
    const kept = window.__picture;
    window.__picture = null;
    return kept;
  });

/** The picture's time at `wall`, from the samples of a running element around it. */
function pictureAt(samples, wall) {
  const before = samples.filter(([at, , paused]) => at <= wall && !paused).at(-1);
  return before ? before[1] + (wall - before[0]) / 1000 : null;
}

/** Moves the playhead to `seconds` with the seek bar, as a drag of it would. */
const seekTo = (seconds) =>
  window.script((seconds) => {
    const bar = document.querySelector('input[aria-label="Position de lecture"]');
    bar.value = String(seconds);
    bar.dispatchEvent(new Event("input", { bubbles: true }));
    bar.dispatchEvent(new Event("change", { bubbles: true }));
  }, seconds);

/** One play from 0: the offsets of its beeps. */
async function playAndMeasure(seekFirst) {
  const recording = recordSink(studio.sound.env, "nullA", { latencyMs: 5 });
  await seekTo(seekFirst ? 0.5 : 0);
  await sleep(300);
  await seekTo(0);
  if (!seekFirst) await sleep(1000);
  await window.click(await window.find('footer, [role="contentinfo"]'));
  await watchPicture();
  await window.press(Key.Space);
  await sleep((SECONDS - 1) * 1000);
  await window.press(Key.Space);
  const samples = await takePicture();
  const heard = await recording.stop();
  const wallOf = recording.wallOf;
  const offsets = [];
  for (const onset of beepOnsets(heard)) {
    const picture = pictureAt(samples, wallOf(onset));
    if (picture === null) continue;
    const beep = Math.round(picture);
    if (beep < 1 || beep > BEEPS || Math.abs(picture - beep) > 0.45) continue;
    offsets.push((picture - beep) * 1000);
  }
  return offsets;
}

const report = (label, values) =>
  values.length === 0
    ? console.log(`${label}: nothing measured`)
    : console.log(
        `${label}: n ${values.length}, p50 ${percentile(values, 0.5).toFixed(1)} ms, ` +
          `p95 ${percentile(values.map(Math.abs), 0.95).toFixed(1)} ms (|x|), ` +
          `min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)}`,
      );

/** When the page took the last Space key (wall-clock ms). */
const watchKeys = () =>
  window.script(() => {
    if (window.__spaceAt !== undefined) return;
    window.__spaceAt = 0;
    // On the window itself: the studio's own key handlers there stop the key's propagation.
    window.addEventListener(
      "keydown",
      (event) => {
        if (event.key === " ") window.__spaceAt = Date.now();
      },
      { capture: true },
    );
  });

/**
 * Seeks to each of `places` in turn (the last one decides) then Space at once: from the key to
 * the first sound, then a pause.
 */
async function seekAndPlay(...places) {
  const recording = recordSink(studio.sound.env, "nullA", { latencyMs: 5 });
  for (const seconds of places) await seekTo(seconds);
  await window.press(Key.Space);
  const pressed = await window.script(() => window.__spaceAt);
  const heard = await recording.heard(0.2, { timeout: 20_000 });
  await window.press(Key.Space);
  const samples = await recording.stop();
  await window.waitFor(() => document.querySelector('button[aria-label="Lecture"]'));
  const first = onsetAfter(samples, recording.wallOf, pressed);
  return heard && first >= 0 ? recording.wallOf(first) - pressed : null;
}

/**
 * The first sound after the key that follows 10 ms of silence: the last play's tail may still
 * sound at the sink when the recording starts.
 */
function onsetAfter(samples, wallOf, pressed) {
  const quiet = (v) => Math.abs(v) <= 0.01;
  let from = samples.findIndex((_, i) => wallOf(i) >= pressed);
  if (from < 0) return -1;
  for (let run = 0; from < samples.length && run < 480; from++) {
    run = quiet(samples[from]) ? run + 1 : 0;
  }
  for (; from < samples.length; from++) if (!quiet(samples[from])) return from;
  return -1;
}

async function measureSeeks() {
  await watchKeys();
  await window.click(await window.find('footer, [role="contentinfo"]'));
  const toSound = [];
  for (let i = 0; i < 20 * runs; i++) {
    // Places spread over the film, never twice the same, never on a whole second (a beep).
    const ms = await seekAndPlay(2.3 + ((i * 7.37) % 16));
    if (ms !== null) toSound.push(ms);
  }
  report("window: seek then Space to audible", toSound);
  const p95 = percentile(toSound, 0.95);
  console.log(`  p95 ${p95.toFixed(0)} ms (goal ≤ 300 ms: ${(p95 / 300).toFixed(2)}×)`);

  const afterThree = [];
  for (let i = 0; i < 20 * runs; i++) {
    const last = 2.3 + ((i * 5.11) % 16);
    const ms = await seekAndPlay(2.1 + ((i * 3.7) % 16), 2.2 + ((i * 9.3) % 16), last);
    if (ms !== null) afterThree.push(ms);
  }
  report("window: three quick seeks then Space to audible", afterThree);
  const p95Three = percentile(afterThree, 0.95);
  console.log(`  p95 ${p95Three.toFixed(0)} ms (goal ≤ 300 ms: ${(p95Three / 300).toFixed(2)}×)`);
}

async function measureOffsets() {
  const aligned = [];
  const unaligned = [];
  for (let i = 0; i < runs; i++) {
    aligned.push(...(await playAndMeasure(false)));
    unaligned.push(...(await playAndMeasure(true)));
  }
  report("window: picture − sound, aligned start", aligned);
  report("window: picture − sound, start right after a seek", unaligned);
}

try {
  await window.click(await window.button("Nouveau projet"));
  await window.type(await window.field("Nom du projet"), "Bips");
  await window.type(await window.field("Vidéo"), beeps);
  await window.type(await window.field("Emplacement"), path.join(fresh.home, "Bips.zezera"));
  await window.click(await window.button("Créer le projet"));
  await window.waitFor(
    () =>
      document.querySelector('section[aria-label="Vidéo"] video')?.readyState >= 2 &&
      !document.querySelector('button[aria-label="Lecture"]')?.disabled,
    { timeout: 60_000 },
  );
  if (!part || part === "offset") await measureOffsets();
  if (!part || part === "seek") await measureSeeks();
  const decoded = path.join(fresh.env.XDG_CACHE_HOME, "app.velmiran", "audio-pcm");
  const tracks = existsSync(decoded) ? readdirSync(decoded).filter((f) => f.endsWith(".f32")) : [];
  console.log(`sound decoded once into the cache folder: ${tracks.length} track(s)`);
  console.log(
    studio
      .log()
      .split("\n")
      .filter((line) => line.includes("[native] démarrage") || line.includes("ne signale pas"))
      .join("\n"),
  );
} finally {
  await studio.stop();
}
