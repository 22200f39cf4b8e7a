/*
 * The microphone as the dubbing workspace shows it: the inputs the system lists, the one chosen
 * (the preference `recordingMic`, null for the system default), whether it is connected, and the
 * last capture failure.
 */
import type { RecordingMic } from '$lib/settings/preferences';
import {
  captureConstraints,
  MicDeviceGoneError,
  micList,
  resolveMic,
  type MicFailure,
  type MicList,
} from './mic';

export interface MicPorts {
  saved: () => RecordingMic | null;
  save: (mic: RecordingMic | null) => void;
  media: () => MediaDevices | undefined;
}

export class MicState {
  list: MicList = $state({ devices: [], defaultLabel: null, unlocked: false });
  failure: MicFailure | null = $state(null);
  readonly #ports: MicPorts;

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

  async refresh(): Promise<void> {
    this.failure = null;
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
  }

  /**
   * The device a take opens (null: the system default). Asks for the microphone once when labels
   * are not visible yet; a saved device that is gone fails with `MicDeviceGoneError`.
   */
  async ensureReady(): Promise<string | null> {
    const media = this.#ports.media();
    if (!media?.getUserMedia)
      throw new DOMException('Capture micro indisponible', 'NotAllowedError');
    await this.refresh();
    if (!this.list.unlocked) {
      const stream = await media.getUserMedia(captureConstraints(null));
      for (const track of stream.getTracks()) track.stop();
      await this.refresh();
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
