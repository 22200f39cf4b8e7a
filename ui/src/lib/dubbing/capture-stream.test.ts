import { describe, expect, test } from 'vitest';
import { CaptureStream, encodeChunk, PeakLog } from './capture-stream';

const target = { projectId: 'p1', captureId: 'c1' };

/** What the native side does with the chunks: each written at its index. */
function disk(failures = 0) {
  const samples: number[] = [];
  const calls: number[] = [];
  let refuse = failures;
  const send = async (bytes: Uint8Array) => {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const size = view.getUint32(0, true);
    const header = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + size)));
    calls.push(header.at);
    if (refuse > 0) {
      refuse--;
      throw 'No space left on device';
    }
    expect(header).toMatchObject(target);
    expect(header.at).toBeLessThanOrEqual(samples.length);
    samples.length = header.at;
    for (let at = 4 + size; at < bytes.length; at += 4) samples.push(view.getFloat32(at, true));
    return samples.length;
  };
  return { samples, calls, send };
}

const block = (start: number, length = 128) =>
  Float32Array.from({ length }, (_, i) => ((start + i) % 100) / 100);

describe('streaming a take to disk', () => {
  test('the first block goes out at once, then a chunk per threshold, in order', async () => {
    const store = disk();
    const stream = new CaptureStream(target, store.send, { chunkSamples: 512 });
    for (let i = 0; i < 20; i++) {
      stream.push(block(i * 128));
      // The disk keeps up: each chunk is on it before the next block comes.
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await stream.drain();
    expect(store.calls).toEqual([0, 128, 640, 1152, 1664, 2176]);
    expect(store.samples).toEqual(Array.from(block(0, 2560)));
    expect(stream.written).toBe(2560);
    expect(stream.heldSamples).toBe(0);
  });

  test('a refused chunk stays queued and is sent again at its index; nothing is lost', async () => {
    const store = disk(2);
    const stream = new CaptureStream(target, store.send, { chunkSamples: 256 });
    for (let i = 0; i < 4; i++) stream.push(block(i * 128));
    await expect(stream.drain()).rejects.toBe('No space left on device');
    expect(stream.heldSamples).toBe(512);
    await stream.drain();
    expect(store.samples).toEqual(Array.from(block(0, 512)));
    expect(stream.written).toBe(512);
  });

  test('the page holds at most a chunk while the disk keeps up', async () => {
    const store = disk();
    const stream = new CaptureStream(target, store.send, { chunkSamples: 12_000 });
    let held = 0;
    for (let i = 0; i < 3000; i++) {
      stream.push(block(i * 128));
      held = Math.max(held, stream.heldSamples);
      if (i % 50 === 0) await Promise.resolve();
    }
    await stream.drain();
    expect(held).toBeLessThan(3 * 12_000);
    expect(store.samples.length).toBe(3000 * 128);
  });

  test('a slow disk gets the chunks queued meanwhile in one send, and all of them', async () => {
    const store = disk();
    const waiting: (() => void)[] = [];
    const slow = (bytes: Uint8Array) =>
      new Promise<unknown>((resolve) => waiting.push(() => resolve(store.send(bytes))));
    const stream = new CaptureStream(target, slow, { chunkSamples: 256 });
    // Twelve chunks come while the first block's send is on its way.
    for (let i = 0; i < 25; i++) stream.push(block(i * 128));
    expect(store.calls).toEqual([]);
    const drained = stream.drain();
    while (waiting.length > 0) {
      waiting.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await drained;
    expect(store.calls).toEqual([0, 128]);
    expect(store.samples).toEqual(Array.from(block(0, 25 * 128)));
    expect(stream.written).toBe(25 * 128);
    expect(stream.heldSamples).toBe(0);
  });

  test('chunk layout: header length, JSON header, little-endian floats', () => {
    const bytes = encodeChunk(target, 7, Float32Array.of(0.5, -1));
    const view = new DataView(bytes.buffer);
    const size = view.getUint32(0, true);
    expect(JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + size)))).toEqual({
      ...target,
      at: 7,
    });
    expect([view.getFloat32(4 + size, true), view.getFloat32(8 + size, true)]).toEqual([0.5, -1]);
  });

  test('peaks answer the loudest sample of the slots touching a range', () => {
    const peaks = new PeakLog();
    const quiet = new Float32Array(128 * 40).fill(0.001);
    quiet[128 * 30 + 5] = -0.9;
    peaks.add(quiet);
    expect(peaks.peak(0, 128 * 30)).toBeCloseTo(0.001);
    expect(peaks.peak(128 * 29, 128 * 31)).toBeCloseTo(0.9);
    expect(peaks.peak(0, 0)).toBe(0);
  });
});
