// Shared by the end-to-end tests: the native program with its browser bridge in a fresh profile,
// and Debian's Chromium.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const bin = path.resolve(uiDir, process.env.VELMIRAN_BIN ?? '../build/velmiran');
const BRIDGE_LINE = /^bridge: (http:\/\/127\.0\.0\.1:\d+\/[^/\s]+\/)$/;
const START_TIMEOUT_MS = 30_000;

/** A fresh HOME with its XDG folders, so the run touches no real profile. */
export function freshHome(prefix = 'velmiran-e2e-') {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  for (const folder of Object.values(env)) mkdirSync(folder, { recursive: true });
  return { home, env, appData: path.join(env.XDG_DATA_HOME, 'app.velmiran') };
}

/**
 * Starts the program (with `args` after the bridge flag, such as project files) and resolves
 * `address` with the bridge address it prints first.
 */
export function startBridge(env, args = []) {
  const child = spawn(bin, ['--browser-bridge', ...args], {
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

/** Debian's Chromium, headless, without the background traffic this closed network refuses. */
export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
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

const SOUND_SERVER_START_MS = 10_000;
// Runs the server in the background and ends it once its own standard input closes: when the test
// calls `stop`, or when the test process dies in whatever way, since the pipe closes with it.
const SERVER_KEEPER = '"$@" & server=$!; read -r _; kill "$server" 2>/dev/null; wait "$server"';

/**
 * A private PulseAudio with two clocked null sinks, "nullA" at 48,000 Hz (the default) and "nullB"
 * at 44,100 Hz; `env` (PULSE_SERVER, XDG_RUNTIME_DIR) leads a program to it, and ALSA's "default"
 * device then plays into "nullA" through ALSA's pulse plugin.
 *
 * A null sink that no client asks for a low latency renders in blocks of 2 s, and a stream that
 * starts meanwhile stays silent until the block ends (up to 2 s). A quiet recorder of its monitor
 * at 10 ms keeps "nullA" rendering in short blocks, as a sound card's sink does. Audio travels
 * over the socket, not shared memory: PulseAudio 16 aborts now and then when a monitor is recorded
 * while clients play through shared memory ("memblock.c: Assertion … n_imported > 0 failed").
 */
export async function startSoundServer() {
  const folder = mkdtempSync(path.join(tmpdir(), 'velmiran-sound-'));
  const runtime = path.join(folder, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const env = { XDG_RUNTIME_DIR: runtime, PULSE_SERVER: `unix:${runtime}/pulse/native` };
  const serverEnv = { ...process.env, ...env, HOME: folder };
  const log = path.join(folder, 'pulseaudio.log');
  // prettier-ignore
  const keeper = spawn('sh', ['-c', SERVER_KEEPER, 'sound-server',
    'pulseaudio', '-n', '--daemonize=no', '--system=false', '--exit-idle-time=-1',
    '--disallow-exit', '--use-pid-file=no', `--log-target=file:${log}`, '--disable-shm=yes',
    '-L', 'module-native-protocol-unix auth-anonymous=1',
    '-L', 'module-null-sink sink_name=nullA rate=48000 format=float32le',
    '-L', 'module-null-sink sink_name=nullB rate=44100 format=float32le',
  ], { env: serverEnv, stdio: ['pipe', 'ignore', 'ignore'] });
  let pacer;
  const stop = async () => {
    if (pacer) await stopProcess(pacer);
    keeper.stdin.end();
    await exited(keeper);
    rmSync(folder, { recursive: true, force: true });
  };
  const pactl = (...args) => spawnSync('pactl', args, { env: serverEnv, timeout: 2000 }).status;
  const deadline = Date.now() + SOUND_SERVER_START_MS;
  while (pactl('info') !== 0) {
    if (keeper.exitCode !== null || Date.now() > deadline) {
      const reason = readLog(log);
      await stop();
      throw new Error(`PulseAudio did not start\n${reason}`);
    }
    await sleep(100);
  }
  pactl('set-default-sink', 'nullA');
  // prettier-ignore
  pacer = spawn('parec', ['-d', 'nullA.monitor', '--latency-msec=10', '--raw'],
    { env: serverEnv, stdio: 'ignore' });
  return { env, stop };
}

function readLog(file) {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return '(no log)';
  }
}

/**
 * Records what plays into `sink` of the sound server at `env`, from now until `stop()`, which
 * resolves with the left channel as 48 kHz float samples. The bytes are read as they come:
 * `parec` loses what it buffered when it is killed.
 */
export function recordSink(env, sink) {
  // prettier-ignore
  const parec = spawn('parec', ['-d', `${sink}.monitor`, '--rate=48000', '--channels=2',
    '--format=float32le', '--raw', '--latency-msec=20'],
  { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] });
  const chunks = [];
  parec.stdout.on('data', (chunk) => chunks.push(chunk));
  const drained = new Promise((resolve) => parec.stdout.once('close', resolve));
  return {
    async stop() {
      await stopProcess(parec);
      await drained;
      const bytes = Buffer.concat(chunks);
      const frames = Math.floor(bytes.length / 8);
      const left = new Float32Array(frames);
      for (let i = 0; i < frames; i++) left[i] = bytes.readFloatLE(i * 8);
      return left;
    },
  };
}
