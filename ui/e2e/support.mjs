// Shared by the end-to-end tests: the native program with its browser bridge in a fresh profile,
// and Debian's Chromium.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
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
