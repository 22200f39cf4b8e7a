// Media probe overhead: `proxy_probe_video` through the browser bridge against the bare ffprobe
// runs it makes (the stream listing, then the packet check, since the file has audio and aligned
// start times), on the same file, in paired runs whose order alternates. Prints the medians and
// their ratio (goal: within 1.1x).
// Usage: node bench/probe.mjs <velmiran> [runs]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  invokeBridge,
  isolatedEnv,
  makeLongClip,
  median,
  pairedRuns,
  runQuietly,
  startUntilLine,
  stop,
} from './lib.mjs';

const velmiran = process.argv[2];
const runs = Number(process.argv[3] ?? 30);
const folder = mkdtempSync(join(tmpdir(), 'velmiran-bench-probe-'));
const source = join(folder, 'long_600s.mp4');

makeLongClip(source);

const bareRuns = [
  '-v error -print_format json -show_format -show_streams',
  '-v error -print_format json -show_entries packet=codec_type -read_intervals %+#60',
].map((args) => [...args.split(' '), source]);

const env = isolatedEnv();
const { child, line } = await startUntilLine(velmiran, ['--browser-bridge'], env, /^bridge: /);
const bridge = line.slice('bridge: '.length);
const invoke = (command, args) => invokeBridge(bridge, command, args);

try {
  await invoke('ffmpeg_ensure_ready', {});
  // The start-up encoder detection runs FFmpeg for a moment once FFmpeg is resolved.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const probe = await invoke('proxy_probe_video', { sourcePath: source });
  if (probe.needsRemux || probe.audioTracks.length !== 1) throw new Error('unexpected probe');
  const command = () => invoke('proxy_probe_video', { sourcePath: source });
  const bare = () => bareRuns.forEach((args) => runQuietly('ffprobe', args));
  const { measuredMs: commandMs, baselineMs: bareMs } = await pairedRuns(runs, command, bare);
  const result = {
    runs,
    probeVideoMedianMs: median(commandMs),
    bareFfprobeMedianMs: median(bareMs),
    ratio: median(commandMs) / median(bareMs),
  };
  console.log(JSON.stringify(result, null, 2));
  // Fails only at twice the allowed overhead (1.2x), so machine noise does not fail a run.
  if (result.ratio > 1.2) process.exitCode = 1;
} finally {
  stop(child);
  for (const made of [folder, env.HOME]) rmSync(made, { recursive: true, force: true });
}
