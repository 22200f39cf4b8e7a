// End-to-end checks of the app served by the native program's browser bridge.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran) and /usr/bin/chromium.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, rmSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { bin, freshHome, launchChromium, startBridge, stopProcess } from './support.mjs';

const EIGHT_MB = 8 * 1024 * 1024;
// Bytes follow i % 251, a period that never lines up with buffer boundaries.
const PATTERN_PERIOD = 251;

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
    const started = startBridge({ ...fresh.env, VELMIRAN_TEST_COMMANDS: '1' });
    child = started.child;
    bridgeUrl = await started.address;
    browser = await launchChromium();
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
    await page.getByRole('heading', { name: '404' }).waitFor();
    assert.equal(await page.getByText('Espace de travail').count(), 0);
  });
});
