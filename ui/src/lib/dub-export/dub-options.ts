/* The options of the dub export, kept in the page's local storage. */
import { slugify } from '$lib/export/video-plan';

export type DubCategory = 'video' | 'audio' | 'stems';

export interface DubExportOptions {
  category: DubCategory;
  quality: 'low' | 'medium' | 'high' | 'ultra';
  codec: 'auto' | 'hevc' | 'h264' | 'copy';
  /** Null: automatic. */
  videoBitrateKbps: number | null;
  audioBitrateKbps: 128 | 192 | 256 | 320;
  videoAudio: 'mix' | 'voices' | 'none';
  audioFormat: 'wav' | 'bwf' | 'mp3';
  /** 32 is floating point. */
  bitDepth: 16 | 24 | 32;
  mp3BitrateKbps: 128 | 192 | 256 | 320;
  audioContent: 'voices' | 'mix' | 'takes';
  stemsIncludeBase: boolean;
  range: 'whole' | 'range';
  loudnorm: boolean;
}

export interface DubExportPrefs {
  options: DubExportOptions;
  /** Project id → custom base name. */
  filenameByProject: Record<string, string>;
}

export const DUB_PREFS_KEY = 'velmiran.dubExportPrefs.v2';

export const DEFAULT_DUB_OPTIONS: Readonly<DubExportOptions> = {
  category: 'video',
  quality: 'high',
  codec: 'auto',
  videoBitrateKbps: null,
  audioBitrateKbps: 256,
  videoAudio: 'mix',
  audioFormat: 'wav',
  bitDepth: 24,
  mp3BitrateKbps: 320,
  audioContent: 'voices',
  stemsIncludeBase: false,
  range: 'whole',
  loudnorm: false,
};

const CHOICES: { [K in keyof DubExportOptions]?: readonly unknown[] } = {
  category: ['video', 'audio', 'stems'],
  quality: ['low', 'medium', 'high', 'ultra'],
  codec: ['auto', 'hevc', 'h264', 'copy'],
  audioBitrateKbps: [128, 192, 256, 320],
  videoAudio: ['mix', 'voices', 'none'],
  audioFormat: ['wav', 'bwf', 'mp3'],
  bitDepth: [16, 24, 32],
  mp3BitrateKbps: [128, 192, 256, 320],
  audioContent: ['voices', 'mix', 'takes'],
  range: ['whole', 'range'],
};

/** A manual video bitrate: a whole number within 200 … 200,000 kbit/s, else automatic. */
export function clampVideoBitrate(value: unknown): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return Math.min(200_000, Math.max(200, Math.round(value)));
}

/** Options read back from storage: each unknown or invalid value gives its default. */
export function normaliseDubOptions(raw: unknown): DubExportOptions {
  const record = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
  const options = { ...DEFAULT_DUB_OPTIONS } as Record<string, unknown>;
  for (const [key, allowed] of Object.entries(CHOICES)) {
    if (allowed!.includes(record[key])) options[key] = record[key];
  }
  for (const key of ['stemsIncludeBase', 'loudnorm']) {
    if (typeof record[key] === 'boolean') options[key] = record[key];
  }
  options.videoBitrateKbps = clampVideoBitrate(record.videoBitrateKbps);
  return options as unknown as DubExportOptions;
}

export function readDubPrefs(storage: Pick<Storage, 'getItem'>): DubExportPrefs {
  try {
    const parsed = JSON.parse(storage.getItem(DUB_PREFS_KEY) ?? 'null') as Record<
      string,
      unknown
    > | null;
    const names = parsed?.filenameByProject;
    return {
      options: normaliseDubOptions(parsed?.options ?? parsed),
      filenameByProject:
        typeof names === 'object' && names !== null
          ? Object.fromEntries(
              Object.entries(names).filter(
                (entry): entry is [string, string] => typeof entry[1] === 'string',
              ),
            )
          : {},
    };
  } catch {
    return { options: { ...DEFAULT_DUB_OPTIONS }, filenameByProject: {} };
  }
}

export function writeDubPrefs(storage: Pick<Storage, 'setItem'>, prefs: DubExportPrefs): void {
  try {
    storage.setItem(DUB_PREFS_KEY, JSON.stringify(prefs));
  } catch (err) {
    console.warn('[dub-export] options not kept:', err);
  }
}

/** The project's custom name when not blank, else "{slug}-doublage" ("doublage" alone). */
export function dubBaseName(projectName: string, custom: string | undefined): string {
  if (custom?.trim()) return custom.trim();
  const slug = slugify(projectName);
  return slug ? `${slug}-doublage` : 'doublage';
}
