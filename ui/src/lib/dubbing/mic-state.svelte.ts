/*
 * The microphone as the dubbing workspace shows it: the inputs the system lists, the one chosen
 * (the preference `recordingMic`, null for the system default), whether it is connected, the
 * last capture failure, and a level monitor for the views that show a gauge. While the monitor
 * runs, the microphone is armed for a take: its stream stays open in a running 48 kHz context
 * with the recorder's worklet loaded, which a take borrows instead of opening its own.
 */
import type { RecordingMic } from '$lib/settings/preferences';
import {
  captureConstraints,
  levelDb,
  MicDeviceGoneError,
  micFailure,
  micFailureLog,
  micList,
  resolveMic,
  type MicFailure,
  type MicList,
} from './mic';
import { CAPTURE_RATE, loadRecorderWorklet, type ArmedMic } from './mic-recorder';

export interface MicPorts {
  saved: () => RecordingMic | null;
  save: (mic: RecordingMic | null) => void;
  media: () => MediaDevices | undefined;
}

/** The monitor's analyser reads this many samples per level. */
export const MONITOR_WINDOW = 1_024;

/** An open monitor: its device and stream, the rate the device runs at, its release. */
interface Monitor {
  deviceId: string | null;
  stream: MediaStream;
  deviceRate: number | null;
  stop: () => void;
}

/** The context the monitor and the takes share while the monitor runs. */
interface WarmContext {
  context: AudioContext;
  /** The recorder's worklet is loaded and the context runs. */
  ready: boolean;
}

export class MicState {
  list: MicList = $state({ devices: [], defaultLabel: null, unlocked: false });
  failure: MicFailure | null = $state(null);
  /** The monitor's level in dBFS (−∞ when silent or stopped). */
  monitorLevel = $state(-Infinity);
  /** The rate the monitored device runs at, null when unknown. */
  deviceRate: number | null = $state(null);
  readonly #ports: MicPorts;
  #monitorUsers = 0;
  #monitorToken = 0;
  #monitor: Monitor | null = null;
  #warm: WarmContext | null = null;
  #failureFromMonitor = false;

  constructor(ports: MicPorts) {
    this.#ports = ports;
  }

  get saved(): RecordingMic | null {
    return this.#ports.saved();
  }

  /** The saved device is not connected. */
  get missing(): boolean {
    return resolveMic(this.saved, this.list).kind === 'missing';
  }

  /** The chip's text: the chosen device, the system default's label, or "Micro par défaut". */
  get label(): string {
    return this.saved?.label || this.list.defaultLabel || 'Micro par défaut';
  }

  /** The failure of a capture that could not open, logged with the choice it had. */
  failureOf(err: unknown): MicFailure {
    const failure = micFailure(err, this.saved?.label ?? null, this.list.devices.length);
    const precise = resolveMic(this.saved, this.list).kind !== 'default';
    console.warn(micFailureLog(failure, err, this.list.devices.length, precise));
    return failure;
  }

  /** Lists the inputs again and restarts the monitor when in use. */
  async refresh(): Promise<void> {
    this.failure = null;
    await this.#list();
    void this.#restartMonitor();
  }

  async #list(): Promise<void> {
    const media = this.#ports.media();
    try {
      this.list = micList((await media?.enumerateDevices?.()) ?? []);
    } catch (err) {
      console.warn('[mic] énumération impossible', err);
    }
  }

  /** Writes the choice: a listed device, or null for the system default. */
  choose(deviceId: string | null): void {
    const device = this.list.devices.find((d) => d.deviceId === deviceId);
    this.#ports.save(device ? { deviceId: device.deviceId, label: device.label } : null);
    this.failure = null;
    void this.#restartMonitor();
  }

  /** Runs the level monitor while at least one view uses it; answers the release (once). */
  useMonitor(): () => void {
    this.#monitorUsers++;
    void this.#restartMonitor();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.#monitorUsers--;
      void this.#restartMonitor();
    };
  }

  /** Lists the inputs again when the system's devices change; answers the unsubscribe. */
  watchDevices(): () => void {
    const media = this.#ports.media();
    const changed = () => void this.refresh();
    media?.addEventListener?.('devicechange', changed);
    return () => media?.removeEventListener?.('devicechange', changed);
  }

  /** The microphone armed for a take when it is `deviceId`, else null. */
  armed(deviceId: string | null): ArmedMic | null {
    const monitor = this.#monitor;
    const warm = this.#warm;
    if (!monitor || !warm?.ready || warm.context.state !== 'running') return null;
    if (monitor.deviceId !== deviceId) return null;
    if (!monitor.stream.getAudioTracks().some((track) => track.readyState === 'live')) return null;
    return { stream: monitor.stream, context: warm.context };
  }

  /** The shared context, made (and its worklet loaded) on first use. */
  #warmContext(): AudioContext {
    if (this.#warm) return this.#warm.context;
    const warm: WarmContext = {
      context: new AudioContext({ sampleRate: CAPTURE_RATE }),
      ready: false,
    };
    this.#warm = warm;
    loadRecorderWorklet(warm.context).then(
      () => (warm.ready = true),
      (err) => console.warn('[mic] worklet non chargé, chaque prise ouvrira le sien :', err),
    );
    return warm.context;
  }

  #closeWarmContext(): void {
    void this.#warm?.context.close().catch(() => {});
    this.#warm = null;
  }

  /** Stops the monitor, then opens it again when users remain; a later restart wins. */
  async #restartMonitor(): Promise<void> {
    const token = ++this.#monitorToken;
    this.#monitor?.stop();
    this.#monitor = null;
    this.monitorLevel = -Infinity;
    if (this.#monitorUsers === 0) {
      this.#closeWarmContext();
      return;
    }
    try {
      const deviceId = await this.ensureReady();
      if (token !== this.#monitorToken) return;
      const monitor = await this.#openMonitor(deviceId, () => token === this.#monitorToken);
      if (!monitor) return;
      this.#monitor = monitor;
      this.deviceRate = monitor.deviceRate;
      if (this.#failureFromMonitor) this.failure = null;
      this.#failureFromMonitor = false;
    } catch (err) {
      if (token !== this.#monitorToken) return;
      this.failure = this.failureOf(err);
      this.#failureFromMonitor = true;
    }
  }

  /** The microphone into an analyser read on every animation frame; null when superseded. */
  async #openMonitor(deviceId: string | null, current: () => boolean): Promise<Monitor | null> {
    const stream = await this.#ports.media()!.getUserMedia(captureConstraints(deviceId));
    const stopTracks = () => stream.getTracks().forEach((track) => track.stop());
    if (!current()) {
      stopTracks();
      return null;
    }
    const context = this.#warmContext();
    const source = context.createMediaStreamSource(stream);
    const analyser = context.createAnalyser();
    analyser.fftSize = MONITOR_WINDOW;
    source.connect(analyser);
    const samples = new Float32Array(MONITOR_WINDOW);
    let frame = 0;
    const read = () => {
      analyser.getFloatTimeDomainData(samples);
      let squares = 0;
      for (const sample of samples) squares += sample * sample;
      this.monitorLevel = levelDb(squares, samples.length);
      frame = requestAnimationFrame(read);
    };
    frame = requestAnimationFrame(read);
    const settings = stream.getAudioTracks()[0]?.getSettings();
    return {
      deviceId,
      stream,
      deviceRate: settings?.sampleRate ?? context.sampleRate ?? null,
      stop: () => {
        cancelAnimationFrame(frame);
        source.disconnect();
        stopTracks();
      },
    };
  }

  /**
   * The device a take opens (null: the system default). Asks for the microphone once when labels
   * are not visible yet; a saved device that is gone fails with `MicDeviceGoneError`.
   */
  async ensureReady(): Promise<string | null> {
    const media = this.#ports.media();
    if (!media?.getUserMedia)
      throw new DOMException('Capture micro indisponible', 'NotAllowedError');
    await this.#list();
    if (!this.list.unlocked) {
      const stream = await media.getUserMedia(captureConstraints(null));
      for (const track of stream.getTracks()) track.stop();
      await this.#list();
    }
    const resolved = resolveMic(this.saved, this.list);
    switch (resolved.kind) {
      case 'default':
        return null;
      case 'relinked':
        this.#ports.save(resolved.saved);
        return resolved.deviceId;
      case 'missing':
        throw new MicDeviceGoneError();
      case 'device':
        return resolved.deviceId;
    }
  }
}
