/*
 * The microphone of a take: opened without any browser processing, captured as mono 32-bit
 * float blocks at 48 kHz by the "recorder-processor" worklet, each block handed to `onBlock` as it
 * arrives (the take streams them to disk). Keeps the page time at which the first sample was
 * captured, the level, and whether the device went away. While it records, the native engine
 * freezes its output choice. An armed microphone (the workspace's open device and its running
 * audio context, worklet loaded) is borrowed when it is the one asked for: the take then starts
 * on the next render quantum instead of opening a device and a context.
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

/**
 * Holds the native engine's recording flag while the capture records (its output choice is
 * then locked); resolves with the release, or fails when the flag cannot be set.
 */
export type RecordingFlag = () => Promise<() => Promise<void>>;

/** A microphone kept open: its stream and a running 48 kHz context with the worklet loaded. */
export interface ArmedMic {
  stream: MediaStream;
  context: AudioContext;
}

/** What the worklet posts for each render quantum: the context frame of its first sample. */
interface WorkletBlock {
  frame: number;
  samples: Float32Array;
}

/** Loads the "recorder-processor" worklet into `context` (resumed when suspended). */
export async function loadRecorderWorklet(context: AudioContext): Promise<void> {
  if (context.state === 'suspended') await context.resume();
  await context.audioWorklet.addModule(workletUrl);
}

export class MicRecorder {
  readonly #flag: RecordingFlag;
  readonly #media: () => MediaDevices | undefined;
  readonly #armed: (deviceId: string | null) => ArmedMic | null;
  #generation = 0;
  #starting = false;
  #context: AudioContext | null = null;
  /** The context is the armed microphone's: it stays open at release. */
  #borrowed = false;
  #nodes: AudioNode[] = [];
  /** The flag held for the present capture, resolving with its release. */
  #flagHeld: Promise<() => Promise<void>> | null = null;
  /** The tracks to stop at release (a borrowed stream's clones, or the opened stream's). */
  #tracks: MediaStreamTrack[] = [];
  #length = 0;
  #firstChunkAt: number | null = null;
  #deviceLost = false;

  constructor(
    flag: RecordingFlag,
    media: () => MediaDevices | undefined = () => navigator.mediaDevices,
    armed: (deviceId: string | null) => ArmedMic | null = () => null,
  ) {
    this.#flag = flag;
    this.#media = media;
    this.#armed = armed;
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
      // The engine is told while the capture starts; its answer does not hold the first block.
      const flagged = (this.#flagHeld = this.#flag());
      flagged.catch(() => undefined);
      const armed = this.#armed(deviceId);
      const opened = armed ? armed.stream : await this.#open(deviceId, current);
      current();
      const context = armed ? armed.context : this.#context!;
      this.#context = context;
      this.#borrowed = armed !== null;
      // A clone of its own: the armed stream may be stopped by the monitor meanwhile.
      const stream = new MediaStream(opened.getAudioTracks().map((track) => track.clone()));
      this.#tracks.push(...stream.getTracks());
      // The armed track has measured the device's latency already; a clone starts anew.
      const measuring = opened.getAudioTracks()[0];
      for (const track of stream.getAudioTracks()) {
        track.addEventListener('ended', () => {
          if (generation === this.#generation) this.#deviceLost = true;
        });
      }
      const source = context.createMediaStreamSource(stream);
      const worklet = new AudioWorkletNode(context, 'recorder-processor', {
        numberOfInputs: 1,
        numberOfOutputs: 0,
      });
      this.#nodes = [source, worklet];
      let squares = 0;
      let counted = 0;
      worklet.port.onmessage = (event: MessageEvent<WorkletBlock>) => {
        if (generation !== this.#generation) return;
        const { frame, samples: block } = event.data;
        this.#firstChunkAt ??= renderedAt(context, measuring, frame, block.length);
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
      await flagged;
    } catch (err) {
      if (generation === this.#generation) this.#release();
      throw err;
    } finally {
      this.#starting = false;
    }
  }

  /** A context of its own, its worklet loaded while the device opens. */
  async #open(deviceId: string | null, current: () => void): Promise<MediaStream> {
    const media = this.#media();
    if (!media?.getUserMedia) {
      throw new DOMException('Capture micro indisponible', 'NotAllowedError');
    }
    const context = new AudioContext({ sampleRate: CAPTURE_RATE });
    this.#context = context;
    this.#borrowed = false;
    const contextReady = loadRecorderWorklet(context);
    contextReady.catch(() => {});
    const stream = await media.getUserMedia(captureConstraints(deviceId));
    this.#tracks.push(...stream.getTracks());
    current();
    await contextReady;
    return stream;
  }

  stop(): RecorderResult {
    ++this.#generation;
    const result = {
      length: this.#length,
      sampleRate: this.#context?.sampleRate ?? CAPTURE_RATE,
      firstChunkAt: this.firstChunkAt,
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
    for (const track of this.#tracks) track.stop();
    this.#tracks = [];
    if (!this.#borrowed) void this.#context?.close().catch(() => {});
    this.#context = null;
    this.#borrowed = false;
    const held = this.#flagHeld;
    this.#flagHeld = null;
    held?.then(
      (release) => release(),
      () => undefined,
    );
  }
}

interface MeasuredTrack {
  stats?: { latency?: number };
}

/**
 * The input's latency from capture to the track, ms: as the browser measured it for the last
 * frame the track delivered, else as its settings tell it, else 0.
 */
export function inputLatencyMs(track: MediaStreamTrack | undefined): number {
  const measured = (track as MeasuredTrack | undefined)?.stats?.latency;
  if (typeof measured === 'number' && measured > 0 && measured < 1_000) return measured;
  const told = (track?.getSettings() as { latency?: number } | undefined)?.latency;
  return typeof told === 'number' && told > 0 && told < 1 ? told * 1000 : 0;
}

/** What dates a block by the render clock: the context's clocks and the input's latency. */
export interface RenderClock {
  /** Page ms when the block reached the page. */
  arrivedAt: number;
  /** Context frame of the block's first sample, and the block's length. */
  frame: number;
  frames: number;
  sampleRate: number;
  /** The context's output stamp read on arrival: the frame heard at that page time. */
  stamp: { contextTime?: number; performanceTime?: number };
  /** Seconds from the render of a frame to its output (the context's output latency). */
  outputLatency: number;
  inputLatencyMs: number;
}

/**
 * Page ms at which the block's first sample was captured by the render clock: when the context
 * rendered that frame (the output stamp moved to that frame, less the output latency, since the
 * stamp tells when a frame is heard), less the input's latency. Without a stamp yet, the arrival
 * less the block's length.
 */
export function renderTime(clock: RenderClock): number {
  const { contextTime, performanceTime } = clock.stamp;
  const rendered =
    performanceTime && contextTime !== undefined
      ? performanceTime +
        (clock.frame / clock.sampleRate - contextTime - clock.outputLatency) * 1000
      : clock.arrivedAt - (clock.frames / clock.sampleRate) * 1000;
  return Math.min(rendered, clock.arrivedAt) - clock.inputLatencyMs;
}

function renderedAt(
  context: AudioContext,
  track: MediaStreamTrack | undefined,
  frame: number,
  frames: number,
): number {
  return renderTime({
    arrivedAt: performance.now(),
    frame,
    frames,
    sampleRate: context.sampleRate,
    stamp: context.getOutputTimestamp?.() ?? {},
    outputLatency: context.outputLatency ?? 0,
    inputLatencyMs: inputLatencyMs(track),
  });
}

/** The audio inputs the system lists (labels only once the microphone was granted). */
export async function listInputDevices(): Promise<MediaDeviceInfo[]> {
  return (await navigator.mediaDevices?.enumerateDevices?.()) ?? [];
}
