// Invoke round trip of a no-op command (median, p99) and 8 MB raw-body throughput, measured by a
// page inside the real WebKitGTK window and by the same page in Chromium through the bridge.
// Usage (with a display): node bench/invoke.mjs <velmiran>
import { readFileSync } from 'node:fs';
import { chromium } from '../ui/node_modules/playwright-core/index.mjs';
import {
  isolatedEnv,
  median,
  percentile,
  serverSentEvents,
  startUntilLine,
  stop,
} from './lib.mjs';

const velmiran = process.argv[2];
const pageBench = readFileSync(new URL('./page_bench.js', import.meta.url), 'utf8');
const bodyMegabytes = 8 * 1024 * 1024 / 1e6;

function summary(where, { roundTrips, bodies }) {
  const bodyMs = median(bodies);
  return {
    where,
    roundTripMedianMs: median(roundTrips),
    roundTripP99Ms: percentile(roundTrips, 99),
    body8MbMedianMs: bodyMs,
    bodyMegabytesPerSecond: bodyMegabytes / (bodyMs / 1000),
  };
}

async function inWindow() {
  const env = isolatedEnv({ VELMIRAN_TEST_COMMANDS: '1', VELMIRAN_TEST_BRIDGE: '1' });
  const { child, line } = await startUntilLine(velmiran, [], env, /^bridge: /);
  const bridge = line.slice('bridge: '.length);
  const invoke = (command, args) =>
    fetch(`${bridge}ipc/${command}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  const echo = (value) => `window.__VELMIRAN__.invoke('test_echo', JSON.stringify({value: ${value}}), 'application/json')`;
  try {
    const events = serverSentEvents(`${bridge}events?window=main`);
    const ready = setInterval(() => invoke('test_eval_in_window', { label: 'main', script: echo('"ready"') }), 250);
    for await (const { event, payload } of events) {
      if (event !== 'test:echo') continue;
      if (payload === 'ready') {
        clearInterval(ready);
        await invoke('test_eval_in_window', { label: 'main', script: `(${pageBench}).then(r => ${echo('r')})` });
      } else {
        return summary('WebKitGTK window', payload);
      }
    }
  } finally {
    stop(child);
  }
}

async function inBrowser() {
  const { child, line } = await startUntilLine(velmiran, ['--browser-bridge'], isolatedEnv({ VELMIRAN_TEST_COMMANDS: '1' }), /^bridge: /);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  try {
    const page = await browser.newPage();
    await page.goto(line.slice('bridge: '.length));
    await page.waitForFunction(() => window.__VELMIRAN__);
    return summary('Chromium through the bridge', await page.evaluate(pageBench));
  } finally {
    await browser.close();
    stop(child);
  }
}

const results = [await inWindow(), await inBrowser()];
console.table(results);
console.log(JSON.stringify(results));
