#!/usr/bin/env node
// Runs end-to-end test files side by side, each in a process of its own beside a private sound
// server (scripts/with-sound-server.sh), with its own HOME and its own temporary folder (where
// Chromium's profile, the fresh homes and the made media lie), at most `--jobs` files at a time.
// Each file's TAP is printed whole once the file ends, so the log reads as a serial run does;
// scripts/e2e-failures.mjs reads it. The end lists every file with its time and result.
//
// Adding tests: name the file `<feature>.test.mjs` and put it in ui/e2e/ (in ui/e2e-window/ for
// the studio's own window, `npm run e2e:window`); it runs as it stands. Its tests run one after
// the other, but other files run beside it, so a file reaches only what it started or made:
// processes found by a path of its own folder (see `signalExportFfmpeg` in ui/e2e/support.mjs),
// ports chosen by the system (port 0), folders made with mkdtemp. A file whose checks hold the
// sound or the picture to their times (beeps heard on time, a take where it was spoken) is named
// in TIMED below: at most TIMED_AT_ONCE of those run together, so that they do not starve each
// other's players. Keep a file under two minutes: the longest file bounds the run.
//
// Usage: node scripts/run-e2e.mjs [--jobs N] <folder or file>...
// (`--jobs` defaults to E2E_JOBS, else a quarter of the cores.) Exits 1 when a file failed.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";
import { fileURLToPath } from "node:url";

const SOUND_SERVER = path.join(
  path.dirname(fileURLToPath(import.meta.url)),
  "with-sound-server.sh",
);
// A file still running after this long is ended and counted as failed.
const FILE_TIMEOUT_MS = 15 * 60_000;
const STOP_GRACE_MS = 10_000;
// Paths from ui/; a folder ("e2e-window/": the studio's own window plays and records) names
// all its files.
const TIMED = [
  "e2e/audio-player.test.mjs",
  "e2e/cloud-playback.test.mjs",
  "e2e/dictation.test.mjs",
  "e2e/dubbing-sync.test.mjs",
  "e2e/dubbing.test.mjs",
  "e2e/editor-playback.test.mjs",
  "e2e/playback-loops.test.mjs",
  "e2e-window/",
];
const TIMED_AT_ONCE = 2;
const UI_DIR = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../ui",
);

function isTimed(file) {
  const name = path.relative(UI_DIR, path.resolve(file));
  return TIMED.some((entry) =>
    entry.endsWith("/") ? name.startsWith(entry) : name === entry,
  );
}

const { values: options, positionals: targets } = parseArgs({
  allowPositionals: true,
  options: {
    jobs: {
      type: "string",
      default:
        process.env.E2E_JOBS ??
        String(Math.max(1, Math.floor(os.availableParallelism() / 4))),
    },
  },
});
const jobs = Math.max(1, Number.parseInt(options.jobs, 10) || 1);

/** The test files of `targets` (folders give their `*.test.mjs`), the largest first. */
function testFiles() {
  const files = targets.flatMap((target) =>
    statSync(target).isDirectory()
      ? readdirSync(target)
          .filter((name) => name.endsWith(".test.mjs"))
          .map((name) => path.join(target, name))
      : [target],
  );
  // Larger files tend to run longer: started first, they do not end the run alone.
  return files.sort(
    (a, b) => statSync(b).size - statSync(a).size || a.localeCompare(b),
  );
}

/** Runs `file` beside its own sound server; resolves with its output, exit and time. */
function runFile(file) {
  const tmp = mkdtempSync(path.join(os.tmpdir(), "velmiran-e2e-run-"));
  const startedAt = Date.now();
  const child = spawn(
    SOUND_SERVER,
    [process.execPath, "--test", "--test-reporter=tap", file],
    {
      env: { ...process.env, TMPDIR: tmp },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    },
  );
  const out = [];
  const err = [];
  child.stdout.on("data", (chunk) => out.push(chunk));
  child.stderr.on("data", (chunk) => err.push(chunk));
  let timedOut = false;
  const stopGroup = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // already gone
    }
  };
  const watchdog = setTimeout(() => {
    timedOut = true;
    stopGroup("SIGTERM");
    setTimeout(() => stopGroup("SIGKILL"), STOP_GRACE_MS).unref();
  }, FILE_TIMEOUT_MS);
  running.add(stopGroup);
  return new Promise((resolve) => {
    child.once("close", (code, signal) => {
      clearTimeout(watchdog);
      running.delete(stopGroup);
      rmSync(tmp, { recursive: true, force: true });
      resolve({
        file,
        tap: Buffer.concat(out).toString(),
        stderr: Buffer.concat(err).toString(),
        ok: code === 0 && !timedOut,
        exit: timedOut
          ? `ended after ${FILE_TIMEOUT_MS / 60_000} min`
          : (signal ?? code),
        seconds: (Date.now() - startedAt) / 1000,
      });
    });
  });
}

/** The last value of the TAP summary line `# <name> N` in `tap`. */
function count(tap, name) {
  const found = [...tap.matchAll(new RegExp(`^# ${name} (\\d+)$`, "gm"))].pop();
  return found ? Number(found[1]) : 0;
}

function report(result) {
  process.stdout.write(`# file ${result.file}\n${result.tap}`);
  if (!result.tap.endsWith("\n")) process.stdout.write("\n");
  if (!result.ok && count(result.tap, "fail") === 0) {
    // A file that failed outside its tests (a crash, the watchdog) still shows in the failures.
    process.stdout.write(
      `not ok 0 - ${result.file} exited with ${result.exit}\n` +
        `  ---\n  location: '${result.file}'\n  failureType: 'file'\n` +
        `  error: '${result.stderr.trim().split("\n").pop() ?? ""}'\n  ...\n`,
    );
  }
  if (result.stderr)
    process.stderr.write(`# stderr of ${result.file}\n${result.stderr}`);
}

const running = new Set();
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => {
    for (const stop of running) stop("SIGTERM");
    process.exit(1);
  });
}

const queue = testFiles();
const results = [];
const startedAt = Date.now();
await new Promise((resolve) => {
  const busy = { all: 0, timed: 0 };
  const fill = () => {
    while (busy.all < jobs) {
      const index = queue.findIndex(
        (file) => !isTimed(file) || busy.timed < TIMED_AT_ONCE,
      );
      if (index < 0) break;
      const [file] = queue.splice(index, 1);
      const timed = isTimed(file) ? 1 : 0;
      busy.all++;
      busy.timed += timed;
      runFile(file).then((result) => {
        busy.all--;
        busy.timed -= timed;
        results.push(result);
        report(result);
        fill();
      });
    }
    if (busy.all === 0) resolve();
  };
  fill();
});

const failed = results.filter((result) => !result.ok);
const total = (name) =>
  results.reduce((sum, result) => sum + count(result.tap, name), 0);
console.log(`# end-to-end files (${jobs} at a time), by time:`);
for (const result of [...results].sort((a, b) => b.seconds - a.seconds)) {
  const verdict = result.ok ? "ok    " : "FAILED";
  console.log(
    `#   ${result.seconds.toFixed(1).padStart(6)} s  ${verdict}  ${result.file}`,
  );
}
console.log(
  `# tests: ${total("pass")} passed, ${total("fail")} failed, ${total("skipped")} skipped; ` +
    `files: ${results.length - failed.length} passed, ${failed.length} failed; ` +
    `${((Date.now() - startedAt) / 1000).toFixed(0)} s`,
);
process.exitCode = failed.length > 0 ? 1 : 0;
