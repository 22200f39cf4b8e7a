// End to end: the native audio players driven from the app's page, playing for real into a
// private PulseAudio server through ALSA's "default" device. What reaches the server's null sink
// is recorded from its monitor and measured.
// Needs the native build (VELMIRAN_BIN, default ../build/velmiran), /usr/bin/chromium, ffmpeg,
// pulseaudio, pactl and parec (pulseaudio-utils) and ALSA's pulse plugin (libasound2-plugins).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { realpathSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  cleanUp,
  ffmpegMissing,
  freshHome,
  invokeIn,
  launchChromium,
  recordSink,
  startBridge,
  startSoundServer,
  stopProcess,
  until,
} from './support.mjs';

const RATE = 48_000;
// The system default, which the sound server sends to its null sink "nullA".
const DEFAULT_OUTPUT = {
  host: 'alsa',
  deviceKey: 'alsa:default',
  channels: [0, 1],
  sampleRate: null,
  buffer: { kind: 'default' },
};
const TONE_SECONDS = 3;
// lavfi's sine is at 1/8 of full scale; the file player centres it at −3 dB on each channel.
const TONE_PEAK = 0.125 * Math.SQRT1_2;
const PROJECT = 'projet-e2e';
const PROJECT_SECONDS = 1.5;

function makeMedia(folder, name, source) {
  const file = path.join(folder, name);
  // prettier-ignore
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', source,
    '-c:a', 'pcm_f32le', file], { stdio: 'inherit' });
  return realpathSync(file);
}

/** A constant level on both channels for `seconds`. */
const level = (value, seconds) => `aevalsrc=${value}|${value}:s=${RATE}:d=${seconds}`;

/** Peak level, audible seconds (10 ms windows over 1 % of full scale) and frequency of a tone. */
function measure(samples) {
  const window = RATE / 100;
  let peak = 0;
  let audibleWindows = 0;
  for (let start = 0; start + window <= samples.length; start += window) {
    let energy = 0;
    for (let i = start; i < start + window; i++) {
      energy += samples[i] * samples[i];
      peak = Math.max(peak, Math.abs(samples[i]));
    }
    if (Math.sqrt(energy / window) > 0.01) audibleWindows++;
  }
  // The median gap between rising zero crossings holds across short holes of silence.
  const gaps = [];
  let previous = -1;
  for (let i = 1; i < samples.length; i++) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (previous >= 0) gaps.push(i - previous);
      previous = i;
    }
  }
  gaps.sort((a, b) => a - b);
  const frequency = gaps.length > 2 ? RATE / gaps[Math.floor(gaps.length / 2)] : 0;
  return { peak, audibleSeconds: audibleWindows / 100, frequency };
}

/** Polled snapshots whose position moved on, and never back, while playing. */
function assertAdvanced(snapshots) {
  const positions = snapshots.filter((s) => s.phase === 'playing').map((s) => s.position);
  assert.ok(new Set(positions).size > 3, `positions while playing: ${positions}`);
  assert.ok(
    positions.every((position, i) => i === 0 || position >= positions[i - 1]),
    `the position went back: ${positions}`,
  );
}

/** Seconds of `samples` within 0.002 of `value`. */
const secondsAt = (samples, value) =>
  samples.filter((sample) => Math.abs(sample - value) < 0.002).length / RATE;

describe(
  'native audio players in the page',
  { timeout: 90_000, skip: ffmpegMissing('the player tests play media made by it') },
  () => {
    let fresh;
    let sound;
    let child;
    let browser;
    let page;
    let media;
    const pageErrors = [];

    const call = (command, args) => invokeIn(page, command, args);
    const value = async (command, args) => {
      const answer = await call(command, args);
      assert.ok(answer.ok, `${command}: ${JSON.stringify(answer.value)}`);
      return answer.value;
    };
    const command = (id, kind, fields = {}) =>
      value('audio_playback_command', { id, command: { kind, ...fields } });
    // A play or a seek waits for the picture of its generation; this page has none to wait for.
    const start = async (id, kind, fields) => {
      const generation = await command(id, kind, fields);
      await command(id, 'videoReady', { generation, ready: true });
      return generation;
    };

    /** Polls the player as the UI does until `done` holds; answers every snapshot seen. */
    async function pollUntil(id, done, limitMs = 5000) {
      const seen = [];
      const deadline = Date.now() + limitMs;
      while (Date.now() < deadline) {
        seen.push(await value('audio_playback_snapshot', { id }));
        if (done(seen.at(-1))) return seen;
        await sleep(50);
      }
      assert.fail(`last snapshot: ${JSON.stringify(seen.at(-1))}`);
    }

    const openFile = (file) =>
      call('audio_playback_open', { path: file, selection: DEFAULT_OUTPUT });

    before(async () => {
      fresh = freshHome();
      media = {
        tone: makeMedia(
          fresh.home,
          'ton.wav',
          `sine=frequency=440:sample_rate=${RATE}:d=${TONE_SECONDS}`,
        ),
        strong: makeMedia(fresh.home, 'fort.wav', level(0.2, 1)),
        weak: makeMedia(fresh.home, 'faible.wav', level(0.1, 1)),
      };
      sound = await startSoundServer();
      const started = startBridge({ ...fresh.env, ...sound.env });
      child = started.child;
      const bridgeUrl = await started.address;
      browser = await launchChromium();
      page = await (await browser.newContext()).newPage();
      page.on('pageerror', (err) => pageErrors.push(err.message));
      await page.goto(bridgeUrl);
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      await value('ffmpeg_ensure_ready');
    });

    // As a page does before its first open: a failed test leaves no player to the next one.
    afterEach(() => call('audio_playback_release'));

    after(() =>
      cleanUp(
        () => browser?.close(),
        () => child && stopProcess(child),
        () => sound?.stop(),
        () => fresh && rmSync(fresh.home, { recursive: true, force: true }),
      ),
    );

    test('the system default output is reserved, listed and configured', async () => {
      // The UI's order: reserve the new choice (numbered by the time in microseconds), list the
      // host's outputs, read the chosen one's capabilities, configure it.
      const generation = Date.now() * 1000;
      assert.equal(await value('audio_reserve_output', { generation }), null);
      const outputs = await value('audio_list_outputs', { host: 'alsa' });
      const system = outputs.find((output) => output.key === 'alsa:default');
      assert.deepEqual(system && { host: system.host, isDefault: system.isDefault }, {
        host: 'alsa',
        isDefault: true,
      });
      const capabilities = await value('audio_output_capabilities', { selection: DEFAULT_OUTPUT });
      assert.equal(capabilities.defaultRate, RATE, 'the rate of the default sink');
      assert.ok(capabilities.formats.some((range) => range.sampleFormat === 'f32'));
      const configured = await value('audio_configure_output', {
        selection: DEFAULT_OUTPUT,
        generation,
      });
      assert.equal(configured.phase, 'ready');
      const snapshot = await value('audio_snapshot');
      assert.equal(snapshot.generation, generation);
      assert.equal(snapshot.phase, 'ready');
      assert.equal(snapshot.error, null);
      assert.equal(snapshot.playbackActive, false);
      assert.deepEqual(snapshot.effective.requested, DEFAULT_OUTPUT);
      assert.equal(snapshot.effective.deviceKey, 'alsa:default');
      assert.equal(snapshot.effective.sampleRate, RATE);

      const stale = await call('audio_configure_output', {
        selection: DEFAULT_OUTPUT,
        generation: generation - 1,
      });
      assert.deepEqual(stale, {
        ok: false,
        value: { code: 'staleGeneration', message: 'Ce choix audio a été remplacé.' },
      });
    });

    test('a file plays into the sound server, seeks, loops and closes', async () => {
      const opened = await openFile(media.tone);
      assert.ok(opened.ok, JSON.stringify(opened.value));
      const { id, path: openedPath, snapshot: first } = opened.value;
      assert.equal(openedPath, media.tone);
      assert.ok(Math.abs(first.duration - TONE_SECONDS) < 0.01, `duration ${first.duration}`);
      assert.equal(first.effective.deviceKey, 'alsa:default');
      assert.equal((await value('audio_snapshot')).playbackActive, true);

      const recording = recordSink(sound.env, 'nullA');
      await sleep(200);
      const played = await start(id, 'play');
      // A loaded machine may underrun for a moment: the player then reports that it is not
      // advancing, so wait for a snapshot that has the sound moving again.
      const seen = await pollUntil(
        id,
        (s) => s.phase === 'playing' && s.position > 1.2 && s.advancing,
      );
      const heard = measure(await recording.stop());
      assertAdvanced(seen);
      const last = seen.at(-1);
      assert.equal(last.wantsPlay, true);
      assert.equal(last.error, null);
      assert.equal(typeof last.audibleSeconds, 'number');
      assert.ok(heard.audibleSeconds > 0.8, `heard ${heard.audibleSeconds} s`);
      assert.ok(Math.abs(heard.peak - TONE_PEAK) < 0.005, `peak ${heard.peak}`);
      assert.ok(Math.abs(heard.frequency - 440) < 5, `frequency ${heard.frequency} Hz`);

      const sought = await start(id, 'seek', { seconds: 2 });
      assert.ok(sought > played, `generation ${sought} after ${played}`);
      await pollUntil(id, (s) => s.generation === sought && s.position >= 2);
      await command(id, 'loop', { range: [2.2, 2.5] });
      const looped = await pollUntil(id, (s) => s.loopIteration >= 2);
      const position = looped.at(-1).position;
      assert.ok(position >= 2.2 && position <= 2.5, `position ${position} in the loop`);

      assert.equal(await value('audio_playback_close', { id }), null);
      assert.deepEqual(await call('audio_playback_snapshot', { id }), {
        ok: false,
        value: { code: 'decodeFailed', message: 'Ce lecteur a été fermé.' },
      });
      assert.equal((await value('audio_snapshot')).playbackActive, false);
    });

    test('a project plays its mix with the envelope of a source', async () => {
      const opened = await value('audio_project_open', {
        projectId: PROJECT,
        duration: PROJECT_SECONDS,
        fps: 25,
        selection: DEFAULT_OUTPUT,
      });
      const { id } = opened;
      assert.equal(opened.path, '');
      assert.equal(opened.snapshot.duration, PROJECT_SECONDS);
      const keys = await value('audio_project_register', {
        id,
        paths: [media.strong, media.weak],
      });
      assert.notEqual(keys[media.strong], keys[media.weak]);

      // The strong level over [0, 0.75 s), then the weak one tripled by its envelope, whose
      // times are the project's.
      const source = (sourceId, mediaKey, startSeconds, envelope) => ({
        id: sourceId,
        mediaKey,
        audioIndex: 0,
        startFrame: startSeconds * RATE,
        sourceStartFrame: 0,
        frameCount: 0.75 * RATE,
        gain: 1,
        pan: 0,
        preservePitch: true,
        envelope,
      });
      const plan = {
        generation: 1,
        projectId: PROJECT,
        sampleRate: RATE,
        speed: 1,
        durationFrames: PROJECT_SECONDS * RATE,
        masterGain: 1,
        muted: false,
        sources: [
          source('base:0', keys[media.strong], 0, null),
          source('take:faible', keys[media.weak], 0.75, [
            [0, 3],
            [PROJECT_SECONDS, 3],
          ]),
        ],
      };
      await value('audio_project_mix', { id, plan });

      const recording = recordSink(sound.env, 'nullA');
      await sleep(200);
      await start(id, 'play');
      const seen = await pollUntil(id, (s) => s.position >= PROJECT_SECONDS - 0.01);
      await sleep(200);
      const heard = await recording.stop();
      assertAdvanced(seen);

      // A centred project source keeps its level on both channels.
      for (const [name, level] of [
        ['strong', 0.2],
        ['weak with its envelope', 0.1 * 3],
      ]) {
        const seconds = secondsAt(heard, level);
        assert.ok(seconds > 0.6, `${name} (${level.toFixed(4)}) heard for ${seconds} s`);
      }
      await value('audio_playback_close', { id });
    });

    test('a reloaded page releases its player; another window cannot', async () => {
      const opened = await openFile(media.tone);
      assert.ok(opened.ok, JSON.stringify(opened.value));
      const { id } = opened.value;
      await start(id, 'play');
      await pollUntil(id, (s) => s.phase === 'playing');
      assert.deepEqual(await openFile(media.tone), {
        ok: false,
        value: { code: 'deviceBusy', message: 'Un lecteur audio est déjà ouvert.' },
      });

      // The splash window's page, in the same browser context (it holds the bridge's access).
      const splash = await page.context().newPage();
      await splash.goto(new URL('/splashscreen', page.url()).href);
      assert.equal(await splash.evaluate(() => window.__VELMIRAN__.label), 'splashscreen');
      assert.deepEqual(await invokeIn(splash, 'audio_playback_release'), {
        ok: true,
        value: null,
      });
      await splash.close();
      assert.ok((await call('audio_playback_snapshot', { id })).ok, 'still open');

      // The reloaded page closes, as it starts, the player its previous life left open.
      await page.reload();
      await page.getByRole('heading', { name: 'Bibliothèque de projets' }).waitFor();
      const closed = async () => (await call('audio_playback_snapshot', { id })).value?.message;
      await until(async () => (await closed()) === 'Ce lecteur a été fermé.');
      const recording = recordSink(sound.env, 'nullA');
      await sleep(300);
      const released = await recording.stop();
      assert.ok(released.length > RATE / 10, `${released.length} samples recorded`);
      assert.equal(measure(released).audibleSeconds, 0, 'the released player is silent');
      const reopened = await openFile(media.tone);
      assert.ok(reopened.ok, JSON.stringify(reopened.value));
      assert.notEqual(reopened.value.id, id);
      assert.equal(await closed(), 'Ce lecteur a été fermé.');
      await value('audio_playback_close', { id: reopened.value.id });
      assert.deepEqual(pageErrors, []);
    });
  },
);
