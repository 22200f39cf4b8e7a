import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OutputSelection } from './audio-engine';
import { FakeAudioEngine, FakeVideo } from './fake-engine';
import { ANOTHER_PREVIEW, CAPTURE_RUNNING, PreviewHolds } from './preview-hold.svelte';
import {
  PREVIEW_DURING_SETTINGS,
  PREVIEW_DURING_TAKE,
  PREVIEW_UNAVAILABLE,
  PreviewPlayback,
} from './preview-player.svelte';

const SELECTION: OutputSelection = {
  host: 'alsa',
  deviceKey: null,
  channels: [0, 1],
  sampleRate: null,
  buffer: { kind: 'default' },
};

describe('previews', () => {
  let engine: FakeAudioEngine;
  let editor: { captureActive: boolean; paused: number; pause(): void };
  let holds: PreviewHolds;
  let editorClosed: number;
  let settingsOpen: boolean;
  let recording: boolean;
  const teardowns: (() => void)[] = [];

  beforeEach(() => {
    vi.useFakeTimers();
    engine = new FakeAudioEngine(() => Date.now());
    editor = {
      captureActive: false,
      paused: 0,
      pause() {
        this.paused++;
      },
    };
    editorClosed = 0;
    holds = new PreviewHolds(
      () => editor,
      async () => {
        editorClosed++;
      },
    );
    settingsOpen = false;
    recording = false;
  });

  afterEach(async () => {
    teardowns.splice(0).forEach((stop) => stop());
    await vi.runOnlyPendingTimersAsync();
    vi.useRealTimers();
  });

  const preview = () =>
    new PreviewPlayback({
      holds,
      engine,
      selection: () => SELECTION,
      settingsOpen: () => settingsOpen,
      recording: () => recording,
    });

  function open(playback: PreviewPlayback, path: string | null = '/exports/film.mp4') {
    const stop = playback.open({ video: new FakeVideo(), path });
    teardowns.push(stop);
    return stop;
  }

  it('holds the engine for one preview at a time, pausing the editor', async () => {
    const first = preview();
    const stopFirst = open(first);
    expect(holds.holds).toBe(1);
    expect(editor.paused).toBe(1);
    expect(editorClosed).toBe(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(first.player).not.toBeNull();
    expect(first.loading).toBe(false);

    const second = preview();
    open(second, '/exports/other.mp4');
    expect(second.error).toBe(ANOTHER_PREVIEW);
    expect(second.player).toBeNull();

    // Once the first lets go, the next one opens only after its player was closed.
    stopFirst();
    const third = preview();
    open(third, '/exports/other.mp4');
    await vi.advanceTimersByTimeAsync(20);
    const order = engine.calls.map((c) => c.name).filter((n) => n === 'open' || n === 'close');
    expect(order).toEqual(['open', 'close', 'open']);
    expect(third.player).not.toBeNull();
    expect(holds.holds).toBe(1);
  });

  it.each([
    ['a take being captured', () => (editor.captureActive = true), CAPTURE_RUNNING],
    ['the engine recording', () => (recording = true), PREVIEW_DURING_TAKE],
    ['the audio settings open', () => (settingsOpen = true), PREVIEW_DURING_SETTINGS],
  ])('is refused during %s', async (_, arrange, text) => {
    arrange();
    const playback = preview();
    open(playback);
    await vi.advanceTimersByTimeAsync(20);
    expect(playback.error).toBe(text);
    expect(holds.holds).toBe(0);
    expect(engine.calls.some((c) => c.name === 'open')).toBe(false);
  });

  it('says the file is unavailable when given nothing to play', () => {
    const playback = preview();
    open(playback, null);
    expect(playback.error).toBe(PREVIEW_UNAVAILABLE);
    expect(playback.loading).toBe(false);
  });

  it('carries volume, mute and speed over to the next player of the same preview', async () => {
    const playback = preview();
    const stop = open(playback);
    await vi.advanceTimersByTimeAsync(20);
    const first = playback.player!;
    first.volume = 0.4;
    first.muted = true;
    first.playbackRate = 1.25;
    stop();
    open(playback, '/exports/second.mp4');
    await vi.advanceTimersByTimeAsync(20);
    const next = playback.player!;
    expect(next).not.toBe(first);
    expect([next.volume, next.muted, next.playbackRate]).toEqual([0.4, true, 1.25]);
  });

  it('loops over a range or stops at its end', async () => {
    const playback = preview();
    open(playback);
    await vi.advanceTimersByTimeAsync(20);
    playback.setRange({ loop: true, startSec: 2, endSec: 4 });
    await vi.advanceTimersByTimeAsync(50);
    expect(engine.stopAt).toBeNull();
    playback.setRange({ loop: false, startSec: 2, endSec: 5 });
    await vi.advanceTimersByTimeAsync(50);
    const sent = engine.calls
      .filter((c) => c.name === 'command')
      .map((c) => c.args as { kind: string });
    expect(sent).toContainEqual({ kind: 'loop', range: [2, 4] });
    expect(sent).toContainEqual({ kind: 'loop', range: null });
    expect(engine.stopAt).toBe(5);
  });
});
