/*
 * The waveforms of take files, read once each and kept by file path. A file is read when first
 * asked for; the answer of a read started before `forget` (another project) is dropped.
 */
import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import { wavPeaks } from './take-peaks';

export interface TakeWaveformPorts {
  readFile: (path: string) => Promise<Uint8Array>;
  warn: (message: string) => void;
}

export class TakeWaveforms {
  readonly #peaks = new SvelteMap<string, Float32Array>();
  readonly #failed = new SvelteSet<string>();
  readonly #reading = new Set<string>();
  readonly #ports: TakeWaveformPorts;
  #generation = 0;

  constructor(ports: TakeWaveformPorts) {
    this.#ports = ports;
  }

  /** The file's peaks once read; null meanwhile or when it cannot be read. */
  peaksOf(filePath: string): Float32Array | null {
    const peaks = this.#peaks.get(filePath);
    if (peaks) return peaks;
    if (!this.#failed.has(filePath) && !this.#reading.has(filePath)) void this.#read(filePath);
    return null;
  }

  failed(filePath: string): boolean {
    return this.#failed.has(filePath);
  }

  forget(): void {
    this.#generation++;
    this.#reading.clear();
    this.#peaks.clear();
    this.#failed.clear();
  }

  async #read(filePath: string): Promise<void> {
    const generation = this.#generation;
    this.#reading.add(filePath);
    try {
      const { peaks } = wavPeaks(await this.#ports.readFile(filePath));
      if (generation === this.#generation) this.#peaks.set(filePath, peaks);
    } catch (err) {
      if (generation !== this.#generation) return;
      this.#failed.add(filePath);
      this.#ports.warn(`[prises] forme d'onde indisponible (${filePath}) : ${String(err)}`);
    } finally {
      if (generation === this.#generation) this.#reading.delete(filePath);
    }
  }
}
