/**
 * The "Audio" settings as the section shows them: the devices, channels, rates and buffers one
 * may choose, the figures of the open output, the status line and the alerts' texts.
 */
import type {
  AudioEngineSnapshot,
  OutputCapabilities,
  OutputDevice,
  OutputSelection,
} from './audio-engine';
import type { OutputView } from './output-controller.svelte';
import { frenchNumber } from '$lib/format/numbers';

export const HOST_NAMES: Record<string, string> = {
  wasapi: 'WASAPI',
  asio: 'ASIO',
  coreAudio: 'CoreAudio',
  alsa: 'ALSA',
};

export interface DeviceOption {
  /** Null: the host's default output. */
  key: string | null;
  label: string;
  disabled: boolean;
}

/** "Sortie par défaut", the devices, and the remembered device when it is absent. */
export function deviceOptions(
  devices: readonly OutputDevice[],
  selected: string | null,
): DeviceOption[] {
  const options: DeviceOption[] = [{ key: null, label: 'Sortie par défaut', disabled: false }];
  for (const device of devices) {
    const suffix = device.ambiguous
      ? ' (identifiant ambigu)'
      : device.isDefault
        ? ' (par défaut)'
        : '';
    options.push({ key: device.key, label: device.name + suffix, disabled: device.ambiguous });
  }
  if (selected !== null && !devices.some((d) => d.key === selected) && devices.length > 0) {
    options.push({ key: selected, label: 'Appareil mémorisé indisponible', disabled: true });
  }
  return options;
}

const STANDARD_RATES = [44_100, 48_000, 88_200, 96_000, 192_000];
const STANDARD_BUFFERS = [64, 128, 256, 512];

const sortedUnique = (values: number[]) => [...new Set(values)].sort((a, b) => a - b);

/** Rates offered for the chosen channels: standard ones within some format's range. */
export function rateOptions(
  capabilities: OutputCapabilities | null,
  channels: [number, number],
): number[] {
  if (!capabilities) return STANDARD_RATES;
  const needed = Math.max(...channels);
  const formats = capabilities.formats.filter((f) => f.channels > needed);
  const candidates = sortedUnique([
    ...STANDARD_RATES,
    capabilities.defaultRate,
    ...formats.flatMap((f) => [f.minRate, f.maxRate]),
  ]);
  return candidates.filter((rate) => formats.some((f) => f.minRate <= rate && rate <= f.maxRate));
}

/** Buffer sizes offered at the chosen rate (the default rate when automatic). */
export function bufferOptions(
  capabilities: OutputCapabilities | null,
  channels: [number, number],
  sampleRate: number | null,
): number[] {
  if (!capabilities) return STANDARD_BUFFERS;
  const rate = sampleRate ?? capabilities.defaultRate;
  const needed = Math.max(...channels);
  const formats = capabilities.formats.filter(
    (f) => f.channels > needed && f.minRate <= rate && rate <= f.maxRate,
  );
  const bounds = formats.flatMap((f) => [f.minBuffer, f.maxBuffer]);
  const candidates = sortedUnique([
    ...STANDARD_BUFFERS,
    ...bounds.filter((b): b is number => b !== null && b > 0),
  ]);
  return candidates.filter((frames) =>
    formats.some(
      (f) =>
        (f.minBuffer === null || f.minBuffer <= frames) &&
        (f.maxBuffer === null || frames <= f.maxBuffer),
    ),
  );
}

/** The controls of the section, each changing one part of the selection. */
export type OutputControl = 'host' | 'device' | 'left' | 'right' | 'rate' | 'buffer';

const DEFAULT_BUFFER: OutputSelection['buffer'] = { kind: 'default' };

/**
 * The selection asked for when `control` takes `value` (its list's value as text, '' for the
 * default device, the automatic rate or the automatic buffer). A new host or device starts
 * again from its first two channels at its own rate and buffer.
 */
export function changedSelection(
  selection: OutputSelection,
  control: OutputControl,
  value: string,
): OutputSelection {
  const fresh: Pick<OutputSelection, 'channels' | 'sampleRate' | 'buffer'> = {
    channels: [0, 1],
    sampleRate: null,
    buffer: DEFAULT_BUFFER,
  };
  switch (control) {
    case 'host':
      return { ...selection, ...fresh, host: value, deviceKey: null };
    case 'device':
      return { ...selection, ...fresh, deviceKey: value || null };
    case 'left':
      return { ...selection, channels: [Number(value), selection.channels[1]] };
    case 'right':
      return { ...selection, channels: [selection.channels[0], Number(value)] };
    case 'rate':
      return { ...selection, sampleRate: value ? Number(value) : null };
    case 'buffer':
      return {
        ...selection,
        buffer: value ? { kind: 'fixed', frames: Number(value) } : DEFAULT_BUFFER,
      };
  }
}

/** The largest channel count among formats that support `rate`. */
export function channelCount(capabilities: OutputCapabilities | null, rate: number | null): number {
  if (!capabilities) return 2;
  const at = rate ?? capabilities.defaultRate;
  const counts = capabilities.formats
    .filter((f) => f.minRate <= at && at <= f.maxRate)
    .map((f) => f.channels);
  return Math.max(2, ...counts);
}

/** The lines of figures under the controls. */
export function figureLines(
  selection: OutputSelection,
  capabilities: OutputCapabilities | null,
  state: AudioEngineSnapshot | null,
): string[] {
  const lines: string[] = [];
  const rate = selection.sampleRate ?? capabilities?.defaultRate ?? null;
  if (selection.buffer.kind === 'fixed' && rate) {
    lines.push(
      `Tampon : ${frenchNumber((selection.buffer.frames * 1000) / rate, 2)} ms (théorique)`,
    );
  } else {
    lines.push('Durée du tampon non rapportée en mode automatique');
  }
  const latency = state?.latency;
  lines.push(
    latency?.outputMedianMs != null
      ? `Sortie estimée : ≈ ${frenchNumber(latency.outputMedianMs, 2)} ms`
      : 'Latence de sortie indisponible',
  );
  const effective = state?.effective;
  if (effective) {
    const block =
      effective.callbackFrames !== null
        ? `${effective.callbackFrames} échantillons / canal`
        : 'indisponible';
    lines.push(`Fréquence effective : ${effective.sampleRate} Hz · Bloc rapporté : ${block}`);
  }
  if (latency?.outputMinMs != null && latency.outputMaxMs != null) {
    lines.push(
      `Plage observée : ${frenchNumber(latency.outputMinMs, 2)} à ${frenchNumber(latency.outputMaxMs, 2)} ms`,
    );
  }
  if (latency) {
    lines.push(
      `${latency.reportedIncidents} incident(s) signalé(s) en ${Math.floor(latency.observedSeconds)} s. ` +
        'Le pilote ne garantit pas la détection de toutes les coupures.',
    );
  }
  return lines;
}

/**
 * After a refused change the engine kept its previous output: which one, named as the section
 * lists it. Null otherwise.
 */
export function restoredLine(view: OutputView): string | null {
  const effective = view.state?.effective;
  if (!view.restored || !effective) return null;
  const host = HOST_NAMES[effective.requested.host] ?? effective.requested.host;
  const device =
    effective.requested.deviceKey === null
      ? 'Sortie par défaut'
      : (view.devices.find((d) => d.key === effective.deviceKey)?.name ?? effective.deviceKey);
  return (
    `La sortie précédente a été restaurée : ${host}, ${device}. ` +
    'L’estimation de sortie concerne cette configuration ; le réglage refusé n’a pas été enregistré.'
  );
}

/** The status line: the first that applies. */
export function statusLine(
  view: OutputView,
  locks: { playerActive: boolean; recording: boolean },
): string {
  if (locks.playerActive) {
    return 'Attendez la fermeture du lecteur ou fermez le test vidéo avant de modifier la sortie audio.';
  }
  if (locks.recording) return 'Terminez la prise avant de modifier la sortie audio.';
  if (view.error)
    return 'Le diagnostic est interrompu. Consultez le message au-dessus des réglages.';
  if (view.busy) return 'Ouverture du flux de test…';
  if (view.state?.effective) return 'Sortie prête. Vous pouvez lancer le test sonore.';
  return 'Actualisez les appareils pour démarrer un nouveau test.';
}

/** The disconnected-device alert's text and hint. */
export function disconnectedText(view: OutputView): { text: string; hint: string } {
  const name = view.deviceName ?? 'La sortie audio sélectionnée';
  return {
    text: `${name} n’est plus disponible. Pour rétablir la sortie audio, reconnectez cet appareil ou choisissez une autre sortie.`,
    hint:
      view.selection?.deviceKey === null
        ? 'Avec la sortie « Par défaut », le son reprend sur la sortie du système dès qu’elle est disponible.'
        : 'La reconnexion au même appareil est réessayée automatiquement. Aucune autre sortie ne sera utilisée sans votre choix.',
  };
}
