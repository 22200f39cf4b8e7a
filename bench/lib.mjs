// Shared helpers of the whole-job benchmarks: starting the studio and reading its output.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export function isolatedEnv(extra = {}) {
  const home = mkdtempSync(join(tmpdir(), 'velmiran-bench-'));
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    ...extra,
  };
}

// Starts a program and resolves when a line of its standard output matches `pattern`.
export function startUntilLine(program, args, env, pattern) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let buffered = '';
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      const match = buffered.split('\n').find((line) => pattern.test(line));
      if (!match) return;
      child.stdout.removeAllListeners('data');
      resolve({ child, line: match, ms: Number(process.hrtime.bigint() - started) / 1e6 });
    });
    child.on('exit', (code) =>
      reject(new Error(`${program} exited with ${code} before ${pattern}`)),
    );
  });
}

// Starts a program and resolves when a line of `file` matches `pattern` (polled every 2 ms).
export function startUntilFileLine(program, args, env, file, pattern) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(program, args, { env, stdio: 'ignore' });
    const poll = setInterval(() => {
      let text = '';
      try {
        text = readFileSync(file, 'utf8');
      } catch {
        return;
      }
      if (!text.split('\n').some((line) => pattern.test(line))) return;
      clearInterval(poll);
      resolve({ child, ms: Number(process.hrtime.bigint() - started) / 1e6 });
    }, 2);
    child.on('exit', (code) => {
      clearInterval(poll);
      reject(new Error(`${program} exited with ${code} before ${pattern}`));
    });
  });
}

export function stop(child) {
  child.removeAllListeners('exit');
  child.kill('SIGKILL');
}

export const median = (values) => percentile(values, 50);

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// Calls a command through the browser bridge at `bridge`; its value, or a thrown error. The
// bridge closes idle connections after a few seconds; a call that meets a connection closed
// under it is sent again once.
export async function invokeBridge(bridge, command, args) {
  const post = () =>
    fetch(`${bridge}ipc/${command}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  const response = await post().catch(post);
  const value = await response.json();
  if (!response.ok) throw new Error(`${command}: ${JSON.stringify(value)}`);
  return value;
}

// Runs a program to its end (in `cwd` when given); throws with its standard error when it fails.
export function runQuietly(program, args, cwd) {
  const result = spawnSync(program, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  if (result.status !== 0) throw new Error(`${program} failed: ${result.stderr}`);
}

// Ten minutes of 320x240 video at 10 fps with stereo AAC at `path` (about 10 s to make).
export function makeLongClip(path) {
  const making =
    '-hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=10:duration=600 ' +
    '-f lavfi -i sine=frequency=220:sample_rate=48000:duration=600,aformat=channel_layouts=stereo ' +
    '-c:v libx264 -preset ultrafast -g 60 -c:a aac -b:a 128k -shortest';
  runQuietly('ffmpeg', [...making.split(' '), path]);
}

// The events of a bridge's Server-Sent Events stream, as {event, payload}.
export async function* serverSentEvents(url) {
  const response = await fetch(url);
  const decoder = new TextDecoder();
  let buffered = '';
  for await (const chunk of response.body) {
    buffered += decoder.decode(chunk, { stream: true });
    let end;
    while ((end = buffered.indexOf('\n\n')) >= 0) {
      const frame = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      const event = /^event: (.*)$/m.exec(frame)?.[1];
      const data = /^data: (.*)$/m.exec(frame)?.[1];
      if (event) yield { event, payload: JSON.parse(data) };
    }
  }
}

async function timed(action) {
  const started = process.hrtime.bigint();
  await action();
  return Number(process.hrtime.bigint() - started) / 1e6;
}

// Times `measured` and `baseline` in `pairs` pairs whose order alternates; answers both lists of
// milliseconds.
export async function pairedRuns(pairs, measured, baseline) {
  const measuredMs = [];
  const baselineMs = [];
  for (let i = 0; i < pairs; ++i) {
    if (i % 2 === 0) {
      measuredMs.push(await timed(measured));
      baselineMs.push(await timed(baseline));
    } else {
      baselineMs.push(await timed(baseline));
      measuredMs.push(await timed(measured));
    }
  }
  return { measuredMs, baselineMs };
}

/**
 * The page module `entry` bundled by Vite as one script that defines `name`, its modules compiled
 * as the application compiles them (Svelte runes, the `$lib` alias). Answers the script's text.
 */
export async function bundlePage(entry, name) {
  const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));
  const require = createRequire(here('../ui/package.json'));
  const load = (module) => import(pathToFileURL(require.resolve(module)).href);
  const { build } = await load('vite');
  const { svelte } = await load('@sveltejs/vite-plugin-svelte');
  const outDir = here(`../build/bench-${name}`);
  await build({
    configFile: false,
    logLevel: 'warn',
    plugins: [svelte()],
    resolve: { alias: { $lib: here('../ui/src/lib') } },
    build: {
      outDir,
      emptyOutDir: true,
      lib: { entry, formats: ['iife'], name, fileName: () => `${name}.js` },
    },
  });
  return readFileSync(`${outDir}/${name}.js`, 'utf8');
}

/**
 * Runs the page module `entry`, bundled by `bundlePage` as the script that defines `name`, in a
 * blank page of headless Chromium: answers what `run(arg)` answers there (`run` is evaluated in
 * the page, where `globalThis[name]` is the module). The page's errors are printed.
 */
export async function runInBlankPage(entry, name, run, arg) {
  const script = await bundlePage(entry, name);
  const { launchChromium } = await import('../ui/e2e/support.mjs');
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    page.on('pageerror', (err) => console.error(`page error: ${err.message}`));
    await page.setContent('<!doctype html><html><body></body></html>');
    await page.addScriptTag({ content: script });
    return await page.evaluate(run, arg);
  } finally {
    await browser.close();
  }
}
