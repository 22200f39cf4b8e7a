// Waveform extraction throughput: `proxy_start_waveform_extraction` (30 s tiles, 500 peaks per
// second) through the browser bridge until "waveform:complete", against the bare FFmpeg decode it
// runs (`ffmpeg -i … -vn -ac 1 -ar 8000 -f s16le -` into nothing), on a ten-minute clip, in paired
// runs whose order alternates. Prints the medians and the ratio (goal: at most 1.2x the bare
// decode plus 0.1 s, 20 tiles).
// Usage: node bench/waveform.mjs <velmiran> [runs]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  invokeBridge,
  isolatedEnv,
  makeLongClip,
  median,
  runQuietly,
  startUntilLine,
  stop,
} from './lib.mjs';

const velmiran = process.argv[2];
const runs = Number(process.argv[3] ?? 7);
const folder = mkdtempSync(join(tmpdir(), 'velmiran-bench-waveform-'));
const source = join(folder, 'long_600s.mp4');

makeLongClip(source);
const bare = () =>
  runQuietly('ffmpeg', ['-i', source, '-vn', '-ac', '1', '-ar', '8000', '-f', 's16le', '-']);

const env = isolatedEnv();
const { child, line } = await startUntilLine(velmiran, ['--browser-bridge'], env, /^bridge: /);
const bridge = line.slice('bridge: '.length);

const invoke = (command, args) => invokeBridge(bridge, command, args);

// The bridge's event stream: the end of each job, kept for a wait that starts after it came.
const ends = new Map();
const waiters = new Map();
const tiles = new Map();
const events = await fetch(`${bridge}events`);
(async () => {
  const decoder = new TextDecoder();
  let buffered = '';
  for await (const chunk of events.body) {
    buffered += decoder.decode(chunk, { stream: true });
    let end;
    while ((end = buffered.indexOf('\n\n')) >= 0) {
      const block = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      const name = /^event: (.*)$/m.exec(block)?.[1];
      const data = /^data: (.*)$/m.exec(block)?.[1];
      if (!name?.startsWith('waveform:') || !data) continue;
      const payload = JSON.parse(data);
      if (name === 'waveform:tile') {
        tiles.set(payload.jobId, (tiles.get(payload.jobId) ?? 0) + 1);
        continue;
      }
      ends.set(payload.jobId, { name, payload });
      waiters.get(payload.jobId)?.();
    }
  }
})().catch(() => {});

async function extraction() {
  const jobId = await invoke('proxy_start_waveform_extraction', {
    args: {
      sourcePath: source,
      secondarySourcePath: null,
      tileDurationSec: 30,
      peaksPerSec: 500,
    },
  });
  if (!ends.has(jobId)) await new Promise((resolve) => waiters.set(jobId, resolve));
  const end = ends.get(jobId);
  if (end.name !== 'waveform:complete') throw new Error(JSON.stringify(end));
  return tiles.get(jobId);
}

function timed(action) {
  const started = process.hrtime.bigint();
  return Promise.resolve(action()).then((value) => ({
    ms: Number(process.hrtime.bigint() - started) / 1e6,
    value,
  }));
}

try {
  await invoke('ffmpeg_ensure_ready', {});
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const tileCount = await extraction();
  if (tileCount !== 20) throw new Error(`expected 20 tiles, got ${tileCount}`);
  const commandMs = [];
  const bareMs = [];
  for (let i = 0; i < runs; ++i) {
    const pair = [() => timed(extraction), () => timed(bare)];
    if (i % 2 === 1) pair.reverse();
    for (const step of pair) {
      const { ms, value } = await step();
      (value === undefined ? bareMs : commandMs).push(ms);
    }
  }
  const command = median(commandMs);
  const plain = median(bareMs);
  const result = {
    runs,
    tiles: tileCount,
    extractionMedianMs: command,
    bareDecodeMedianMs: plain,
    ratio: command / plain,
    budgetMs: 1.2 * plain + 100,
  };
  console.log(JSON.stringify(result, null, 2));
  // Fails only at twice the allowed time, so machine noise does not fail a run.
  if (command > 2 * result.budgetMs) process.exitCode = 1;
} finally {
  stop(child);
  for (const made of [folder, env.HOME]) rmSync(made, { recursive: true, force: true });
}
