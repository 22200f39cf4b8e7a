// Playing a project in the studio's own WebKitGTK window (WebKitWebDriver, ui/e2e-window), with
// the real engine on a private PulseAudio, as bench/playback/picture-sound.mjs measures it in
// Chromium:
// - picture − sound offset: a film beeping (1 kHz, 50 ms) on every whole second over a quiet hum
//   (200 Hz, from its first sample, so that its start is heard at once); each beep heard
//   at the null sink is set against the picture time the window's video element showed at that
//   instant (its time sampled on every animation frame, on the machine's wall clock: WebKit may
//   not call back per frame). Goal: |offset| p95 within 20 ms over 20 beeps, for a start on an
//   aligned picture and for a start right after a seek;
// - seek then Space to audible: from the key to the first sound at the sink. Goal: p95 ≤ 300 ms.
// Prints the figures; timings are reported, never gated.
// Usage: node bench/playback/window-picture-sound.mjs <velmiran> [runs=3]
import { execFileSync } from "node:child_process";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { beepOnsets, percentile } from "./beeps.mjs";

const [velmiran, runsArg] = process.argv.slice(2);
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

/** One play from 0: the offsets of its beeps, and the time from Space to the first sound. */
async function playAndMeasure(seekFirst) {
  const recording = recordSink(studio.sound.env, "nullA", { latencyMs: 5 });
  await seekTo(seekFirst ? 0.5 : 0);
  await sleep(300);
  await seekTo(0);
  if (!seekFirst) await sleep(1000);
  await window.click(await window.find('footer, [role="contentinfo"]'));
  await watchPicture();
  const pressed = Date.now();
  await window.press(Key.Space);
  await sleep((SECONDS - 1) * 1000);
  await window.press(Key.Space);
  const samples = await takePicture();
  const heard = await recording.stop();
  const wallOf = recording.wallOf;
  const first = heard.findIndex((v) => Math.abs(v) > 0.01);
  const offsets = [];
  for (const onset of beepOnsets(heard)) {
    const picture = pictureAt(samples, wallOf(onset));
    if (picture === null) continue;
    const beep = Math.round(picture);
    if (beep < 1 || beep > BEEPS || Math.abs(picture - beep) > 0.45) continue;
    offsets.push((picture - beep) * 1000);
  }
  return { offsets, toSound: first >= 0 ? wallOf(first) - pressed : null };
}

const report = (label, values) =>
  values.length === 0
    ? console.log(`${label}: nothing measured`)
    : console.log(
        `${label}: n ${values.length}, p50 ${percentile(values, 0.5).toFixed(1)} ms, ` +
          `p95 ${percentile(values.map(Math.abs), 0.95).toFixed(1)} ms (|x|), ` +
          `min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)}`,
      );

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
  const aligned = [];
  const unaligned = [];
  const toSound = [];
  for (let i = 0; i < runs; i++) {
    aligned.push(...(await playAndMeasure(false)).offsets);
    const afterSeek = await playAndMeasure(true);
    unaligned.push(...afterSeek.offsets);
    if (afterSeek.toSound !== null) toSound.push(afterSeek.toSound);
  }
  report("window: picture − sound, aligned start", aligned);
  report("window: picture − sound, start right after a seek", unaligned);
  report("window: seek then Space to audible", toSound);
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
