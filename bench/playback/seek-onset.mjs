// The sound heard after a seek, in the studio's own WebKitGTK window with the real engine on a
// private PulseAudio: a film humming (200 Hz) from its first sample, with a 1 kHz beep of 50 ms
// on every whole second. Each run seeks ("Aller au timecode") a few frames before a beep, then
// Space. Nothing of the sound from the seek point may be skipped:
// - the beep after the seek point is heard, whole (at least 40 ms of it);
// - the media time of the first sound heard is the seek point: the beep comes as long after
//   the first sound as it lies after the seek point in the film. Skipped = that distance less
//   the one heard; goal |skipped| ≤ 40 ms (one frame) over 20 seeks.
// Prints the figures; never gated.
// Usage: node bench/playback/seek-onset.mjs <velmiran> [seeks=20]
import { execFileSync } from "node:child_process";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { percentile } from "./beeps.mjs";
import { tonePower } from "../../ui/e2e/tones.mjs";

const [velmiran, seeksArg] = process.argv.slice(2);
process.env.VELMIRAN_BIN = path.resolve(velmiran);
const seeks = Number(seeksArg ?? 20);
const { freshHome, recordSink } = await import("../../ui/e2e/support.mjs");
const { Key, startWindowStudio } =
  await import("../../ui/e2e-window/support.mjs");

const RATE = 48_000;
const FPS = 25;
const SECONDS = 30;

const fresh = freshHome("velmiran-bench-seek-onset-");
const film = path.join(fresh.home, "bips.mp4");
// prettier-ignore
execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
  `testsrc2=size=640x360:rate=${FPS}:d=${SECONDS}`, "-f", "lavfi", "-i",
  `aevalsrc='0.05*sin(2*PI*200*t)+0.4*sin(2*PI*1000*t)*gte(t,1)*lt(mod(t,1),0.05)'` +
    `:s=${RATE}:c=stereo:d=${SECONDS}`,
  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", film]);
const studio = await startWindowStudio(fresh, { size: "1920x1080" });
const { window } = studio;

/** Where the 1 kHz beeps of a recording start and how long each lasts (sample indices). */
function beeps(samples) {
  const step = RATE / 400;
  const found = [];
  for (let i = 0, on = null; i + step <= samples.length; i += step / 2) {
    const loud = tonePower(samples, i, step, 1000) > 1e-3;
    if (loud && on === null) on = i + step / 2;
    if (!loud && on !== null) {
      found.push({ at: on, length: i + step / 2 - on });
      on = null;
    }
  }
  return found;
}

/**
 * Where the sound of a recording starts for good: the first of 30 milliseconds that each hold a
 * sample above the hum's quiet floor (a click on the way is no start), or -1.
 */
function firstSound(samples) {
  const block = RATE / 1000;
  const loud = (b) => samples.subarray(b * block, (b + 1) * block).some((v) => Math.abs(v) > 0.01);
  for (let b = 0, run = 0; (b + 1) * block <= samples.length; b++) {
    run = loud(b) ? run + 1 : 0;
    if (run === 30) {
      const first = (b - 29) * block;
      return first + samples.subarray(first, first + block).findIndex((v) => Math.abs(v) > 0.01);
    }
  }
  return -1;
}

const timecode = (seconds) => {
  const frames = Math.round(seconds * FPS);
  const two = (n) => String(n).padStart(2, "0");
  return `0000${two(Math.floor(frames / FPS))}${two(frames % FPS)}`;
};

async function goTo(seconds) {
  await window.press("g", [Key.Control]);
  await window.type(await window.field("Heures"), timecode(seconds));
  await window.click(await window.button("Aller"));
  await window.waitFor(
    (seconds) => {
      const video = document.querySelector('section[aria-label="Vidéo"] video');
      return !video.seeking && Math.abs(video.currentTime - seconds) < 0.03;
    },
    { args: [seconds], what: `the picture at ${seconds} s` },
  );
  await window.click(await window.find('footer, [role="contentinfo"]'));
}

/** Seeks `lead` s before the beep at `beep` s, plays 0.6 s: what was skipped, in ms. */
async function seekAndListen(beep, lead) {
  const from = beep - lead;
  await goTo(from);
  await sleep(300);
  const recording = recordSink(studio.sound.env, "nullA", { latencyMs: 5 });
  await sleep(100);
  await window.press(Key.Space);
  await recording.heard(0.6, { timeout: 10_000 });
  await window.press(Key.Space);
  const samples = await recording.stop();
  await window.waitFor(() =>
    document.querySelector('button[aria-label="Lecture"]'),
  );
  const start = firstSound(samples);
  const beep1 = beeps(samples).find((b) => b.at >= start);
  if (start < 0 || !beep1 || (beep1.at - start) / RATE > lead + 0.5) {
    return { from, heard: false, skipped: null };
  }
  const skipped = (lead - (beep1.at - start) / RATE) * 1000;
  return {
    from,
    heard: beep1.length / RATE >= 0.04,
    skipped,
    beepMs: (beep1.length / RATE) * 1000,
  };
}

try {
  await window.click(await window.button("Nouveau projet"));
  await window.type(await window.field("Nom du projet"), "Bips");
  await window.type(await window.field("Vidéo"), film);
  await window.type(
    await window.field("Emplacement"),
    path.join(fresh.home, "Bips.zezera"),
  );
  await window.click(await window.button("Créer le projet"));
  await window.waitFor(
    () =>
      document.querySelector('section[aria-label="Vidéo"] video')?.readyState >=
        2 && !document.querySelector('button[aria-label="Lecture"]')?.disabled,
    { timeout: 60_000 },
  );
  const results = [];
  for (let i = 0; i < seeks; i++) {
    // Two to seven frames before a beep, over the whole film.
    const beep = 2 + ((i * 7) % (SECONDS - 4));
    const lead = (2 + (i % 6)) / FPS;
    results.push(await seekAndListen(beep, lead));
  }
  for (const r of results) {
    console.log(
      `  seek ${r.from.toFixed(2)} s: beep ${r.heard ? "heard" : "MISSED"}` +
        (r.skipped === null
          ? ""
          : `, skipped ${r.skipped.toFixed(1)} ms, beep ${r.beepMs.toFixed(0)} ms`),
    );
  }
  const skipped = results
    .filter((r) => r.skipped !== null)
    .map((r) => r.skipped);
  const heard = results.filter((r) => r.heard).length;
  console.log(
    `window: first beep after the seek point heard in ${heard} of ${results.length} seeks`,
  );
  if (skipped.length > 0) {
    const p95 = percentile(skipped.map(Math.abs), 0.95);
    console.log(
      `window: sound skipped after a seek: p50 ${percentile(skipped, 0.5).toFixed(1)} ms, ` +
        `p95 ${p95.toFixed(1)} ms (|x|), max ${Math.max(...skipped).toFixed(1)} ms ` +
        `(goal ≤ 40 ms: ${(p95 / 40).toFixed(2)}×)`,
    );
  }
  // The engine's own account of each start: how far it moved the sound to meet the picture.
  const starts = studio
    .log()
    .split("\n")
    .filter((line) => line.includes("[native] démarrage"))
    .map((line) => /son \d+ ms après play, [^,]*/.exec(line)?.[0] ?? line.slice(0, 120));
  console.log(starts.slice(-results.length).join("\n"));
} finally {
  await studio.stop();
}
