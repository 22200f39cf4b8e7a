// Band strip upload of a 1080p video export from the page in the studio's own WebKitGTK window:
// the tiles of a band of several minutes sent through the export screen's commands and invoke
// path into the native strip, in MB/s (goal: at least 150 MB/s), beside the same bodies sent to a
// command that only counts them (the transport alone).
// Usage (with a display): node bench/export/band-upload.mjs <velmiran> [minutes=5] [runs=5]
import { fileURLToPath } from 'node:url';
import {
  bundlePage,
  invokeBridge,
  isolatedEnv,
  median,
  serverSentEvents,
  startUntilLine,
  stop,
} from '../lib.mjs';

const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
const [velmiran, minutesArg, runsArg] = process.argv.slice(2);
const minutes = Number(minutesArg ?? 5);
const runs = Number(runsArg ?? 5);
const GOAL_MB_PER_SECOND = 150;

// Runs the bench in the main window's page; its result comes back as a "test:echo" event.
async function inWindow(script) {
  const env = isolatedEnv({ VELMIRAN_TEST_COMMANDS: '1', VELMIRAN_TEST_BRIDGE: '1' });
  const { child, line } = await startUntilLine(velmiran, [], env, /^bridge: /);
  const bridge = line.slice('bridge: '.length);
  const echo = (value) =>
    `window.__VELMIRAN__.invoke('test_echo', JSON.stringify({value: ${value}}), 'application/json')`;
  const evaluate = (code) => invokeBridge(bridge, 'test_eval_in_window', { label: 'main', script: code });
  let ready;
  let timer;
  const answer = async () => {
    const events = serverSentEvents(`${bridge}events?window=main`);
    ready = setInterval(() => evaluate(echo('"ready"')).catch(() => {}), 250);
    // The page may still be replaced once after start-up (first-run checks), which ends a run
    // begun in it: a run without an answer within 90 s is begun again.
    let attempts = 0;
    let retry;
    const begin = () => {
      if (++attempts > 3) return;
      retry = setTimeout(begin, 90_000).unref();
      evaluate(
        `${script};bandUploadBench.run(${minutes}, ${runs}).then(r => ${echo('r')}, ` +
          `e => ${echo('{error: String(e)}')})`,
      ).catch(() => {});
    };
    for await (const { event, payload } of events) {
      if (event !== 'test:echo') continue;
      if (payload === 'ready') {
        // Echoes of the start-up probe still in flight must not start a second run.
        clearInterval(ready);
        if (attempts === 0) begin();
      } else {
        clearTimeout(retry);
        if (payload?.error) throw new Error(payload.error);
        return payload;
      }
    }
    throw new Error('the event stream ended before the result');
  };
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('no result from the window within 5 minutes')), 300_000);
  });
  try {
    return await Promise.race([answer(), deadline]);
  } finally {
    clearInterval(ready);
    clearTimeout(timer);
    stop(child);
  }
}

const result = await inWindow(await bundlePage(here('band-upload-page.ts'), 'bandUploadBench'));
const megabytes = result.tileBytes / 1e6;
const rate = (ms) => megabytes / (ms / 1000);
const strip = rate(median(result.stripMs));
const transport = rate(median(result.transportMs));
console.log(
  `band upload, ${minutes} min of 1080p band (${result.tiles} tiles of up to ${4096 * result.density} × ` +
    `${result.bandHeight} px, ${megabytes.toFixed(0)} MB) from the WebKitGTK window, median of ${runs}: ` +
    `into the strip ${strip.toFixed(0)} MB/s (${(strip / GOAL_MB_PER_SECOND).toFixed(2)}× the goal of ` +
    `${GOAL_MB_PER_SECOND} MB/s); transport alone ${transport.toFixed(0)} MB/s`,
);
console.log(JSON.stringify({ minutes, ...result }));
