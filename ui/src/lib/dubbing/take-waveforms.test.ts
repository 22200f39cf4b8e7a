import { afterEach, describe, expect, test, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { peaksToBase64 } from '$lib/band/waveform-tiles';
import { readTakePeaks } from './take-peaks';
import { TakeWaveforms } from './take-waveforms.svelte';

afterEach(uninstallRuntime);

/** A read the test answers when it likes. */
function pending() {
  let settle!: { resolve: (peaks: Float32Array) => void; reject: (reason: unknown) => void };
  const promise = new Promise<Float32Array>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('take waveforms', () => {
  test('the peaks are asked of the native side at 200 per second, never the file itself', async () => {
    const shell = new FakeRuntime().install().answer('get_take_peaks', () => ({
      peaksB64: peaksToBase64(new Float32Array([0, 0.5, 0.25])),
      duration: 0.015,
    }));
    expect(Array.from(await readTakePeaks('/prises/t1.wav'))).toEqual([0, 0.5, 0.25]);
    expect(shell.calls.map((call) => [call.command, JSON.parse(call.body as string)])).toEqual([
      ['get_take_peaks', { filePath: '/prises/t1.wav', peaksPerSec: 200 }],
    ]);
  });

  test('each file is read once, and a file that cannot be read is reported once', async () => {
    const reads = new Map([
      ['/a.wav', pending()],
      ['/b.wav', pending()],
    ]);
    const readPeaks = vi.fn((path: string) => reads.get(path)!.promise);
    const warn = vi.fn();
    const waveforms = new TakeWaveforms({ readPeaks, warn });

    expect(waveforms.peaksOf('/a.wav')).toBeNull();
    expect(waveforms.peaksOf('/a.wav')).toBeNull();
    expect(waveforms.peaksOf('/b.wav')).toBeNull();
    const peaks = new Float32Array([0.1, 0.2]);
    reads.get('/a.wav')!.resolve(peaks);
    reads.get('/b.wav')!.reject("ce fichier n'est pas un WAV");
    await flush();

    expect(waveforms.peaksOf('/a.wav')).toBe(peaks);
    expect(waveforms.peaksOf('/b.wav')).toBeNull();
    expect(waveforms.failed('/b.wav')).toBe(true);
    expect(readPeaks.mock.calls).toEqual([['/a.wav'], ['/b.wav']]);
    expect(warn.mock.calls).toEqual([
      ["[prises] forme d'onde indisponible (/b.wav) : ce fichier n'est pas un WAV"],
    ]);
  });

  test('a read started before another project was opened is dropped', async () => {
    const first = pending();
    const second = pending();
    const readPeaks = vi
      .fn()
      .mockReturnValueOnce(first.promise)
      .mockReturnValueOnce(second.promise);
    const waveforms = new TakeWaveforms({ readPeaks, warn: vi.fn() });

    waveforms.peaksOf('/a.wav');
    waveforms.forget();
    first.resolve(new Float32Array([0.9]));
    await flush();
    expect(waveforms.peaksOf('/a.wav')).toBeNull();
    const fresh = new Float32Array([0.3]);
    second.resolve(fresh);
    await flush();
    expect(waveforms.peaksOf('/a.wav')).toBe(fresh);
    expect(readPeaks).toHaveBeenCalledTimes(2);
  });
});
