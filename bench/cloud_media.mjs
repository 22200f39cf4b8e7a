// Cloud media upload and download of a 500 MB share rendition (HLS of noisy 720p H.264 and AAC,
// made at run time) through the studio's commands, against the cloud stand-in on loopback,
// compared with GNU tar and curl moving the same bytes to and from the same stand-in.
// Usage: node bench/cloud_media.mjs <velmiran>
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { launchCloud } from '../testing/cloud/harness.mjs';
import { invokeBridge, isolatedEnv, runQuietly, startUntilLine, stop } from './lib.mjs';

const velmiran = process.argv[2];
const MB = 1000 * 1000;
const seconds = 14;

async function timed(work) {
  const started = process.hrtime.bigint();
  const value = await work();
  return { value, s: Number(process.hrtime.bigint() - started) / 1e9 };
}

const env = isolatedEnv();
const share = join(env.HOME, 'share');
mkdirSync(share, { recursive: true });
const hls = ['-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod', '-hls_segment_filename'];
runQuietly('ffmpeg', [
  ...['-v', 'error', '-y', '-f', 'lavfi'],
  ...['-i', `testsrc2=s=1280x720:r=25:d=${seconds},noise=alls=80:allf=t+u`],
  ...['-c:v', 'libx264', '-preset', 'ultrafast', '-qp', '4', ...hls, join(share, 'v%03d.ts')],
  join(share, 'output_video.m3u8'),
]);
runQuietly('ffmpeg', [
  ...['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=d=${seconds}`, '-c:a', 'aac'],
  ...[...hls, join(share, 'a%03d.ts'), join(share, 'output_emb_0.m3u8')],
]);
const files = readdirSync(share);
const bytes = files.reduce((sum, name) => sum + statSync(join(share, name)).size, 0);
execFileSync('sync');

const cloud = await launchCloud();
const { bearer } = await cloud.control('POST', 'users', {
  id: 'bench',
  name: 'Bench',
});
const base = cloud.origin;
// The stand-in closes a connection idle for 5 s (the archive takes longer to build): a call that
// meets one closed under it is sent again once.
const service = async (path, body) => {
  const post = () =>
    fetch(`${base}${path}`, {
      method: 'POST',
      headers: {
        Authorization: `Bearer ${bearer}`,
        'Content-Type': 'application/json',
      },
      body: JSON.stringify(body),
    });
  const response = await post().catch(post);
  return response.json();
};

const { child, line } = await startUntilLine(velmiran, ['--browser-bridge'], env, /^bridge: /);
const bridge = line.slice('bridge: '.length);
try {
  await invokeBridge(bridge, 'ffmpeg_ensure_ready', {});
  // Upload: the command builds its archive, streams it and deletes it; by hand, tar, curl and rm.
  const ours = await timed(() =>
    invokeBridge(bridge, 'upload_project_media', {
      projectId: 'bench',
      shareDir: share,
      shareMediaKey: 'ours',
      bearerToken: bearer,
      baseUrl: base,
    }),
  );
  const archive = join(env.HOME, 'by-hand.tar');
  const byHand = await timed(async () => {
    const { uploadUrl } = await service('/api/v1/projects/bench/media/upload-url', {
      shareMediaKey: 'by-hand',
    });
    runQuietly('tar', ['-cf', archive, '-C', share, '.']);
    runQuietly('curl', ['-sf', '-H', 'Expect:', '-T', archive, uploadUrl]);
    await service('/api/v1/projects/bench/media', { shareMediaKey: 'by-hand' });
    rmSync(archive);
  });

  // Download: the command remuxes both playlists through the relay; by hand, curl fetches every
  // file of the two renditions on one connection.
  const url = (name) => `${base}/api/v1/projects/bench/media/proxy/ours/${name}`;
  const downloaded = await timed(() =>
    invokeBridge(bridge, 'download_cloud_media', {
      args: {
        projectId: 'bench',
        videoUrl: url('output_video.m3u8'),
        audioUrl: url('output_emb_0.m3u8'),
        bearerToken: bearer,
        totalDurationSec: seconds,
      },
    }),
  );
  const fetched = join(env.HOME, 'fetched');
  mkdirSync(fetched);
  const curlGet = await timed(() =>
    runQuietly(
      'curl',
      ['-sf', '-H', `Authorization: Bearer ${bearer}`].concat(
        files.flatMap((name) => [url(name), '-o', join(fetched, name)]),
      ),
    ),
  );

  // The remux alone: FFmpeg fetching the playlists itself with the token on its command line.
  const direct = await timed(() =>
    runQuietly('ffmpeg', [
      ...['-v', 'error', '-y', '-nostdin'],
      ...['-headers', `Authorization: Bearer ${bearer}\r\n`, '-i', url('output_video.m3u8')],
      ...['-headers', `Authorization: Bearer ${bearer}\r\n`, '-i', url('output_emb_0.m3u8')],
      ...['-map', '0:v:0', '-map', '1:a:0', '-c', 'copy', join(env.HOME, 'direct.mp4')],
    ]),
  );

  // The floor of any remux by FFmpeg: the files curl fetched, remuxed from the local disk.
  const local = await timed(() =>
    runQuietly('ffmpeg', [
      ...['-v', 'error', '-y', '-nostdin'],
      ...['-i', join(fetched, 'output_video.m3u8'), '-i', join(fetched, 'output_emb_0.m3u8')],
      ...['-map', '0:v:0', '-map', '1:a:0', '-c', 'copy', join(env.HOME, 'local.mp4')],
    ]),
  );

  const mbps = (s) => (bytes / MB / s).toFixed(0);
  console.log(`cloud media: ${(bytes / MB).toFixed(0)} MB in ${files.length} files`);
  console.log(
    `  upload   ours ${ours.s.toFixed(2)} s (${mbps(ours.s)} MB/s), tar + curl ${byHand.s.toFixed(2)} s` +
      ` (${mbps(byHand.s)} MB/s): ${(byHand.s / ours.s).toFixed(2)}x curl (goal >= 0.8)`,
  );
  console.log(
    `  download ours ${downloaded.s.toFixed(2)} s to ${statSync(downloaded.value).size} bytes,` +
      ` curl ${curlGet.s.toFixed(2)} s: ${(curlGet.s / downloaded.s).toFixed(2)}x curl (goal >= 0.8);` +
      ` FFmpeg fetching directly ${direct.s.toFixed(2)} s: ${(direct.s / downloaded.s).toFixed(2)}x;` +
      ` FFmpeg remuxing curl's files from disk ${local.s.toFixed(2)} s: ${(curlGet.s / local.s).toFixed(2)}x curl`,
  );
} finally {
  stop(child);
  await cloud.stop();
  rmSync(env.HOME, { recursive: true, force: true });
}
