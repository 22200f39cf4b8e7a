import {
  DEFAULT_APPEARANCE,
  normaliseBandMarkerStyle,
  type ExportAppearance,
} from './export-settings';
import { isRecord, isText, omitKeys, parseJson, sameJson, type JsonRecord } from './values';

export const PRESETS_FILE_VERSION = '1.0.0';

/** The look fields a preset keeps, in file order. */
export const PRESET_LOOK_FIELDS = [
  'previewBgColor',
  'previewTimelineBgColor',
  'previewVideoBgColor',
  'previewVideoBgMode',
  'previewOverlayBand',
  'previewShowTicks',
  'previewShowTrackNames',
  'previewShowRoleBadge',
  'previewRoleBadgeMode',
  'previewPlayheadColor',
  'previewPlayheadPosition',
  'previewPlayheadWidth',
  'previewShowLoops',
  'previewShowBookmarks',
  'bandMarkerStyle',
  'previewTimelinePosition',
  'previewTimelineOffset',
  'previewLaneScale',
  'previewZoom',
  'previewVideoFormat',
  'previewWatermark',
] as const satisfies readonly (keyof ExportAppearance)[];

export type PresetLook = Pick<ExportAppearance, (typeof PRESET_LOOK_FIELDS)[number]>;

/** Taken from the current state when a preset lacks them (older presets). */
const OPTIONAL_LOOK_FIELDS = [
  'previewTimelineBgColor',
  'previewShowLoops',
  'previewShowBookmarks',
  'bandMarkerStyle',
] as const;

export interface ExportPreset extends Partial<PresetLook> {
  id: string;
  name: string;
  /** ISO 8601. */
  createdAt: string;
}

export interface PresetsFile {
  version: string;
  defaultPresetId: string | null;
  presets: ExportPreset[];
}

/** The export fields of a project document that presets read and set. */
export interface ProjectExportLook {
  previewTimelineBgColor?: string;
  appliedPresetId?: string;
}

const PLAYHEAD_WORDS: Record<string, number> = { center: 50, end: 83 };

function isPresetEntry(value: unknown): value is JsonRecord & ExportPreset {
  return isRecord(value) && isText(value.id) && isText(value.name) && isText(value.createdAt);
}

/** An older preset in the current form. */
export function upgradePreset(preset: JsonRecord & ExportPreset): ExportPreset {
  const raw: JsonRecord = omitKeys(preset, [
    'previewRoleVisibility',
    'previewShowCharacterNames',
    'previewShowRoleLegend',
  ]);
  const characterNames = preset.previewShowCharacterNames;
  if (characterNames !== undefined && raw.previewShowTrackNames === undefined) {
    raw.previewShowTrackNames = characterNames;
  }
  const playhead = raw.previewPlayheadPosition;
  if (isText(playhead)) raw.previewPlayheadPosition = PLAYHEAD_WORDS[playhead] ?? 17;
  return raw as unknown as ExportPreset;
}

/** The presets of the presets file's text (null: no file); empty when it holds no list. */
export function readPresetsFile(text: string | null): Omit<PresetsFile, 'version'> {
  const parsed = text === null ? null : parseJson(text);
  const file = parsed?.ok && isRecord(parsed.value) ? parsed.value : {};
  if (parsed && !parsed.ok) console.error('[presets] préréglages illisibles :', parsed.error);
  if (!Array.isArray(file.presets)) return { defaultPresetId: null, presets: [] };
  return {
    defaultPresetId: isText(file.defaultPresetId) ? file.defaultPresetId : null,
    presets: file.presets.filter(isPresetEntry).map(upgradePreset),
  };
}

export function presetsFile(presets: ExportPreset[], defaultPresetId: string | null): PresetsFile {
  return { version: PRESETS_FILE_VERSION, defaultPresetId, presets };
}

/** The file of one preset exported alone. */
export function singlePresetFile(preset: ExportPreset): { version: string; preset: ExportPreset } {
  return { version: PRESETS_FILE_VERSION, preset };
}

/** The presets an imported file holds: a presets file, a single-preset file or a bare preset. */
export function importablePresets(file: unknown): ExportPreset[] {
  if (!isRecord(file)) return [];
  const entries = Array.isArray(file.presets)
    ? file.presets
    : isRecord(file.preset)
      ? [file.preset]
      : [file];
  return entries.filter(isPresetEntry).map(upgradePreset);
}

/** The name followed by " (importé)", then " (importé 2)", " (importé 3)"… until free. */
function freeImportName(name: string, taken: (name: string) => boolean): string {
  let candidate = `${name} (importé)`;
  for (let counter = 2; taken(candidate); counter++) candidate = `${name} (importé ${counter})`;
  return candidate;
}

/**
 * `current` with `imported` merged in: a preset with a known id replaces it in place; a new one
 * whose name is taken is renamed and gets a new id.
 */
export function mergeImportedPresets(
  current: readonly ExportPreset[],
  imported: readonly ExportPreset[],
  newId: () => string,
): ExportPreset[] {
  return imported.reduce<ExportPreset[]>(
    (presets, preset) => {
      const index = presets.findIndex((existing) => existing.id === preset.id);
      if (index >= 0) return presets.map((existing, at) => (at === index ? preset : existing));
      const taken = (name: string) => presets.some((existing) => existing.name === name);
      if (!taken(preset.name)) return [...presets, preset];
      return [...presets, { ...preset, id: newId(), name: freeImportName(preset.name, taken) }];
    },
    [...current],
  );
}

/** The file name of a preset exported alone. */
export function presetFileName(name: string): string {
  const base = name
    .trim()
    .replace(/[\\/:*?"<>|]/g, '-')
    .replace(/\s+/g, '-')
    .toLowerCase();
  return `${base || 'preset'}.json`;
}

function pickLook(source: Partial<PresetLook>): Partial<PresetLook> {
  const look: JsonRecord = {};
  for (const field of PRESET_LOOK_FIELDS) {
    if (source[field] !== undefined) look[field] = source[field];
  }
  return look as Partial<PresetLook>;
}

/** The look being edited: the export appearance with the project's band colour. */
export function currentLook(appearance: ExportAppearance, project: ProjectExportLook): PresetLook {
  return {
    ...(pickLook(appearance) as PresetLook),
    previewTimelineBgColor:
      project.previewTimelineBgColor ?? DEFAULT_APPEARANCE.previewTimelineBgColor,
    previewShowLoops: appearance.previewShowLoops ?? false,
    previewShowBookmarks: appearance.previewShowBookmarks ?? false,
    bandMarkerStyle: normaliseBandMarkerStyle(appearance.bandMarkerStyle),
  };
}

export function newPreset(
  name: string,
  look: PresetLook,
  id: string,
  createdAt: string,
): ExportPreset {
  return { id, name: name.trim(), createdAt, ...pickLook(look) };
}

/** The preset with its look replaced by `look`. */
export function withLook(preset: ExportPreset, look: PresetLook): ExportPreset {
  return { ...omitKeys(preset, PRESET_LOOK_FIELDS), ...pickLook(look) };
}

/**
 * True when the current look differs from the preset's; a preset without a band colour, loop or
 * bookmark flags or marker style takes them from the current look.
 */
export function isPresetModified(preset: ExportPreset, look: PresetLook): boolean {
  const presetLook: JsonRecord = pickLook(preset);
  for (const field of OPTIONAL_LOOK_FIELDS) presetLook[field] ??= look[field];
  presetLook.bandMarkerStyle = normaliseBandMarkerStyle(presetLook.bandMarkerStyle);
  return !sameJson(presetLook, look);
}

/**
 * The appearance and project fields after applying a preset: its look goes to the appearance
 * (loop, bookmark and marker fields only when it has them), its band colour to the project.
 */
export function appliedPreset(
  preset: ExportPreset,
  appearance: ExportAppearance,
  project: ProjectExportLook,
): { appearance: ExportAppearance; project: ProjectExportLook } {
  const look = omitKeys(pickLook(preset), ['previewTimelineBgColor']);
  const next: ExportAppearance = { ...appearance, ...look };
  if (preset.previewWatermark === undefined) delete next.previewWatermark;
  return {
    appearance: next,
    project: {
      ...project,
      ...(preset.previewTimelineBgColor !== undefined && {
        previewTimelineBgColor: preset.previewTimelineBgColor,
      }),
      appliedPresetId: preset.id,
    },
  };
}
