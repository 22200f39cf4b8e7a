// End-to-end checks of the app served by the native program's browser bridge.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran) and /usr/bin/chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const bin = path.resolve(uiDir, process.env.VELMIRAN_BIN ?? '../build/velmiran');
const BRIDGE_LINE = /^bridge: (http:\/\/127\.0\.0\.1:\d+\/[^/\s]+\/)$/;
const START_TIMEOUT_MS = 30_000;
const EIGHT_MB = 8 * 1024 * 1024;
// Bytes follow i % 251, a period that never lines up with buffer boundaries.
const PATTERN_PERIOD = 251;

/** A fresh HOME with its XDG folders, so the run touches no real profile. */
function freshHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'velmiran-e2e-'));
  const dirs = {
    XDG_CONFIG_HOME: '.config',
    XDG_DATA_HOME: '.local/share',
    XDG_CACHE_HOME: '.cache',
  };
  const env = { HOME: home };
  for (const [name, dir] of Object.entries(dirs)) {
    env[name] = path.join(home, dir);
    mkdirSync(env[name], { recursive: true });
  }
  return { home, env };
}

/** Starts the program and resolves with the bridge address it prints first. */
function startBridge(env) {
  const child = spawn(bin, ['--browser-bridge'], {
    env: { ...process.env, ...env, VELMIRAN_TEST_COMMANDS: '1' },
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

async function stopProcess(child) {
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const force = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(force);
}

describe('browser bridge', { timeout: 120_000 }, () => {
  let home;
  let child;
  let bridgeUrl;
  let browser;
  let page;
  const pageErrors = [];

  const gotoApp = (route) => page.goto(new URL(route, bridgeUrl).href);

  before(async () => {
    if (!existsSync(bin))
      throw new Error(`native program not found at ${bin}; build it or set VELMIRAN_BIN`);
    const fresh = freshHome();
    home = fresh.home;
    const started = startBridge(fresh.env);
    child = started.child;
    bridgeUrl = await started.address;
    browser = await chromium.launch({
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
    page = await browser.newPage();
    page.on('pageerror', (err) => pageErrors.push(err.message));
    await page.goto(bridgeUrl);
  });

  after(async () => {
    await browser?.close();
    if (child) await stopProcess(child);
    if (home) rmSync(home, { recursive: true, force: true });
  });

  test('the token address leads to the French project library', async () => {
    await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'fr');
    assert.deepEqual(pageErrors, []);
  });

  // The page stays where `before` opened it, so its event stream has long been connected.
  test('a JSON command answers and emits its event', async () => {
    const value = { a: 1, s: 'é' };
    const outcome = await page.evaluate(async (value) => {
      const runtime = window.__VELMIRAN__;
      if (!runtime) return { missing: true };
      const heard = new Promise((resolve, reject) => {
        const id = runtime.listen('test:echo', (event, payload) => {
          runtime.unlisten(id);
          resolve({ event, payload });
        });
        setTimeout(() => reject(new Error('no test:echo event')), 10_000);
      });
      const body = JSON.stringify({ value });
      const result = await runtime.invoke('test_echo', body, 'application/json');
      return { result, heard: await heard };
    }, value);
    assert.deepEqual(outcome, { result: value, heard: { event: 'test:echo', payload: value } });
  });

  test('8 MB of raw bytes arrive intact', async () => {
    const expected = Buffer.alloc(EIGHT_MB, 0);
    for (let i = 0; i < EIGHT_MB; i++) expected[i] = i % PATTERN_PERIOD;
    const sha256 = createHash('sha256').update(expected).digest('hex');
    const result = await page.evaluate(
      ([length, period]) => {
        const bytes = new Uint8Array(length);
        for (let i = 0; i < length; i++) bytes[i] = i % period;
        return window.__VELMIRAN__.invoke('test_echo_bytes', bytes, 'application/octet-stream');
      },
      [EIGHT_MB, PATTERN_PERIOD],
    );
    assert.deepEqual(result, { length: EIGHT_MB, sha256 });
  });

  test('an unknown command rejects with its error value', async () => {
    const outcome = await page.evaluate(() =>
      window.__VELMIRAN__.invoke('nope_nope', '{}', 'application/json').then(
        (resolved) => ({ resolved }),
        (rejected) => ({ rejected }),
      ),
    );
    assert.deepEqual(outcome, { rejected: 'Command nope_nope not found' });
  });

  test('the ipc address refuses a text/plain body', async () => {
    const response = await page.evaluate(async (url) => {
      const res = await fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain' },
        body: JSON.stringify({ value: 1 }),
      });
      return { status: res.status, text: await res.text() };
    }, new URL('ipc/test_echo', bridgeUrl).href);
    assert.ok(response.status >= 400, `status ${response.status}`);
    assert.match(response.text, /content type text\/plain is not implemented/);
  });

  test('workspace routes accept only known views', async () => {
    await gotoApp('/zezera/abc/edit');
    await page.getByRole('heading', { name: 'Espace de travail' }).waitFor();
    assert.match(await page.locator('main').innerText(), /abc/);

    await gotoApp('/zezera/abc/nope');
    await page.getByRole('heading', { name: 'Page introuvable' }).waitFor();
    assert.equal(await page.getByText('Espace de travail').count(), 0);
  });
});
