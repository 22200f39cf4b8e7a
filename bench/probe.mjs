// Media probe overhead: `proxy_probe_video` through the browser bridge against the bare ffprobe
// runs it makes (the stream listing, then the packet check, since the file has audio and aligned
// start times), in paired runs whose order alternates. Warm: the same file each run, answered by
// the session's probe memory after the first. Cold: a file the studio has not seen each run (a
// new hard link, so the page cache is as warm for both sides). Prints the medians and their
// ratios (goals: warm within 1.1x, cold within 1.05x).
// Usage: node bench/probe.mjs <velmiran> [runs]
import { linkSync, mkdtempSync, rmSync } from 'node:fs';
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
  const probeCommand = (path) => () => invoke('proxy_probe_video', { sourcePath: path });
  const bareProbe = (path) => () =>
    bareRuns.forEach((args) => runQuietly('ffprobe', [...args.slice(0, -1), path]));
  const warm = await pairedRuns(runs, probeCommand(source), bareProbe(source));
  let unseen = 0;
  const freshLink = () => {
    const path = join(folder, `unseen-${unseen++}.mp4`);
    linkSync(source, path);
    return path;
  };
  const cold = await pairedRuns(
    runs,
    () => probeCommand(freshLink())(),
    () => bareProbe(freshLink())(),
  );
  const summary = ({ measuredMs, baselineMs }) => ({
    probeVideoMedianMs: median(measuredMs),
    bareFfprobeMedianMs: median(baselineMs),
    ratio: median(measuredMs) / median(baselineMs),
  });
  const result = { runs, warm: summary(warm), cold: summary(cold) };
  console.log(JSON.stringify(result, null, 2));
  // Fails only well past the allowed overhead, so machine noise does not fail a run.
  if (result.warm.ratio > 1.2 || result.cold.ratio > 1.15) process.exitCode = 1;
} finally {
  stop(child);
  for (const made of [folder, env.HOME]) rmSync(made, { recursive: true, force: true });
}
