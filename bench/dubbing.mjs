// Recording takes in the dubbing workspace, in headless Chromium with a fake microphone:
// - from the record button to the first captured sample written in the take's capture file
//   (count-in off), `starts` times: p95 (goal: at most 150 ms);
// - one continuous "adr" take of `minutes` minutes: the growth of the page's JS heap while it
//   records (goal: under 50 MB) and the WAV on disk complete;
// - then, from the end of that take to its waveform drawn in the takes lane: the time, the bytes
//   the page received for it over the bridge, the largest JS heap seen meanwhile (garbage and
//   array buffers included, sampled every 50 ms) and the heap after a collection once drawn.
// Usage: node bench/dubbing.mjs <velmiran> [minutes=10] [starts=20]
import { readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const [velmiran, minutesArg, startsArg] = process.argv.slice(2);
process.env.VELMIRAN_BIN = path.resolve(velmiran);
const minutes = Number(minutesArg ?? 10);
const starts = Number(startsArg ?? 20);
const {
  freshHome,
  invokeIn,
  launchChromium,
  startBridge,
  startSoundServer,
  stopProcess,
} = await import("../ui/e2e/support.mjs");
const {
  createDubbingProject,
  fakeMicrophone,
  makeDubbingMedia,
  openInDubbing,
  RATE,
} = await import("../ui/e2e/dubbing-project.mjs");

const MB = 1024 * 1024;
const takeSeconds = minutes * 60;
// One phrase as long as the take, from 5 s; the picture runs 10 s past its post-roll.
const seconds = takeSeconds + 20;
const phrase = {
  id: "long",
  startTime: 5,
  endTime: 5 + takeSeconds,
  text: "Tirade",
  roleId: "r1",
};

const fresh = freshHome("velmiran-bench-dubbing-");
const media = makeDubbingMedia(fresh.home, seconds, "160x120");
// The film is heard through the native engine, on a private sound server.
const sound = await startSoundServer();
const started = startBridge({ ...fresh.env, ...sound.env });
const browser = await launchChromium(fakeMicrophone(media.micFile));
const page = await (await browser.newContext()).newPage();
const cdp = await page.context().newCDPSession(page);
const heapUsed = async () => {
  await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Runtime.getHeapUsage")).usedSize;
};

try {
  await page.goto(await started.address);
  await page
    .getByRole("heading", { name: "Bibliothèque de projets" })
    .waitFor();
  // The splash page is skipped here: FFmpeg is made ready as it would have done.
  const ready = await invokeIn(page, "ffmpeg_ensure_ready");
  if (!ready.ok) throw new Error(JSON.stringify(ready.value));
  const userFile = path.join(fresh.home, "Doublage.zezera");
  await createDubbingProject(page, {
    appData: fresh.appData,
    userFile,
    phrases: [phrase],
    video: media.video,
    seconds,
  });
  await openInDubbing(page);
  const dubbing = page.getByRole("region", { name: "Doublage" });
  await dubbing.getByRole("tab", { name: "Réglages" }).click();
  await dubbing.getByLabel("Mode").selectOption("adr");
  await dubbing.getByLabel("Décompte avant la prise").uncheck();
  const record = dubbing.getByRole("button", {
    name: "Enregistrer",
    exact: true,
  });
  const projectId = JSON.parse(readFileSync(userFile, "utf8")).metadata.id;
  const captures = path.join(
    fresh.appData,
    "recordings",
    projectId,
    ".captures",
  );
  const written = () => {
    try {
      return readdirSync(captures).some(
        (name) => statSync(path.join(captures, name)).size > 0,
      );
    } catch {
      return false;
    }
  };

  /** Polls `check` every `ms` until it holds; fails after 20 s saying what it waited for. */
  const until = async (check, ms, what) => {
    const deadline = Date.now() + 20_000;
    while (!check()) {
      if (Date.now() > deadline) throw new Error(`no ${what} after 20 s`);
      await sleep(ms);
    }
  };

  // Record button to first sample on disk, then the take is cancelled.
  const latencies = [];
  for (let i = 0; i < starts; i++) {
    await record.waitFor();
    // A press where the button is, as a hand would: Playwright's own checks before a click
    // (visible, stable over two frames, hit target) are not the studio's latency.
    const box = await record.boundingBox();
    const clicked = performance.now();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await until(written, 1, "sample written");
    latencies.push(performance.now() - clicked);
    await page.keyboard.press("Escape");
    await record.waitFor();
    await until(() => !written(), 5, "capture removed after the cancel");
  }
  latencies.sort((a, b) => a - b);
  if (starts > 0) {
    const p95 = latencies[Math.ceil(latencies.length * 0.95) - 1];
    console.log(
      `record to first sample written: median ${latencies[latencies.length >> 1].toFixed(1)} ms, ` +
        `p95 ${p95.toFixed(1)} ms (goal 150 ms: ratio ${(p95 / 150).toFixed(2)})`,
    );
  }

  /** The sizes of the answers to the page's reads of a file or of its peaks. */
  const waveformAnswers = [];
  page.on("requestfinished", (request) => {
    const [, command] = request.url().split("/ipc/");
    const name = command && decodeURIComponent(command);
    if (name === "plugin:fs|read_file" || name === "get_take_peaks") {
      waveformAnswers.push(
        request.sizes().then((sizes) => sizes.responseBodySize),
      );
    }
  });

  // One long take; the heap is sampled every 30 s while it records.
  const loadBefore = loadavg()[0];
  const before = await heapUsed();
  await record.click();
  const startedAt = Date.now();
  let peak = before;
  /** [minutes into the take, heap bytes] while it records. */
  const heapSamples = [];
  const end = startedAt + (takeSeconds + 10) * 1000;
  // The picture plays from the phrase's pre-roll to its post-roll (2 s each by default).
  const stopsAt =
    startedAt + (phrase.endTime + 2 - Math.max(0, phrase.startTime - 2)) * 1000;
  // From 3 s before the take's scheduled stop to its waveform drawn in the lane: the JS heap
  // sampled every 50 ms without collecting, and when the waveform showed.
  const lane = await dubbing.getByLabel("Prises retenues").elementHandle();
  const showing = (async () => {
    await sleep(Math.max(0, stopsAt - 3000 - Date.now()));
    let largest = 0;
    for (;;) {
      const { usedSize, backingStorageSize = 0 } = await cdp.send(
        "Runtime.getHeapUsage",
      );
      largest = Math.max(largest, usedSize + backingStorageSize);
      if (
        await lane.evaluate((canvas) => Number(canvas.dataset.waveforms) >= 1)
      ) {
        return { shownAt: Date.now(), largest };
      }
      if (Date.now() > stopsAt + 240_000) {
        throw new Error("no waveform in the lane 240 s after the take's stop");
      }
      await sleep(50);
    }
  })();
  const ended = (ms) =>
    record.waitFor({ timeout: ms }).then(
      () => true,
      () => false,
    );
  while (Date.now() < end) {
    const every = Math.min(30_000, (takeSeconds * 1000) / 4);
    // No collection from 3 s before the stop: the heap is sampled as it is around it.
    if (Date.now() + every > stopsAt - 3000) break;
    if (await ended(every)) break;
    const used = await heapUsed();
    heapSamples.push([(Date.now() - startedAt) / 60_000, used]);
    peak = Math.max(peak, used);
  }
  if (!(await ended(Math.max(1, stopsAt + 120_000 - Date.now())))) {
    throw new Error("the take did not end 120 s after the end of its picture");
  }
  const writtenAt = Date.now();
  const { shownAt, largest: heapWhileShowing } = await showing;
  const waveformBytes = await Promise.all(waveformAnswers).then((sizes) =>
    sizes.reduce((sum, size) => sum + size, 0),
  );
  const heapShown = await heapUsed();
  await dubbing.getByRole("tab", { name: "Prises" }).click();
  await dubbing
    .getByRole("listitem", { name: "Prise 1" })
    .waitFor({ timeout: 120_000 });
  await page
    .getByRole("button", { name: "Enregistrer", exact: true })
    .first()
    .click();
  await page.getByText("Toutes les modifications sont enregistrées").waitFor();
  const [take] = JSON.parse(readFileSync(userFile, "utf8")).dubbing.takes;
  const file = statSync(take.filePath).size;
  const header = readFileSync(take.filePath).subarray(0, 56);
  const samples = header.readUInt32LE(52) / 4;
  const complete =
    file === 56 + samples * 4 &&
    Math.abs(samples / RATE - take.duration) < 1e-6;
  const growth = (peak - before) / MB;
  // The microphone records from the press on: its last sample came `duration` after it.
  const writtenAfter = (writtenAt - startedAt) / 1000 - take.duration;
  // Where the take ends against its scheduled stop (the phrase's end plus the post-roll).
  const fromStop = take.anchorTime + take.duration - (phrase.endTime + 2);
  // The heap's growth per minute of take after its first sample: what a longer take would add.
  const [first, last] = [heapSamples[0], heapSamples.at(-1)];
  const rate =
    heapSamples.length > 1
      ? (last[1] - first[1]) / MB / (last[0] - first[0])
      : 0;
  console.log(
    `${minutes} min take: ${take.duration.toFixed(1)} s in a ${(file / MB).toFixed(1)} MB WAV ` +
      `(${complete ? "complete" : "INCOMPLETE"}), JS heap growth while recording ` +
      `${growth.toFixed(1)} MB (goal 50 MB: ratio ${(growth / 50).toFixed(2)}), ` +
      `${rate.toFixed(2)} MB per minute of take after the first sample, ` +
      `written ${writtenAfter.toFixed(1)} s after its last sample, ending ` +
      `${fromStop >= 0 ? "+" : ""}${fromStop.toFixed(2)} s from its scheduled stop` +
      (minutes < 10
        ? `, ${(growth + rate * (10 - minutes)).toFixed(1)} MB extrapolated to 10 min ` +
          `(ratio ${((growth + rate * (10 - minutes)) / 50).toFixed(2)})`
        : "") +
      `; its waveform drawn in the lane ${((shownAt - startedAt) / 1000 - take.duration).toFixed(2)} s ` +
      `after its last sample (${((shownAt - writtenAt) / 1000).toFixed(2)} s from the record ` +
      `button back) ` +
      `from ${(waveformBytes / MB).toFixed(2)} MB received over the bridge, ` +
      `JS heap up to ${(heapWhileShowing / MB).toFixed(1)} MB meanwhile and ` +
      `${(heapShown / MB).toFixed(1)} MB once drawn (${(before / MB).toFixed(1)} MB before the take)` +
      `; load average ${loadBefore.toFixed(1)} before the take, ${loadavg()[0].toFixed(1)} after ` +
      `(16 cores shared)`,
  );
} finally {
  await browser.close();
  await stopProcess(started.child);
  await sound.stop();
  rmSync(fresh.home, { recursive: true, force: true });
}
