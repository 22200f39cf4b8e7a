/*
 * The microphone of a take: opened without any browser processing, captured as mono 32-bit
 * float blocks at 48 kHz by the "recorder-processor" worklet, each block handed to `onBlock` as it
 * arrives (the take streams them to disk). Keeps the page time of the first block, the level, and
 * whether the device went away. While it records, the native engine freezes its output choice.
 */
import workletUrl from './recorder-processor.js?url&no-inline';
import { captureConstraints, levelDb } from './mic';

export const CAPTURE_RATE = 48_000;
/** 1/20 s at 48 kHz. */
const LEVEL_WINDOW = 2_400;

export interface RecorderOptions {
  onBlock: (block: Float32Array) => void;
  onLevel?: (db: number) => void;
}

export interface RecorderResult {
  /** Samples received. */
  length: number;
  sampleRate: number;
  /** Page ms of the first block, null when none came. */
  firstChunkAt: number | null;
  deviceLost: boolean;
}

/** Tells the native engine that a take records (its output choice is then locked). */
export type RecordingFlag = (active: boolean) => Promise<unknown>;

export class MicRecorder {
  readonly #flag: RecordingFlag;
  readonly #media: () => MediaDevices | undefined;
  #generation = 0;
  #starting = false;
  #stream: MediaStream | null = null;
  #context: AudioContext | null = null;
  #nodes: AudioNode[] = [];
  #flagHeld = false;
  #length = 0;
  #firstChunkAt: number | null = null;
  #deviceLost = false;

  constructor(
    flag: RecordingFlag,
    media: () => MediaDevices | undefined = () => navigator.mediaDevices,
  ) {
    this.#flag = flag;
    this.#media = media;
  }

  get firstChunkAt(): number | null {
    return this.#firstChunkAt;
  }

  async start(deviceId: string | null, options: RecorderOptions): Promise<void> {
    if (this.#starting) throw new Error('MicRecorder: start() déjà en cours');
    this.#starting = true;
    const generation = ++this.#generation;
    const current = () => {
      if (generation !== this.#generation) throw new Error('MicRecorder: capture annulée');
    };
    this.#length = 0;
    this.#firstChunkAt = null;
    this.#deviceLost = false;
    try {
      this.#flagHeld = true;
      const flagged = this.#flag(true).catch((err) => console.warn('[mic] moteur audio :', err));
      const media = this.#media();
      if (!media?.getUserMedia) {
        throw new DOMException('Capture micro indisponible', 'NotAllowedError');
      }
      // The audio context and its worklet get ready while the microphone opens.
      const context = new AudioContext({ sampleRate: CAPTURE_RATE });
      this.#context = context;
      const contextReady = (async () => {
        if (context.state === 'suspended') await context.resume();
        await context.audioWorklet.addModule(workletUrl);
      })();
      contextReady.catch(() => {});
      const stream = await media.getUserMedia(captureConstraints(deviceId));
      this.#stream = stream;
      current();
      for (const track of stream.getAudioTracks()) {
        track.addEventListener('ended', () => {
          if (generation === this.#generation) this.#deviceLost = true;
        });
      }
      await contextReady;
      await flagged;
      current();
      const inputMs = inputLatencyMs(stream);
      const source = context.createMediaStreamSource(stream);
      const worklet = new AudioWorkletNode(context, 'recorder-processor', {
        numberOfInputs: 1,
        numberOfOutputs: 0,
      });
      this.#nodes = [source, worklet];
      let squares = 0;
      let counted = 0;
      worklet.port.onmessage = (event: MessageEvent<Float32Array>) => {
        if (generation !== this.#generation) return;
        const block = event.data;
        // The block's first sample was captured a block and the input's latency before now.
        this.#firstChunkAt ??=
          performance.now() - (block.length / context.sampleRate) * 1000 - inputMs;
        this.#length += block.length;
        for (const sample of block) squares += sample * sample;
        counted += block.length;
        if (counted >= LEVEL_WINDOW) {
          options.onLevel?.(levelDb(squares, counted));
          squares = 0;
          counted = 0;
        }
        try {
          options.onBlock(block);
        } catch (err) {
          console.warn('[mic] bloc ignoré :', err);
        }
      };
      source.connect(worklet);
    } catch (err) {
      if (generation === this.#generation) this.#release();
      throw err;
    } finally {
      this.#starting = false;
    }
  }

  stop(): RecorderResult {
    ++this.#generation;
    const result = {
      length: this.#length,
      sampleRate: this.#context?.sampleRate ?? CAPTURE_RATE,
      firstChunkAt: this.#firstChunkAt,
      deviceLost: this.#deviceLost,
    };
    this.#release();
    return result;
  }

  cancel(): void {
    ++this.#generation;
    this.#release();
  }

  #release(): void {
    for (const node of this.#nodes) node.disconnect();
    this.#nodes = [];
    for (const track of this.#stream?.getTracks() ?? []) track.stop();
    this.#stream = null;
    void this.#context?.close().catch(() => {});
    this.#context = null;
    if (this.#flagHeld) {
      this.#flagHeld = false;
      void this.#flag(false).catch((err) => console.warn('[mic] moteur audio :', err));
    }
  }
}

/** The latency the browser tells for the microphone's track (0 when it tells none), in ms. */
function inputLatencyMs(stream: MediaStream): number {
  const settings = stream.getAudioTracks()[0]?.getSettings() as { latency?: number } | undefined;
  const latency = settings?.latency;
  return typeof latency === 'number' && latency > 0 && latency < 1 ? latency * 1000 : 0;
}

/** The audio inputs the system lists (labels only once the microphone was granted). */
export async function listInputDevices(): Promise<MediaDeviceInfo[]> {
  return (await navigator.mediaDevices?.enumerateDevices?.()) ?? [];
}
