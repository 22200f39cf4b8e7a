/*
 * A take's samples on their way to disk: the microphone's blocks are gathered into chunks and
 * sent to the native capture file as they come, so the page never holds the whole recording.
 * The first block goes out at once (the take exists on disk from its first sample), then a chunk
 * every `chunkSamples`. A chunk the native side refused stays queued and is sent again, at its
 * own index, with the next one: nothing is lost while the disk recovers.
 */

/** `parts` one after the other in one array of `length` samples. */
function joined(parts: readonly Float32Array[], length: number): Float32Array {
  const all = new Float32Array(length);
  let offset = 0;
  for (const part of parts) {
    all.set(part, offset);
    offset += part.length;
  }
  return all;
}

/** Samples per peak slot: one render quantum of the audio worklet. */
export const PEAK_SLOT = 128;

export interface CaptureTarget {
  projectId: string;
  captureId: string;
}

/** Sends one encoded chunk; resolves with the samples the capture then holds. */
export type ChunkSender = (chunk: Uint8Array) => Promise<unknown>;

/** The raw body of `append_take_capture`: u32 header length, JSON header, float samples. */
export function encodeChunk(target: CaptureTarget, at: number, samples: Float32Array): Uint8Array {
  const header = new TextEncoder().encode(
    JSON.stringify({ projectId: target.projectId, captureId: target.captureId, at }),
  );
  const bytes = new Uint8Array(4 + header.length + samples.byteLength);
  new DataView(bytes.buffer).setUint32(0, header.length, true);
  bytes.set(header, 4);
  const body = new DataView(bytes.buffer, 4 + header.length);
  for (let i = 0; i < samples.length; i++) body.setFloat32(i * 4, samples[i], true);
  return bytes;
}

/** Largest |sample| per slot of 128 samples, grown as the take grows (4 bytes per slot). */
export class PeakLog {
  #slots = new Float32Array(4096);
  #length = 0;

  get length(): number {
    return this.#length;
  }

  add(block: Float32Array): void {
    for (let i = 0; i < block.length; i++) {
      const slot = Math.floor((this.#length + i) / PEAK_SLOT);
      if (slot >= this.#slots.length) {
        const grown = new Float32Array(this.#slots.length * 2);
        grown.set(this.#slots);
        this.#slots = grown;
      }
      const value = Math.abs(block[i]);
      if (value > this.#slots[slot]) this.#slots[slot] = value;
    }
    this.#length += block.length;
  }

  /** Largest |sample| of the slots touching [from, to); 0 for an empty range. */
  peak(from: number, to: number): number {
    const end = Math.min(to, this.#length);
    let peak = 0;
    for (let slot = Math.floor(from / PEAK_SLOT); slot * PEAK_SLOT < end; slot++) {
      peak = Math.max(peak, this.#slots[slot]);
    }
    return peak;
  }
}

export class CaptureStream {
  readonly target: CaptureTarget;
  readonly peaks = new PeakLog();
  readonly #send: ChunkSender;
  readonly #chunkSamples: number;
  readonly #now: () => number;
  /** Blocks gathered since the last chunk went out. */
  #gathered: Float32Array[] = [];
  #gatheredLength = 0;
  /** Chunks not yet acknowledged, oldest first, with their index in the capture. */
  #queue: { at: number; samples: Float32Array }[] = [];
  #sending: Promise<void> | null = null;
  #written = 0;
  #error: unknown = null;
  #firstWrittenAt: number | null = null;

  constructor(
    target: CaptureTarget,
    send: ChunkSender,
    options: { chunkSamples?: number; now?: () => number } = {},
  ) {
    this.target = target;
    this.#send = send;
    this.#chunkSamples = options.chunkSamples ?? 12_000;
    this.#now = options.now ?? (() => performance.now());
  }

  /** Samples received from the microphone. */
  get length(): number {
    return this.peaks.length;
  }

  /** Samples safe in the capture file. */
  get written(): number {
    return this.#written;
  }

  /** Page ms at which the first samples were acknowledged on disk. */
  get firstWrittenAt(): number | null {
    return this.#firstWrittenAt;
  }

  /** The last refusal of the native side while chunks remain queued, else null. */
  get error(): unknown {
    return this.#error;
  }

  /** Samples held in the page: gathered and queued, not yet on disk. */
  get heldSamples(): number {
    return this.#gatheredLength + this.#queue.reduce((sum, chunk) => sum + chunk.samples.length, 0);
  }

  /** One microphone block (copied by the worklet already; kept as it is). */
  push(block: Float32Array): void {
    const first = this.length === 0;
    this.peaks.add(block);
    this.#gathered.push(block);
    this.#gatheredLength += block.length;
    if (first || this.#gatheredLength >= this.#chunkSamples) this.#cutChunk();
  }

  /** Sends everything gathered; rejects with the native refusal when chunks remain queued. */
  async drain(): Promise<void> {
    if (this.#gatheredLength > 0) this.#cutChunk();
    while (this.#sending) await this.#sending;
    if (this.#queue.length > 0) {
      this.#pump();
      while (this.#sending) await this.#sending;
    }
    if (this.#queue.length > 0) throw this.#error;
  }

  #cutChunk(): void {
    const samples = joined(this.#gathered, this.#gatheredLength);
    const at = this.length - this.#gatheredLength;
    this.#gathered = [];
    this.#gatheredLength = 0;
    this.#queue.push({ at, samples });
    if (!this.#sending) this.#pump();
  }

  /**
   * Sends the queued chunks in order until the queue is empty or a send is refused. The chunks
   * queued while a send was on its way go together: a slow disk or bridge gets fewer, larger
   * chunks instead of a backlog that grows with the take.
   */
  #pump(): void {
    this.#sending = (async () => {
      while (this.#queue.length > 0) {
        const batch = this.#queue.length;
        const { at } = this.#queue[0];
        const samples =
          batch === 1
            ? this.#queue[0].samples
            : joined(
                this.#queue.map((chunk) => chunk.samples),
                this.#queue.reduce((sum, chunk) => sum + chunk.samples.length, 0),
              );
        try {
          await this.#send(encodeChunk(this.target, at, samples));
        } catch (err) {
          this.#error = err;
          return;
        }
        this.#queue.splice(0, batch);
        this.#written = at + samples.length;
        this.#error = null;
        this.#firstWrittenAt ??= this.#now();
      }
    })().finally(() => {
      this.#sending = null;
    });
  }
}
