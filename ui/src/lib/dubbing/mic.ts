/*
 * The microphone's choice and failures, as plain data: the input list the system gives, which
 * device a take opens, and the French message of each capture failure.
 */
import type { RecordingMic } from '$lib/settings/preferences';
import { frenchNumber } from '$lib/format/numbers';

export interface MicDevice {
  deviceId: string;
  label: string;
}

export interface MicList {
  devices: MicDevice[];
  /** The system default's label, cut after its first " - "; null when there is none. */
  defaultLabel: string | null;
  /** Labels are visible: the browser granted the microphone. */
  unlocked: boolean;
}

type InputInfo = Pick<MediaDeviceInfo, 'deviceId' | 'label' | 'kind'>;

const PSEUDO_DEVICES = new Set(['default', 'communications']);

export function micList(infos: readonly InputInfo[]): MicList {
  const inputs = infos.filter((info) => info.kind === 'audioinput');
  const fallback = inputs.find((info) => info.deviceId === 'default')?.label;
  const cut = fallback?.includes(' - ') ? fallback.slice(fallback.indexOf(' - ') + 3) : fallback;
  return {
    devices: inputs
      .filter((info) => info.deviceId && !PSEUDO_DEVICES.has(info.deviceId))
      .map((info) => ({ deviceId: info.deviceId, label: info.label || 'Microphone' })),
    defaultLabel: cut || null,
    unlocked: inputs.some((info) => info.deviceId !== ''),
  };
}

export type MicResolution =
  | { kind: 'default' }
  | { kind: 'device'; deviceId: string }
  /** The saved device came back under a new id: the preference takes it. */
  | { kind: 'relinked'; deviceId: string; saved: RecordingMic }
  | { kind: 'missing'; deviceId: string };

/** The device a take opens, from the saved choice and the devices connected now. */
export function resolveMic(saved: RecordingMic | null, list: MicList): MicResolution {
  if (!saved) return { kind: 'default' };
  if (!list.unlocked) return { kind: 'device', deviceId: saved.deviceId };
  if (list.devices.some((device) => device.deviceId === saved.deviceId)) {
    return { kind: 'device', deviceId: saved.deviceId };
  }
  const sameLabel = list.devices.find((device) => saved.label && device.label === saved.label);
  if (sameLabel) {
    return {
      kind: 'relinked',
      deviceId: sameLabel.deviceId,
      saved: { deviceId: sameLabel.deviceId, label: saved.label },
    };
  }
  if (saved.label) return { kind: 'missing', deviceId: saved.deviceId };
  return { kind: 'default' };
}

/** The capture constraints: no processing by the browser, one channel, the chosen device. */
export function captureConstraints(deviceId: string | null): MediaStreamConstraints {
  return {
    audio: {
      echoCancellation: false,
      noiseSuppression: false,
      autoGainControl: false,
      channelCount: 1,
      ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
    },
  };
}

export type MicFailureKind =
  'permission' | 'no-device' | 'device-gone' | 'busy' | 'no-signal' | 'unknown';

export interface MicFailure {
  kind: MicFailureKind;
  message: string;
  canOpenSettings: boolean;
  detail?: string;
}

export class MicDeviceGoneError extends Error {
  override name = 'MicDeviceGoneError';
  constructor() {
    super('Le micro choisi est introuvable');
  }
}

export const NO_SIGNAL: MicFailure = {
  kind: 'no-signal',
  message:
    "Le micro n'a envoyé aucun son et la prise n'a pas été créée. Vérifiez son branchement ou " +
    'choisissez-en un autre.',
  canOpenSettings: false,
};

/**
 * The failure of a capture that could not open, by the error's name. With `inputs` (the number
 * of inputs the system lists) at 0, a device said to be gone or unable to meet the constraints
 * means that there is no input at all.
 */
export function micFailure(
  error: unknown,
  savedLabel: string | null,
  inputs: number | null = null,
): MicFailure {
  const name = error instanceof Error || error instanceof DOMException ? error.name : '';
  const mic = savedLabel ? `Le micro « ${savedLabel} »` : 'Le micro choisi';
  const gone = name === 'MicDeviceGoneError' || name === 'OverconstrainedError';
  switch (gone && inputs === 0 ? 'NotFoundError' : name) {
    case 'NotAllowedError':
      return {
        kind: 'permission',
        message:
          "Velmiran n'a pas accès au micro. Vérifiez qu'aucun réglage du système ne le bloque, " +
          'puis réessayez.',
        canOpenSettings: false,
      };
    case 'NotFoundError':
      return {
        kind: 'no-device',
        message:
          'Aucun micro détecté. Branchez-en un : il apparaîtra ici dès que le système le reconnaît.',
        canOpenSettings: false,
      };
    case 'MicDeviceGoneError':
    case 'OverconstrainedError':
      return {
        kind: 'device-gone',
        message: `${mic} n'est plus disponible. Rebranchez-le ou choisissez-en un autre.`,
        canOpenSettings: false,
      };
    case 'NotReadableError':
      return {
        kind: 'busy',
        message: `${mic} ne peut pas s'ouvrir. Fermez les applications qui l'utilisent en exclusivité, puis réessayez.`,
        canOpenSettings: false,
      };
    default:
      return {
        kind: 'unknown',
        message: "Le micro n'a pas pu s'ouvrir.",
        canOpenSettings: false,
        detail: error instanceof Error ? error.message : String(error),
      };
  }
}

/** The log line of a capture failure: its kind, the error, the inputs listed, the choice made. */
export function micFailureLog(
  failure: MicFailure,
  error: unknown,
  devices: number,
  precise: boolean,
): string {
  const named = error instanceof Error || error instanceof DOMException;
  const cause = named ? `${error.name}: ${error.message}` : String(error);
  const choice = precise ? 'précis' : 'par défaut';
  return `[mic] échec ${failure.kind} (${cause}), ${devices} micro(s), choix ${choice}`;
}

/** Mean-square level in dBFS; −∞ for silence. */
export function levelDb(sumOfSquares: number, count: number): number {
  if (count === 0 || sumOfSquares === 0) return -Infinity;
  return 10 * Math.log10(sumOfSquares / count);
}

/** The chip's level bar: (level + 60) / 60 within [0, 1]. */
export function levelFill(db: number): number {
  return Math.min(1, Math.max(0, (db + 60) / 60));
}

const kilohertz = (rate: number) => `${frenchNumber(rate / 1000, 1, 0)} kHz`;

/** The hint under the gauge: the takes' format, and the device's own rate when it differs. */
export function monitorHint(deviceRate: number | null, rate: number): string {
  return deviceRate && deviceRate !== rate
    ? `Parlez : la jauge doit bouger. Micro à ${kilohertz(deviceRate)}, rééchantillonné à ${kilohertz(rate)}.`
    : `Parlez : la jauge doit bouger. Prises en WAV mono, ${kilohertz(rate)}.`;
}
