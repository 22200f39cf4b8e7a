// Shared by the end-to-end tests: the native program with its browser bridge in a fresh profile,
// and Debian's Chromium.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  appendFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { tonePower } from './tones.mjs';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const bin = path.resolve(uiDir, process.env.VELMIRAN_BIN ?? '../build/velmiran');
const BRIDGE_LINE = /^bridge: (http:\/\/127\.0\.0\.1:\d+\/[^/\s]+\/)$/;
const START_TIMEOUT_MS = 30_000;

/** Preferences of a user who went through the first settings and read this version's notes. */
export const SETTLED_PREFERENCES = {
  keyboardShortcuts: {},
  onboardingCompletedVersion: 1,
  lastSeenWhatsNewVersion: JSON.parse(readFileSync(path.join(uiDir, 'package.json'))).version,
};

/**
 * A fresh HOME with its XDG folders, so the run touches no real profile. Unless `firstStart`,
 * the profile is past its first start (no onboarding, no release notes in the way).
 */
export function freshHome(prefix = 'velmiran-e2e-', { firstStart = false } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  // The download host (update feeds) is a closed loopback port: the splash's update check stays
  // on the machine. Tests that serve a host set their own.
  const hostEnv = { VELMIRAN_DOWNLOAD_ORIGIN: 'https://127.0.0.1:9' };
  for (const folder of Object.values(env)) mkdirSync(folder, { recursive: true });
  const appData = path.join(env.XDG_DATA_HOME, 'app.velmiran');
  if (!firstStart) {
    mkdirSync(path.join(appData, 'settings'), { recursive: true });
    writeFileSync(
      path.join(appData, 'settings', 'preferences.json'),
      JSON.stringify(SETTLED_PREFERENCES, null, 2),
    );
  }
  return { home, env: { ...env, ...hostEnv }, appData };
}

/**
 * The download host's stand-in (testing/download_host) over TLS, with its certificates in a
 * folder of its own. `env` points the program at it; `call(path, body)` sends a request to it
 * (a POST with a JSON body, else a GET) and resolves with the answer's text.
 */
export function startDownloadHost(args = []) {
  const tls = mkdtempSync(path.join(tmpdir(), 'velmiran-download-host-'));
  const child = spawn(
    'python3',
    [
      path.resolve(uiDir, '../testing/download_host/download_host.py'),
      ...['--lifetime', '300', '--tls-dir', tls, ...args],
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  child.once('exit', () => rmSync(tls, { recursive: true, force: true }));
  const ca = path.join(tls, 'ca.pem');
  const origin = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`download host exited (${code})`)));
  });
  const env = origin.then((served) => ({
    VELMIRAN_DOWNLOAD_ORIGIN: served,
    VELMIRAN_TEST_DOWNLOAD_CA: ca,
  }));
  async function call(where, body) {
    const url = new URL(where, await origin);
    return new Promise((resolve, reject) => {
      const sent = httpsRequest(
        url,
        { method: body === undefined ? 'GET' : 'POST', ca: readFileSync(ca) },
        (answer) => {
          let text = '';
          answer.on('data', (chunk) => (text += chunk));
          answer.on('end', () => resolve(text));
        },
      );
      sent.on('error', reject);
      sent.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }
  return { child, origin, env, call };
}

/**
 * Starts the program (with `args` after the bridge flag, such as project files; in the working
 * folder `cwd` when given) and resolves `address` with the bridge address it prints first.
 */
export function startBridge(env, args = [], { cwd } = {}) {
  const child = spawn(bin, ['--browser-bridge', ...args], {
    cwd,
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const address = new Promise((resolve, reject) => {
    const fail = (reason) => reject(new Error(`${reason}\nstderr:\n${stderr}`));
    const timer = setTimeout(() => fail('no bridge address printed in time'), START_TIMEOUT_MS);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const match = BRIDGE_LINE.exec(line);
      if (match) resolve(match[1]);
      else fail(`unexpected first line: ${line}`);
    });
    child.once('error', (err) => fail(err.message));
    child.once('exit', (code, signal) => fail(`exited before serving (${code ?? signal})`));
  });
  return { child, address };
}

export function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', resolve));
}

export async function stopProcess(child) {
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  const done = exited(child);
  child.kill('SIGTERM');
  const force = setTimeout(() => child.kill('SIGKILL'), 5000);
  await done;
  clearTimeout(force);
}

/** Runs every clean-up step, also after one failed, then throws what failed. */
export async function cleanUp(...steps) {
  const failures = [];
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      failures.push(error);
    }
  }
  if (failures.length > 0) throw new AggregateError(failures, 'clean-up failed');
}

/**
 * Debian's Chromium, headless, without the background traffic this closed network refuses;
 * `extraArgs` adds switches (a fake microphone, for instance) and `env` variables (a sound
 * server, for instance).
 */
export async function launchChromium(extraArgs = [], env = {}) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    env: { ...process.env, ...env },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
  if (process.env.E2E_TRACE) traceBrowser(browser, process.env.E2E_TRACE);
  return browser;
}

/**
 * With E2E_TRACE=<folder>, every page of the browser writes its console, navigations and
 * requests (with their times, and the bodies of refused bridge calls) to <folder>/<pid>.log:
 * what a flaky run leaves behind to be read.
 */
function traceBrowser(browser, folder) {
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `${process.pid}.log`);
  const startedAt = Date.now();
  const log = (line) =>
    appendFileSync(file, `${((Date.now() - startedAt) / 1000).toFixed(3)} ${line}\n`);
  const local = (url) => url.replace(/^http:\/\/[^/]+/, '');
  log(`argv ${process.argv.join(' ')}`);
  const watch = (context) => {
    const sentAt = new Map();
    context.on('console', (message) => log(`[console ${message.type()}] ${message.text()}`));
    context.on('weberror', (error) => log(`[weberror] ${error.error()}`));
    context.on('page', (page) =>
      page.on('framenavigated', (frame) => frame === page.mainFrame() && log(`nav ${frame.url()}`)),
    );
    context.on('request', (request) => {
      sentAt.set(request, Date.now());
      log(`> ${request.method()} ${local(request.url())}`);
    });
    context.on('requestfailed', (request) =>
      log(`x ${request.failure()?.errorText} ${local(request.url())}`),
    );
    context.on('requestfinished', async (request) => {
      const response = await request.response().catch(() => null);
      const ms = Date.now() - (sentAt.get(request) ?? Date.now());
      log(`< ${response?.status()} ${ms}ms ${local(request.url())}`);
      if (response && response.status() >= 400) {
        log(`  request ${(request.postData() ?? '').slice(0, 300)}`);
        log(`  answer ${(await response.text().catch(() => '?')).slice(0, 500)}`);
      }
    });
  };
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...options) => {
    const context = await newContext(...options);
    watch(context);
    return context;
  };
  browser.newPage = async (...options) => (await browser.newContext(...options)).newPage();
}

/** A skip reason when ffmpeg is not on the PATH (`purpose` says what the test needs it for). */
export function ffmpegMissing(purpose) {
  try {
    execFileSync('ffmpeg', ['-version'], { stdio: 'ignore' });
    return false;
  } catch {
    return `ffmpeg is not installed: ${purpose}`;
  }
}

/** The ids of the FFmpeg processes whose command line matches `pattern` (pgrep's). */
function ffmpegIds(pattern) {
  const found = spawnSync('pgrep', ['-f', pattern]).stdout.toString();
  return found.split('\n').filter(Boolean).map(Number);
}

/** Sends `signal` (0 only asks whether they run) to each of `ids`; the ids it reached. */
function signalIds(ids, signal) {
  return ids.filter((id) => {
    try {
      process.kill(id, signal && `SIG${signal}`);
      return true;
    } catch {
      return false; // ended in between
    }
  });
}

/**
 * Sends `signal` ("STOP" to hold, "CONT" to let go) to every FFmpeg whose command line matches
 * `pattern` (pgrep's), each by its own id; true when one was found.
 */
export function signalFfmpeg(pattern, signal) {
  const ids = ffmpegIds(pattern);
  signalIds(ids, signal);
  return ids.length > 0;
}

/** The pgrep pattern of the export's FFmpeg on a file of the test's folder `home`. */
const exportPattern = (home) => `ffmpeg -y .*${home}/`;

/**
 * Sends `signal` to the export's FFmpeg, found by its command line on a file of the test's folder
 * `home` (exports overwrite their output with -y; the player's and the takes' decoders do not).
 */
export function signalExportFfmpeg(home, signal) {
  return signalFfmpeg(exportPattern(home), signal);
}

/** Holds the export's FFmpeg as soon as it runs (it starts a moment after the export). */
export async function holdExportFfmpeg(home, timeout = 30_000) {
  for (const deadline = Date.now() + timeout; !signalExportFfmpeg(home, 'STOP');) {
    if (Date.now() > deadline) {
      const running = spawnSync('pgrep', ['-af', `ffmpeg .*${home}`]).stdout.toString();
      throw new Error(`the export's FFmpeg never ran; running:\n${running}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * Lets the held export's FFmpeg of `home` go until `check` (sync or async) gives a true value,
 * then holds it again: a short export gets as far as the state a test needs and no further.
 * Fails when the export ends first.
 */
export async function runExportFfmpegUntil(home, check, timeout = 60_000) {
  const ids = ffmpegIds(exportPattern(home));
  if (ids.length === 0) throw new Error("the export's FFmpeg is not running");
  signalIds(ids, 'CONT');
  for (const deadline = Date.now() + timeout; ;) {
    // A check that throws (a folder not made yet) counts as not yet.
    const reached = await Promise.resolve()
      .then(check)
      .catch(() => false);
    if (reached) {
      signalIds(ids, 'STOP');
      return;
    }
    if (signalIds(ids, 0).length === 0) throw new Error("the export's FFmpeg ended first");
    if (Date.now() > deadline) {
      signalIds(ids, 'STOP');
      throw new Error(`the held export never got there in ${timeout} ms`);
    }
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

const READ_PROJECT_ROWS = `
import json, sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute('SELECT id, name, path, status FROM projects').fetchall()
print(json.dumps(sorted(rows, key=lambda row: row[1])))
`;

/** The rows of the program's projects.db as [id, name, path, status], by name (Python's SQLite). */
export function projectRows(env) {
  const database = path.join(env.XDG_CONFIG_HOME, 'app.velmiran', 'projects.db');
  return JSON.parse(execFileSync('python3', ['-c', READ_PROJECT_ROWS, database]).toString());
}

/** Calls `command` from inside `page` as the UI does: `{ ok, value }`, the error value when not ok. */
export function invokeIn(page, command, args = {}) {
  return page.evaluate(
    ([command, body]) =>
      window.__VELMIRAN__.invoke(command, body, 'application/json').then(
        (value) => ({ ok: true, value }),
        (value) => ({ ok: false, value }),
      ),
    [command, JSON.stringify(args)],
  );
}

/**
 * Keeps the page's streams of shell events (the browser bridge sends them as Server-Sent
 * Events) so that `sendShellEvent` can stand in for the window's own; call before the page loads.
 */
export function captureShellEvents(page) {
  return page.addInitScript(() => {
    const Stream = window.EventSource;
    const streams = [];
    window.EventSource = class extends Stream {
      constructor(...args) {
        super(...args);
        streams.push(this);
      }
    };
    window.__shellEventStreams = streams;
  });
}

/** Delivers the shell event `name` with `payload` to the page, as the program would. */
export function sendShellEvent(page, name, payload) {
  return page.evaluate(
    ([name, data]) => {
      for (const stream of window.__shellEventStreams) {
        stream.dispatchEvent(new MessageEvent(name, { data }));
      }
    },
    [name, JSON.stringify(payload)],
  );
}

const SOUND_SERVER_SCRIPT = path.resolve(uiDir, '../scripts/with-sound-server.sh');
const SOUND_SERVER_START_MS = 10_000;
// Run by the script beside its server: prints where the server listens, then waits for its
// standard input to close (when the test calls `stop`, or when the test process dies in whatever
// way, since the pipe closes with it); the script then ends the server.
const SERVER_KEEPER = 'echo "$XDG_RUNTIME_DIR $PULSE_SERVER"; read -r _';

/**
 * The private PulseAudio of `scripts/with-sound-server.sh`, with its two null sinks "nullA" (the
 * default, 48,000 Hz) and "nullB" (44,100 Hz); `env` (PULSE_SERVER, XDG_RUNTIME_DIR) leads a
 * program to it, and ALSA's "default" device then plays into "nullA" through ALSA's pulse plugin.
 *
 * A null sink that no client asks for a low latency renders in blocks of 2 s, and a stream that
 * starts meanwhile stays silent until the block ends (up to 2 s). A quiet recorder of its monitor
 * at 10 ms keeps "nullA" rendering in short blocks, as a sound card's sink does.
 */
export async function startSoundServer() {
  const keeper = spawn(SOUND_SERVER_SCRIPT, ['sh', '-c', SERVER_KEEPER], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  keeper.stderr.on('data', (chunk) => (stderr += chunk));
  const stopKeeper = async () => {
    keeper.stdin.end();
    await exited(keeper);
  };
  const line = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), SOUND_SERVER_START_MS);
    createInterface({ input: keeper.stdout }).once('line', (first) => {
      clearTimeout(timer);
      resolve(first);
    });
    keeper.once('exit', () => resolve(null));
  });
  if (!line) {
    await stopKeeper();
    throw new Error(`PulseAudio did not start\n${stderr}`);
  }
  const [runtime, server] = line.split(' ');
  const env = { XDG_RUNTIME_DIR: runtime, PULSE_SERVER: server };
  // prettier-ignore
  const pacer = spawn('parec', ['-d', 'nullA.monitor', '--latency-msec=10', '--raw'],
    { env: { ...process.env, ...env }, stdio: 'ignore' });
  const stop = async () => {
    await stopProcess(pacer);
    await stopKeeper();
  };
  return { env, stop };
}

/**
 * Records what plays into `sink` of the sound server at `env`, from now until `stop()`, which
 * resolves with the left channel as 48 kHz float samples; `latencyMs` is the size of the blocks
 * read (the smaller, the closer `wallOf` tells when each sample was heard). The bytes are read
 * as they come: `parec` loses what it buffered when it is killed.
 */
export function recordSink(env, sink, { latencyMs = 20 } = {}) {
  // prettier-ignore
  const parec = spawn('parec', ['-d', `${sink}.monitor`, '--rate=48000', '--channels=2',
    '--format=float32le', '--raw', `--latency-msec=${latencyMs}`],
  { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] });
  const chunks = [];
  /** When each chunk came (wall-clock ms) and how many frames had come with it. */
  const arrivals = [];
  let bytes = 0;
  parec.stdout.on('data', (chunk) => {
    chunks.push(chunk);
    bytes += chunk.length;
    arrivals.push([Date.now(), bytes / 8]);
  });
  const drained = new Promise((resolve) => parec.stdout.once('close', resolve));
  const left = () => {
    const bytes = Buffer.concat(chunks);
    const frames = Math.floor(bytes.length / 8);
    const samples = new Float32Array(frames);
    for (let i = 0; i < frames; i++) samples[i] = bytes.readFloatLE(i * 8);
    return samples;
  };
  return {
    /**
     * Resolves once `seconds` were recorded after the first sample above `threshold`, true, or
     * false after `timeout` ms: on a loaded machine the sound may start late.
     */
    async heard(seconds, { threshold = 0.01, timeout = 10_000 } = {}) {
      for (const deadline = Date.now() + timeout; Date.now() < deadline;) {
        const samples = left();
        const start = samples.findIndex((x) => Math.abs(x) > threshold);
        if (start >= 0 && samples.length - start >= seconds * 48_000) return true;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      return false;
    },
    async stop() {
      await stopProcess(parec);
      await drained;
      return left();
    },
    /**
     * The wall-clock instant (ms) the frame at `index` was heard at the sink: no later than any
     * chunk that brought it or a later one, less the frames after it in that chunk (the lower
     * envelope removes the delivery delays).
     */
    wallOf(index) {
      let best = Infinity;
      for (const [at, count] of arrivals) {
        if (count >= index) best = Math.min(best, at - ((count - index) / 48_000) * 1000);
      }
      return best;
    },
  };
}

/**
 * Seconds at which `frequency` rises above `threshold` in a 48 kHz recording, in 2.5 ms steps
 * over 5 ms windows. A rise within 200 ms of the previous one belongs to it: the tones of the
 * tests are 100 ms long and a second apart, and an output that drops out a moment on a loaded
 * machine splits one in two.
 */
export function toneOnsets(samples, frequency, threshold) {
  const step = 120;
  const window = 240;
  const found = [];
  let on = false;
  for (let i = 0; i + window <= samples.length; i += step) {
    const loud = tonePower(samples, i, window, frequency) > threshold;
    const at = (i + window) / 48_000;
    if (loud && !on && !(found.length && at - found.at(-1) < 0.2)) found.push(at);
    on = loud;
  }
  return found;
}

/**
 * The longest run of silent milliseconds of a 48 kHz recording in [from, to) (sample indices):
 * milliseconds in which no sample rises above `level`.
 */
export function longestSilenceMs(samples, from, to, level = 0.02) {
  const block = 48;
  let longest = 0;
  let run = 0;
  for (let i = Math.max(0, from); i + block <= Math.min(to, samples.length); i += block) {
    run = samples.subarray(i, i + block).some((x) => Math.abs(x) > level) ? 0 : run + 1;
    longest = Math.max(longest, run);
  }
  return longest;
}

/**
 * Runs in the page: the x (canvas pixels) where the band's playhead line is drawn, the most
 * opaque pixel of its own layer.
 */
export function bandPlayheadX() {
  const canvas = document.querySelector('section[aria-label="Bande rythmo"] canvas.playhead');
  const row = canvas
    .getContext('2d')
    .getImageData(0, Math.floor(canvas.height * 0.6), canvas.width, 1).data;
  let best = -1;
  for (let x = 0, alpha = 0; x < canvas.width; x++) {
    if (row[x * 4 + 3] > alpha) [best, alpha] = [x, row[x * 4 + 3]];
  }
  return best;
}

/**
 * The studio as a user meets it, for files that need nothing more: the program on `fresh`'s
 * folders (with a private sound server standing for the card unless `sound` is false), Chromium
 * on the library in a context made with `context`'s options, FFmpeg made ready (the splash page
 * is skipped), the file choosers answered from `chooser.open` and `chooser.save` (those it
 * names) and the page's errors in `pageErrors`. `stop()` ends it all and removes the folders; a
 * start that fails ends what it had started.
 */
export async function startStudio(
  fresh,
  { chooser = {}, context = {}, pageErrors = [], sound = true } = {},
) {
  const parts = {};
  const stop = () =>
    cleanUp(
      () => parts.browser?.close(),
      () => parts.child && stopProcess(parts.child),
      () => parts.sound?.stop(),
      () => rmSync(fresh.home, { recursive: true, force: true }),
    );
  try {
    if (sound) parts.sound = await startSoundServer();
    const started = startBridge({ ...fresh.env, ...parts.sound?.env });
    parts.child = started.child;
    parts.browser = await launchChromium();
    const page = await (await parts.browser.newContext(context)).newPage();
    page.on('pageerror', (err) => pageErrors.push(err.message));
    for (const kind of Object.keys(chooser)) {
      await page.route(
        (url) => url.pathname.endsWith(`/ipc/plugin%3Adialog%7C${kind}`),
        (route) =>
          route.fulfill({ contentType: 'application/json', body: JSON.stringify(chooser[kind]) }),
      );
    }
    const address = await started.address;
    await page.goto(address);
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    const ready = await invokeIn(page, 'ffmpeg_ensure_ready');
    if (!ready.ok) throw new Error(`FFmpeg not ready: ${JSON.stringify(ready.value)}`);
    return { page, stop, address, soundEnv: parts.sound?.env };
  } catch (err) {
    await stop().catch(() => {});
    throw err;
  }
}

/** Back to the library from an open project, leaving its unsaved changes when it asks. */
export async function toLibraryDiscarding(page) {
  const leave = page.getByRole('button', { name: 'Bibliothèque' });
  const library = page.getByRole('heading', { name: 'Bibliothèque de projets' });
  const discard = page.getByRole('button', { name: 'Ne pas sauvegarder' });
  let clickedAt = 0;
  for (const deadline = Date.now() + 30_000; Date.now() < deadline;) {
    if (await library.isVisible()) return;
    // The question may go away on its own (the project got saved) before the click lands.
    if (await discard.isVisible()) await discard.click({ timeout: 2000 }).catch(() => {});
    else if (Date.now() - clickedAt > 3000) {
      // A click that landed while the page was busy is given again.
      await leave.click({ timeout: 2000 }).catch(() => {});
      clickedAt = Date.now();
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  if (await library.isVisible()) return;
  throw new Error(`the library never showed again; on screen: ${await screenSummary(page)}`);
}

/** What a stuck page shows: its address, open dialogs, notices and status lines. */
async function screenSummary(page) {
  return page
    .evaluate(() => {
      const texts = (selector) =>
        [...document.querySelectorAll(selector)]
          .map((node) => node.textContent.replace(/\s+/g, ' ').trim())
          .filter(Boolean);
      return JSON.stringify({
        url: location.pathname,
        dialogs: texts('dialog[open], [role="dialog"], [role="alertdialog"]'),
        notices: texts('.notices li, [role="alert"]'),
        status: texts('[role="status"]'),
      });
    })
    .catch((error) => `unreadable (${error.message})`);
}

/**
 * Waits for `check` (sync or async) to give a true value, which it returns; a check that throws
 * (a file not written yet) counts as not yet.
 */
export async function until(check, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await Promise.resolve()
      .then(check)
      .catch(() => null);
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * Pixels of a PNG (base64) as decoded by the page: width, height and RGBA bytes, of the whole
 * image or of `box` ({x, y, width, height} in fractions of its size).
 */
export async function decodePng(page, base64, box = { x: 0, y: 0, width: 1, height: 1 }) {
  return page.evaluate(
    async ([data, box]) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(image, 0, 0);
      const [x, y] = [Math.floor(box.x * image.width), Math.floor(box.y * image.height)];
      const width = Math.max(1, Math.floor(box.width * image.width));
      const height = Math.max(1, Math.floor(box.height * image.height));
      const pixels = ctx.getImageData(x, y, width, height).data;
      return { width, height, pixels: Array.from(pixels) };
    },
    [base64, box],
  );
}
