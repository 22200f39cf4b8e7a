import { describe, expect, it, vi } from 'vitest';
import {
  paintTile,
  outdated,
  peaksFromBase64,
  peaksToBase64,
  WaveformTiles,
  type WaveformPorts,
  type WaveformSource,
} from './waveform-tiles';

type Handler = (event: { payload: unknown }) => void;

/** A native side answering from a table, with events the test emits. */
function fakeNative(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const handlers = new Map<string, Handler[]>();
  const calls: [string, Record<string, unknown>][] = [];
  let renders = 0;
  const ports: WaveformPorts = {
    invoke: async <T>(command: string, args: Record<string, unknown> = {}) => {
      calls.push([command, args]);
      const answer = answers[command];
      if (!answer) throw new Error(`unexpected ${command}`);
      return answer(args) as T;
    },
    listen: async (event, handler) => {
      handlers.set(event, [...(handlers.get(event) ?? []), handler as Handler]);
      return () =>
        handlers.set(
          event,
          (handlers.get(event) ?? []).filter((h) => h !== handler),
        );
    },
    surface: (width, height) => {
      renders++;
      const ctx = new Proxy(
        {},
        {
          get: (_, name) =>
            name === 'createLinearGradient' ? () => ({ addColorStop() {} }) : () => {},
          set: () => true,
        },
      );
      return { ctx: ctx as never, image: { width, height } };
    },
    warn: vi.fn(),
  };
  const emit = (event: string, payload: unknown) =>
    (handlers.get(event) ?? []).forEach((h) => h({ payload }));
  return { ports, calls, emit, renders: () => renders };
}

const source: WaveformSource = {
  id: '/films/clip.mp4',
  kind: 'mix',
  analyze: { sourcePath: '/films/clip.mp4', secondarySourcePath: null },
};
const view = { scroll: 0, width: 1000, pixelsPerSecond: 200, height: 100, repaint: () => {} };
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const tileOf = (seconds: number) => peaksToBase64(new Float32Array(seconds * 500).fill(0.5));

describe('waveform tiles', () => {
  it('analyses a source without a matching cache, streams tiles and saves them', async () => {
    const saved: unknown[] = [];
    const native = fakeNative({
      get_waveform_cache_info: () => ({
        sourcePath: '/other.mp4',
        tileDuration: 30,
        peaksPerSec: 500,
        totalTiles: 4,
        fixedGrid: true,
      }),
      ffmpeg_ensure_ready: () => ({}),
      proxy_start_waveform_extraction: () => 'job-1',
      save_waveform_cache: (args) => saved.push(args),
    });
    const tiles = new WaveformTiles(native.ports);
    tiles.load(source, 'p1', 95);
    await flush();
    await flush();
    expect(tiles.tileCount).toBe(4);
    expect(native.calls.find(([c]) => c === 'proxy_start_waveform_extraction')?.[1]).toEqual({
      args: {
        sourcePath: '/films/clip.mp4',
        secondarySourcePath: null,
        tileDurationSec: 30,
        peaksPerSec: 500,
      },
    });
    native.emit('waveform:tile', { jobId: 'other', tileIndex: 0, peaksB64: tileOf(30) });
    expect(tiles.readyCount).toBe(0);
    native.emit('waveform:tile', { jobId: 'job-1', tileIndex: 0, peaksB64: tileOf(30) });
    native.emit('waveform:tile', { jobId: 'job-1', tileIndex: 3, peaksB64: tileOf(5) });
    expect(tiles.getReadyTiles(view).map((t) => [t.startSec, t.durationSec])).toEqual([
      [0, 30],
      [90, 5],
    ]);
    native.emit('waveform:complete', { jobId: 'job-1' });
    await flush();
    expect(tiles.readyCount).toBe(4);
    const payload = (saved[0] as { payload: { sourcePath: string; tiles: string[] } }).payload;
    expect(payload.sourcePath).toBe('/films/clip.mp4');
    expect(payload.tiles.map((t) => t.length > 0)).toEqual([true, false, false, true]);
  });

  it('reads a matching cache in batches and never analyses', async () => {
    const native = fakeNative({
      get_waveform_cache_info: () => ({
        sourcePath: '/films/clip.mp4',
        tileDuration: 30,
        peaksPerSec: 500,
        totalTiles: 2,
        fixedGrid: true,
      }),
      get_waveform_tiles: (args) => ({
        tiles: (args.tileIndices as number[]).map((i) => (i === 0 ? tileOf(30) : null)),
      }),
    });
    const tiles = new WaveformTiles(native.ports);
    tiles.load(source, 'p1', 60);
    await flush();
    await flush();
    expect(tiles.readyCount).toBe(1);
    expect(native.calls.map(([c]) => c)).toEqual(['get_waveform_cache_info', 'get_waveform_tiles']);
  });

  it('keeps images within 10 % of their scale and refreshes one outdated image per frame', async () => {
    const native = fakeNative({
      get_waveform_cache_info: () => ({
        sourcePath: '/films/clip.mp4',
        tileDuration: 30,
        peaksPerSec: 500,
        totalTiles: 3,
        fixedGrid: true,
      }),
      get_waveform_tiles: (args) => ({
        tiles: (args.tileIndices as number[]).map(() => tileOf(30)),
      }),
    });
    const tiles = new WaveformTiles(native.ports);
    tiles.load(source, 'p1', 90);
    await flush();
    await flush();
    const wide = { ...view, width: 20000 };
    tiles.getReadyTiles(wide);
    expect(native.renders()).toBe(3);
    tiles.getReadyTiles({ ...wide, pixelsPerSecond: 210 });
    expect(native.renders()).toBe(3);
    tiles.getReadyTiles({ ...wide, pixelsPerSecond: 230 });
    expect(native.renders()).toBe(4);
    expect(
      outdated(
        { image: null, scale: 200, height: 100, light: false, gain: 1 },
        { scale: 200, height: 103, light: false, gain: 1 },
      ),
    ).toBe(true);
  });

  it('reads and writes peaks as little-endian floats', () => {
    const peaks = new Float32Array([0, 0.25, -1, 3.5]);
    expect([...peaksFromBase64(peaksToBase64(peaks))]).toEqual([...peaks]);
    expect(peaksFromBase64('').length).toBe(0);
    // 1.0 is 00 00 80 3F; -2.0 is 00 00 00 C0; a trailing partial float is dropped.
    expect(peaksToBase64(new Float32Array([1, -2]))).toBe(btoa('\x00\x00\x80\x3f\x00\x00\x00\xc0'));
    expect([...peaksFromBase64(btoa('\x00\x00\x80\x3f\x00\x00'))]).toEqual([1]);
    // A view into a larger buffer gives its own floats only.
    const shared = new Float32Array([7, 1, -2, 9]);
    expect(peaksToBase64(shared.subarray(1, 3))).toBe(peaksToBase64(new Float32Array([1, -2])));
    // Whole tiles, past the chunks the text is built in.
    const tile = Float32Array.from({ length: 15_000 }, (_, i) => Math.sin(i) * 0.9);
    expect(peaksFromBase64(peaksToBase64(tile))).toEqual(tile);
  });

  it('saves an analysed waveform only once no gesture is in progress', async () => {
    const saved: unknown[] = [];
    let endGesture = () => {};
    let gesture: Promise<void> | null = new Promise<void>((resolve) => (endGesture = resolve));
    const native = fakeNative({
      get_waveform_cache_info: () => null,
      ffmpeg_ensure_ready: () => ({}),
      proxy_start_waveform_extraction: () => 'job-1',
      save_waveform_cache: (args) => saved.push(args),
    });
    const tiles = new WaveformTiles({ ...native.ports, idle: () => gesture ?? Promise.resolve() });
    tiles.load(source, 'p1', 30);
    await flush();
    await flush();
    native.emit('waveform:tile', { jobId: 'job-1', tileIndex: 0, peaksB64: tileOf(30) });
    native.emit('waveform:complete', { jobId: 'job-1' });
    await flush();
    // Shown at once, saved later.
    expect(tiles.readyCount).toBe(1);
    expect(saved).toEqual([]);
    gesture = null;
    endGesture();
    await flush();
    const payload = (saved[0] as { payload: { tiles: string[] } } | undefined)?.payload;
    expect(payload?.tiles).toEqual([tileOf(30)]);
  });
});

describe("a tile's colours", () => {
  it.each([
    [true, ['rgba(40, 30, 70, 0.06)', 'rgba(40, 30, 70, 0.18)', 'rgba(40, 30, 70, 0.06)']],
    [
      false,
      ['rgba(212, 210, 224, 0.04)', 'rgba(212, 210, 224, 0.14)', 'rgba(212, 210, 224, 0.04)'],
    ],
  ])('on a light band %s: a gradient fainter at the edges than in the middle', (light, colours) => {
    const stops: [number, string][] = [];
    let gradientHeight = 0;
    let filled: unknown = null;
    const gradient = { addColorStop: (at: number, colour: string) => stops.push([at, colour]) };
    const ctx = new Proxy(
      {},
      {
        get: (_, name) =>
          name === 'createLinearGradient'
            ? (_x0: number, _y0: number, _x1: number, y1: number) => {
                gradientHeight = y1;
                return gradient;
              }
            : () => {},
        set: (_, name, value) => {
          if (name === 'fillStyle') filled = value;
          return true;
        },
      },
    );
    paintTile(ctx as never, new Float32Array(400).fill(0.5), 200, 60, 1, light);
    expect(stops).toEqual([
      [0, colours[0]],
      [0.5, colours[1]],
      [1, colours[2]],
    ]);
    expect(gradientHeight).toBe(60);
    expect(filled).toBe(gradient);
  });
});
