import { afterEach, describe, expect, it, vi } from 'vitest';
import { JsonFileWriter } from './json-writer';
import { MemoryFileSystem } from './memory-file-system';

const PATH = '$APPDATA/settings/state.json';

function writer(fs: MemoryFileSystem, options: { spacingMs?: number; writable?: boolean } = {}) {
  return new JsonFileWriter({
    fs,
    path: PATH,
    tag: '[test]',
    writable: () => options.writable ?? true,
    spacingMs: options.spacingMs,
  });
}

function written(fs: MemoryFileSystem): unknown[] {
  return fs.writes.map((write) => JSON.parse(write.text));
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('json file writer', () => {
  it('creates the folder and writes two-space JSON', async () => {
    const fs = new MemoryFileSystem();
    const file = writer(fs);
    file.write({ a: 1, b: [true] });
    await file.settled();
    expect(fs.files.get(PATH)).toBe('{\n  "a": 1,\n  "b": [\n    true\n  ]\n}');
  });

  it('writes the first state, then only the newest of those given meanwhile', async () => {
    const fs = new MemoryFileSystem();
    const file = writer(fs);
    fs.holdWrites();
    file.write({ n: 1 });
    await vi.waitFor(() => expect(fs.inFlight).toBe(1));
    for (let n = 2; n <= 20; n++) file.write({ n });
    fs.releaseWrites();
    await file.settled();
    expect(written(fs)).toEqual([{ n: 1 }, { n: 20 }]);
    expect(fs.mostInFlight).toBe(1);
  });

  it('logs a failed write and lets the next state try again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fs = new MemoryFileSystem().failNext('writeText', 'disque plein');
    const file = writer(fs);
    file.write({ n: 1 });
    await file.settled();
    expect(fs.files.has(PATH)).toBe(false);
    expect(error).toHaveBeenCalledWith(`[test] écriture de ${PATH} impossible :`, 'disque plein');
    file.write({ n: 2 });
    await file.settled();
    expect(written(fs)).toEqual([{ n: 2 }]);
  });

  it('never writes when the page may not', async () => {
    const fs = new MemoryFileSystem();
    const file = writer(fs, { writable: false });
    file.write({ n: 1 });
    await file.settled();
    expect([fs.writes, [...fs.folders]]).toEqual([[], []]);
  });

  it('spaces writes and still lands the last state', async () => {
    vi.useFakeTimers();
    const fs = new MemoryFileSystem();
    const file = writer(fs, { spacingMs: 250 });
    file.write({ n: 1 });
    await vi.advanceTimersByTimeAsync(0);
    file.write({ n: 2 });
    file.write({ n: 3 });
    await vi.advanceTimersByTimeAsync(249);
    expect(written(fs)).toEqual([{ n: 1 }]);
    await vi.advanceTimersByTimeAsync(1);
    expect(written(fs)).toEqual([{ n: 1 }, { n: 3 }]);
    await vi.advanceTimersByTimeAsync(250);
    file.write({ n: 4 });
    await vi.advanceTimersByTimeAsync(0);
    expect(written(fs)).toEqual([{ n: 1 }, { n: 3 }, { n: 4 }]);
  });
});
