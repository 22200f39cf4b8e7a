/* The video encoders the export offers, their labels, and which ones work on this machine. */
import { errorText, invoke } from '$lib/bridge';

export const ENCODERS = ['auto', 'videotoolbox', 'nvenc', 'amf', 'qsv', 'software'] as const;
export type EncoderId = (typeof ENCODERS)[number];

const LABELS: Record<EncoderId, [string, string]> = {
  auto: ['Auto (recommandé)', 'Auto'],
  videotoolbox: ['Apple VideoToolbox', 'VideoToolbox'],
  nvenc: ['NVIDIA NVENC', 'NVENC'],
  amf: ['AMD AMF', 'AMF'],
  qsv: ['Intel Quick Sync', 'Quick Sync'],
  software: ['Logiciel (CPU)', 'CPU'],
};

const known = (id: string): id is EncoderId => (ENCODERS as readonly string[]).includes(id);

export const encoderLabel = (id: string): string => (known(id) ? LABELS[id][0] : id);
export const encoderShortLabel = (id: string): string => (known(id) ? LABELS[id][1] : id);

export type EncoderAvailability = Record<Exclude<EncoderId, 'auto'>, boolean>;

/** The encoder "auto" picks: the first hardware one that works, else the software one. */
export function autoEncoder(available: EncoderAvailability): EncoderId {
  return (
    (['videotoolbox', 'nvenc', 'amf', 'qsv'] as const).find((id) => available[id]) ?? 'software'
  );
}

export const DETECTION_FAILED = 'Detection des encodeurs video impossible.';

let detection: Promise<EncoderAvailability> | null = null;

/**
 * Asks the native side which encoders work, once while the program runs: every caller shares
 * the answer. A failure reaches the callers waiting for it with its message, and the next call
 * asks again.
 */
export function detectEncoders(): Promise<EncoderAvailability> {
  detection ??= invoke<EncoderAvailability>('detect_video_encoders').catch((err: unknown) => {
    detection = null;
    throw new Error((err != null && errorText(err)) || DETECTION_FAILED);
  });
  return detection;
}

/** The choice as the list shows it: "Auto ({name})", or "{short} (indisponible)". */
export function encoderChoiceLabel(id: EncoderId, available: EncoderAvailability | null): string {
  if (id === 'auto') {
    return available ? `Auto (${encoderShortLabel(autoEncoder(available))})` : LABELS.auto[0];
  }
  if (available && !available[id]) return `${encoderShortLabel(id)} (indisponible)`;
  return LABELS[id][0];
}

/** Apple's encoder exists on macOS alone: this system never has it. */
export const OFFERED_ENCODERS: readonly EncoderId[] = ENCODERS.filter(
  (id) => id !== 'videotoolbox',
);

/** A stored choice the list does not offer (another system's encoder) reads as "auto". */
export function offeredChoice(stored: string): EncoderId {
  return known(stored) && OFFERED_ENCODERS.includes(stored) ? stored : 'auto';
}
