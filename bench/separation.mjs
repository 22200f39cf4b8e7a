// Stem separation transfers and extraction, each against the bare tool doing the same work:
// - the audio extraction of a two-hour video (`extract_audio_for_separation` through the browser
//   bridge, with its progress events) against the same FFmpeg command run by hand (goal: at
//   most 1.1x its time);
// - four 200 MB stem downloads from the cloud stand-in (`download_separation_stem`, one after
//   the other as the page fetches them) against curl fetching the same four (goal: at least
//   0.8x curl's throughput).
// Usage: node bench/separation.mjs <velmiran> [runs]
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  invokeBridge,
  isolatedEnv,
  median,
  pairedRuns,
  runQuietly,
  startUntilLine,
  stop,
} from "./lib.mjs";

const velmiran = process.argv[2];
const runs = Number(process.argv[3] ?? 3);
const folder = mkdtempSync(join(tmpdir(), "velmiran-bench-separation-"));
const video = join(folder, "two_hours.mkv");
const STEM_BYTES = 200 * 1024 * 1024;

// Two hours of 64x36 picture at 1 fps with a stereo AC-3 track (quick to make and to decode).
runQuietly("ffmpeg", [
  ..."-hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x36:rate=1:duration=7200".split(
    " ",
  ),
  ..."-f lavfi -i sine=frequency=220:sample_rate=48000:duration=7200".split(
    " ",
  ),
  ..."-ac 2 -c:v libx264 -preset ultrafast -c:a ac3 -b:a 96k -shortest".split(
    " ",
  ),
  video,
]);

async function startCloud() {
  const child = spawn(
    "node",
    ["testing/cloud/server.mjs", "--port", "0", "--exit-with-stdin"],
    {
      stdio: ["pipe", "pipe", "inherit"],
    },
  );
  const line = await new Promise((resolve) =>
    createInterface({ input: child.stdout }).once("line", resolve),
  );
  const origin = line.replace(/^cloud: /, "");
  const control = async (route, body) =>
    (
      await fetch(`${origin}/__control/${route}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      })
    ).json();
  return { child, origin, control };
}

const env = isolatedEnv();
const { child, line } = await startUntilLine(
  velmiran,
  ["--browser-bridge"],
  env,
  /^bridge: /,
);
const bridge = line.slice("bridge: ".length);
const invoke = (command, args) => invokeBridge(bridge, command, args);
const cloud = await startCloud();

try {
  await invoke("ffmpeg_ensure_ready", {});
  await new Promise((resolve) => setTimeout(resolve, 1500));

  // Extraction.
  const byHand = join(folder, "by-hand.wav");
  const extract = async () => {
    const audio = await invoke("extract_audio_for_separation", {
      videoPath: video,
      audioIndex: 0,
      progressEvent: "separation://extract-progress",
      totalDurationSeconds: 7200,
    });
    await invoke("delete_temp_separation_audio", { path: audio.path });
  };
  // Each run writes a new file and deletes it, as the command and its caller do.
  const bare = () => {
    runQuietly("ffmpeg", [
      ...[
        "-y",
        "-i",
        video,
        "-map",
        "0:a:0",
        "-ac",
        "2",
        "-ar",
        "48000",
        "-c:a",
        "pcm_s16le",
      ],
      ...["-progress", "pipe:1", "-nostats", byHand],
    ]);
    rmSync(byHand);
  };
  const extraction = await pairedRuns(runs, extract, bare);

  // Downloads.
  const stemFile = join(folder, "stem.wav");
  writeFileSync(stemFile, "");
  truncateSync(stemFile, STEM_BYTES);
  const { bearer } = await cloud.control("users", {
    id: "bench",
    name: "bench",
  });
  const kinds = ["instrumental", "voice", "music", "effects"];
  const job = await cloud.control("separations/seed", {
    userId: "bench",
    stems: kinds.map((kind) => ({ kind, file: stemFile })),
  });
  const ours = async () => {
    for (const stem of job.stems) {
      await invoke("download_separation_stem", {
        projectId: "bench",
        stemId: stem.kind,
        stemKind: stem.kind,
        downloadUrl: stem.downloadUrl,
        bearerToken: bearer,
      });
    }
  };
  const curl = () => {
    for (const stem of job.stems) {
      runQuietly("curl", [
        ...["-sf", "-H", `Authorization: Bearer ${bearer}`],
        ...["-o", join(folder, `${stem.kind}.wav`), stem.downloadUrl],
      ]);
    }
  };
  const downloads = await pairedRuns(runs, ours, curl);
  const megabytes = (4 * STEM_BYTES) / 1e6;
  const result = {
    runs,
    extraction: {
      commandMedianMs: median(extraction.measuredMs),
      ffmpegByHandMedianMs: median(extraction.baselineMs),
      ratio: median(extraction.measuredMs) / median(extraction.baselineMs),
    },
    downloads: {
      oursMBps: megabytes / (median(downloads.measuredMs) / 1000),
      curlMBps: megabytes / (median(downloads.baselineMs) / 1000),
      throughputRatio:
        median(downloads.baselineMs) / median(downloads.measuredMs),
    },
  };
  console.log(JSON.stringify(result, null, 2));
  // Fails only well past the goals, so machine noise does not fail a run.
  if (result.extraction.ratio > 1.2 || result.downloads.throughputRatio < 0.7)
    process.exitCode = 1;
} finally {
  stop(child);
  cloud.child.kill("SIGKILL");
  for (const made of [folder, env.HOME])
    rmSync(made, { recursive: true, force: true });
}
