// Proxy generation overhead: `proxy_start_generation` through the browser bridge, from the call
// to "proxy:complete", against the same FFmpeg command run by hand on the same 20 s 720p clip
// with two audio tracks, in paired runs whose order alternates. The command's time includes the
// probe, the MP4 copy and the index write. Prints the medians and their ratio (goal: 1.05x).
// Usage: node bench/proxy.mjs <velmiran> [pairs]
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  invokeBridge,
  isolatedEnv,
  median,
  pairedRuns,
  runQuietly,
  serverSentEvents,
  startUntilLine,
  stop,
} from './lib.mjs';

const velmiran = process.argv[2];
const pairs = Number(process.argv[3] ?? 5);
const folder = mkdtempSync(join(tmpdir(), 'velmiran-bench-proxy-'));
const source = join(folder, 'src_h264_aac.mp4');

const making = [
  ...'-hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=20'.split(
    ' ',
  ),
  ...'-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20'.split(' '),
  ...'-f lavfi -i sine=frequency=880:sample_rate=44100:duration=20'.split(' '),
  ...'-map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac'.split(
    ' ',
  ),
  ...'-b:a 96k -metadata:s:a:0 language=fra -metadata:s:a:1 language=eng'.split(' '),
  source,
];
runQuietly('ffmpeg', making);

// The command line the studio runs for this clip (CPU family, preset 540/28).
const byHand = [
  ...'-y -i'.split(' '),
  source,
  ...'-map 0:v:0 -map 0:a:0 -map 0:a:1 -c:v libx264 -preset medium -crf 28 -vf'.split(' '),
  "scale=-2:'min(540,ih)'",
  ...'-pix_fmt yuv420p -c:a aac -b:a 256k -ac 2 -map_metadata -1 -bsf:v'.split(' '),
  'h264_metadata=colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1:' +
    'video_full_range_flag=0,setts=time_base=1/90000:pts=PTS:dts=DTS,setts=pts=if(N\\,PTS\\,' +
    'min(PTS\\,0)):dts=if(N\\,max(DTS\\,min(PTS\\,PREV_OUTDTS+1))\\,min(PTS\\,0))',
  ...'-f hls -hls_time 6 -hls_playlist_type event -master_pl_name master.m3u8'.split(' '),
  ...'-hls_segment_filename segment_%v_%03d.ts -var_stream_map'.split(' '),
  'v:0,agroup:audio,name:video a:0,agroup:audio,language:fra,name:emb_0,default:yes ' +
    'a:1,agroup:audio,language:eng,name:emb_1',
  ...'-progress pipe:1 -nostats output_%v.m3u8'.split(' '),
];

const env = isolatedEnv();
const { child, line } = await startUntilLine(velmiran, ['--browser-bridge'], env, /^bridge: /);
const bridge = line.slice('bridge: '.length);
const invoke = (command, args) => invokeBridge(bridge, command, args);

const events = serverSentEvents(`${bridge}events?window=main`);
// Reads on with next(): leaving a for-await loop would close the stream.
async function untilEnd(jobId) {
  for (;;) {
    const { value, done } = await events.next();
    if (done) throw new Error('the event stream ended');
    if (value.payload?.jobId !== jobId) continue;
    if (value.event === 'proxy:complete') return;
    if (value.event === 'proxy:error') throw new Error(value.payload.message);
  }
}

try {
  await invoke('ffmpeg_ensure_ready', {});
  // The start-up encoder detection runs FFmpeg for a moment once FFmpeg is resolved.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  let n = 0;
  const command = async () => {
    const args = { sourcePath: source, projectId: `bench-${n++}`, maxHeight: 540, crf: 28 };
    const jobId = await invoke('proxy_start_generation', { args });
    await untilEnd(jobId);
  };
  const bare = () => {
    const out = join(folder, `hand-${n++}`);
    mkdirSync(out);
    runQuietly('ffmpeg', byHand, out);
  };
  const { measuredMs: commandMs, baselineMs: bareMs } = await pairedRuns(pairs, command, bare);
  const result = {
    pairs,
    proxyGenerationMedianMs: median(commandMs),
    ffmpegByHandMedianMs: median(bareMs),
    ratio: median(commandMs) / median(bareMs),
  };
  console.log(JSON.stringify(result, null, 2));
  // Fails only at twice the allowed overhead (1.1x), so machine noise does not fail a run.
  if (result.ratio > 1.1) process.exitCode = 1;
} finally {
  stop(child);
  for (const made of [folder, env.HOME]) rmSync(made, { recursive: true, force: true });
}
