// End to end: a proxy made by the program plays in the browser. The page asks for a transcode
// proxy of a source it cannot play (`proxy_start_generation`, then "proxy:complete" through the
// bridge's events); the master playlist, served by the loopback media server, then plays in
// Chromium inside the app's own page (its origin and content-security policy) through the UI's
// playback module: through hls.js, and natively as where the engine has no Media Source.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium and ffmpeg.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { build } from 'vite';
import { ffmpegMissing, freshHome, launchChromium, startBridge, stopProcess } from './support.mjs';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
// Where the page imports the playback module from: an address of its own origin, answered by
// the test with the module bundled from the sources.
const MODULE_PATH = '/__e2e__/playback.js';
const PLAY_SECONDS = 1.5;

/** ui/src/lib/playback with hls.js, as one ES module. */
async function bundlePlayback() {
  const output = await build({
    configFile: false,
    root: uiDir,
    logLevel: 'warn',
    resolve: { alias: { $lib: path.join(uiDir, 'src/lib') } },
    build: {
      write: false,
      minify: false,
      lib: { entry: 'src/lib/playback/index.ts', formats: ['es'], fileName: 'playback' },
      rollupOptions: { output: { codeSplitting: false } },
    },
  });
  const chunks = (Array.isArray(output) ? output : [output]).flatMap((result) => result.output);
  const entry = chunks.find((chunk) => chunk.type === 'chunk' && chunk.isEntry);
  return entry.code;
}

/** A 6 s 640x360 MPEG-4 Part 2 / AC-3 AVI: a source the page cannot play, so it needs a proxy. */
function makeSource(folder) {
  const source = path.join(folder, 'source.avi');
  // prettier-ignore
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25:duration=6',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6',
    '-c:v', 'mpeg4', '-q:v', '5', '-c:a', 'ac3', source,
  ], { stdio: 'inherit' });
  return source;
}

describe(
  'proxy playback in the page',
  { timeout: 120_000, skip: ffmpegMissing('the playback test needs it to make its proxy') },
  () => {
    let fresh;
    let child;
    let browser;
    let page;
    let masterPath;
    const pageErrors = [];

    before(async () => {
      fresh = freshHome();
      const source = makeSource(fresh.home);
      const playback = await bundlePlayback();
      const started = startBridge(fresh.env);
      child = started.child;
      const bridgeUrl = await started.address;
      browser = await launchChromium();
      page = await browser.newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      await page.route(new URL(MODULE_PATH, bridgeUrl).href, (route) =>
        route.fulfill({ body: playback, contentType: 'text/javascript' }),
      );
      await page.goto(bridgeUrl);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      masterPath = await generateProxy(source);
    });

    after(async () => {
      await browser?.close();
      if (child) await stopProcess(child);
      if (fresh) rmSync(fresh.home, { recursive: true, force: true });
    });

    /** Has the program make a 240-line proxy of `source`; resolves its master playlist's path. */
    function generateProxy(source) {
      return page.evaluate(async (sourcePath) => {
        const runtime = window.__VELMIRAN__;
        const call = (command, args) =>
          runtime.invoke(command, JSON.stringify(args), 'application/json');
        await call('ffmpeg_ensure_ready', {});
        // Events may come before the command answers with the job's id: keep them until then.
        let jobId;
        const heard = [];
        let check = () => {};
        const finished = new Promise((resolve, reject) => {
          check = () => {
            const [event, payload] = heard.find(([, payload]) => payload.jobId === jobId) ?? [];
            if (event === 'proxy:complete') resolve(payload.proxyPath);
            else if (event) reject(new Error(`${event}: ${JSON.stringify(payload)}`));
          };
          setTimeout(() => reject(new Error('no proxy:complete within 60 s')), 60_000);
        });
        for (const name of ['proxy:complete', 'proxy:error']) {
          runtime.listen(name, (event, payload) => {
            heard.push([event, payload]);
            if (jobId !== undefined) check();
          });
        }
        jobId = await call('proxy_start_generation', {
          args: { sourcePath, projectId: 'e2e', maxHeight: 240, crf: 28, videoOnly: false },
        });
        check();
        return finished;
      }, source);
    }

    /** Attaches the proxy to a new muted video element and plays it until PLAY_SECONDS. */
    function play(withoutMediaSource) {
      return page.evaluate(
        async ({ modulePath, masterPath, withoutMediaSource, playSeconds }) => {
          const playback = await import(modulePath);
          const video = document.createElement('video');
          video.muted = true;
          document.body.append(video);
          const errors = [];
          const url = playback.mediaFileUrl(await playback.mediaServerBase(), masterPath);
          const attached = await playback.attachHlsSource(video, url, {
            onFatalError: (message) => errors.push(message),
            // An hls.js that finds no Media Source in this engine.
            ...(withoutMediaSource ? { loadHls: async () => ({ isSupported: () => false }) } : {}),
          });
          const started = performance.now();
          await video.play();
          while (video.currentTime < playSeconds && !video.error && errors.length === 0) {
            if (performance.now() - started > 20_000) break;
            await new Promise((resolve) => setTimeout(resolve, 100));
          }
          const outcome = {
            engine: attached.engine,
            currentTime: video.currentTime,
            width: video.videoWidth,
            height: video.videoHeight,
            mediaError: video.error?.code ?? null,
            errors,
            url,
          };
          attached.detach();
          video.remove();
          return outcome;
        },
        { modulePath: MODULE_PATH, masterPath, withoutMediaSource, playSeconds: PLAY_SECONDS },
      );
    }

    for (const [name, withoutMediaSource] of [
      ['through hls.js', false],
      ['natively where the engine has no Media Source', true],
    ]) {
      test(`the proxy plays ${name}`, async (t) => {
        const nativeHls = await page.evaluate(
          () => document.createElement('video').canPlayType('application/vnd.apple.mpegurl') !== '',
        );
        if (withoutMediaSource && !nativeHls) return t.skip('this engine has no HLS of its own');
        const outcome = await play(withoutMediaSource);
        assert.equal(outcome.engine, withoutMediaSource ? 'native' : 'hls.js');
        assert.match(outcome.url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f-]{36}\//);
        assert.deepEqual(outcome.errors, []);
        assert.equal(outcome.mediaError, null);
        assert.ok(outcome.currentTime >= PLAY_SECONDS, `stopped at ${outcome.currentTime} s`);
        // 640x360 brought to 240 lines; engines round the display width of the even-width frames
        // (426 pixels with a sample aspect ratio) either way.
        assert.equal(outcome.height, 240);
        assert.ok(Math.abs(outcome.width - (640 * 240) / 360) <= 1, `width ${outcome.width}`);
        t.diagnostic(`${outcome.engine}: ${outcome.currentTime.toFixed(2)} s played`);
        assert.deepEqual(pageErrors, []);
      });
    }
  },
);
