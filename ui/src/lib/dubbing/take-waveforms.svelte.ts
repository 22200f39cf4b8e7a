/*
 * The waveforms of take files, read once each and kept by file path. A file's peaks are asked
 * for when first needed; the answer of a read started before `forget` (another project) is
 * dropped.
 */
import { SvelteMap, SvelteSet } from 'svelte/reactivity';

export interface TakeWaveformPorts {
  /** The file's peaks; rejects with the reason they cannot be read. */
  readPeaks: (path: string) => Promise<Float32Array>;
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
      const peaks = await this.#ports.readPeaks(filePath);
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
