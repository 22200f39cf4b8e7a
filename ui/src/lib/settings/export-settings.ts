import type { TimeRange } from './export-range';
import {
  booleanOr,
  filterRecord,
  isFiniteNumber,
  isRecord,
  isText,
  oneOf,
  parseJson,
  type JsonRecord,
} from './values';

export type MarkerMode = 'velmiran' | 'pro';

/** How loop or shot markers are drawn. */
export interface MarkerElementStyle {
  /** "auto" or "#" and six hexadecimal digits. */
  color: string;
  width: number;
  opacity: number;
  line: 'single' | 'double';
  showNumber: boolean;
  showTimecode: boolean;
}

export interface BandMarkerStyle {
  mode: MarkerMode;
  placement: 'inline' | 'header';
  loops: MarkerElementStyle;
  shots: MarkerElementStyle;
}

export interface Watermark {
  enabled: boolean;
  /** PNG data address. */
  imageData: string;
  xPct: number;
  yPct: number;
  widthPct: number;
  opacity: number;
}

/** The look of the band in exported videos and previews. */
export interface ExportAppearance {
  previewBgColor: string;
  previewTimelineBgColor: string;
  previewVideoBgColor: string;
  previewVideoBgMode: string;
  previewOverlayBand: boolean;
  previewShowTicks: boolean;
  previewShowTrackNames: boolean;
  previewShowRoleBadge: boolean;
  previewRoleBadgeMode: string;
  previewPlayheadColor: string;
  /** Percent of the band's width. */
  previewPlayheadPosition: number;
  previewPlayheadWidth: number;
  previewShowLoops: boolean;
  previewShowBookmarks: boolean;
  previewTimelinePosition: 'top' | 'bottom';
  previewTimelineOffset: number;
  previewLaneScale: number;
  previewZoom: number;
  previewVideoFormat: string;
  bandMarkerStyle?: BandMarkerStyle;
  previewWatermark?: Watermark;
}

export type ExportCategory = 'video' | 'image' | 'audio' | 'detx' | 'srt' | 'rtf' | 'roles';
export type ExportMode = 'whole' | 'loops' | 'range';

/** Last export options; other export screens keep their own options here too. */
export interface ExportOptions {
  exportMode: ExportMode;
  selectedLoopIds: string[];
  loopPreRollSec: number;
  loopPostRollSec: number;
  selectedTrackIds: string[];
  videoQuality: string;
  videoFps: number;
  videoEncoder: string;
  videoVolume: number;
  pngScale: number;
  pngTransparent: boolean;
  srtRolePrefix: boolean;
  audioFormat: string;
  subtitleFormat: string;
  croisilleFormat: string;
  [option: string]: unknown;
}

export interface LastUsed {
  type: string;
  category: ExportCategory;
  format: string;
  quality: string;
  options: ExportOptions;
}

/** settings/export-settings.json, keys in file order. */
export interface ExportSettings {
  appearance: ExportAppearance;
  lastUsed: LastUsed;
  lastOutputFolder: string | null;
  _bootstrappedFromProject: boolean;
  _appearanceVersion: number;
  /** Project id → its export range. */
  rangesByProject: Record<string, TimeRange>;
}

export const APPEARANCE_VERSION = 5;

export const DEFAULT_APPEARANCE: Readonly<ExportAppearance> = {
  previewBgColor: '#0d0e14',
  previewTimelineBgColor: '#0d0e14',
  previewVideoBgColor: '#000000',
  previewVideoBgMode: 'blur',
  previewOverlayBand: false,
  previewShowTicks: false,
  previewShowTrackNames: false,
  previewShowRoleBadge: true,
  previewRoleBadgeMode: 'smart',
  previewPlayheadColor: '#8b5cf6',
  previewPlayheadPosition: 25,
  previewPlayheadWidth: 4,
  previewShowLoops: false,
  previewShowBookmarks: false,
  previewTimelinePosition: 'bottom',
  previewTimelineOffset: 0,
  previewLaneScale: 2,
  previewZoom: 2,
  previewVideoFormat: '16:9',
};

const DEFAULT_OPTIONS: Readonly<ExportOptions> = {
  exportMode: 'whole',
  selectedLoopIds: [],
  loopPreRollSec: 2,
  loopPostRollSec: 2,
  selectedTrackIds: [],
  videoQuality: 'high',
  videoFps: 60,
  videoEncoder: 'auto',
  videoVolume: 1,
  pngScale: 3,
  pngTransparent: false,
  srtRolePrefix: true,
  audioFormat: 'wav',
  subtitleFormat: 'srt',
  croisilleFormat: 'rtf',
};

const DEFAULT_LAST_USED: Readonly<Omit<LastUsed, 'options'>> = {
  type: 'video',
  category: 'video',
  format: '16:9',
  quality: 'high',
};

// "roles", the export screen's cast documents, is kept like the others: the screen reopens on it.
const CATEGORIES: readonly ExportCategory[] = [
  'video',
  'image',
  'audio',
  'detx',
  'srt',
  'rtf',
  'roles',
];
const MODES: readonly ExportMode[] = ['whole', 'loops', 'range'];

const MARKER_DEFAULTS: Record<MarkerMode, Record<'loops' | 'shots', MarkerElementStyle>> = {
  velmiran: {
    loops: marker('#a78bfa', 0.6, true, false),
    shots: marker('#a1a1aa', 0.6, false, false),
  },
  pro: {
    loops: marker('auto', 0.7, true, true),
    shots: marker('auto', 0.5, false, false),
  },
};

function marker(
  color: string,
  opacity: number,
  showNumber: boolean,
  showTimecode: boolean,
): MarkerElementStyle {
  return { color, width: 2, opacity, line: 'single', showNumber, showTimecode };
}

export function defaultExportSettings(): ExportSettings {
  return {
    appearance: { ...DEFAULT_APPEARANCE },
    lastUsed: { ...DEFAULT_LAST_USED, options: structuredClone(DEFAULT_OPTIONS) },
    lastOutputFolder: null,
    _bootstrappedFromProject: false,
    _appearanceVersion: APPEARANCE_VERSION,
    rangesByProject: {},
  };
}

const inRange = (value: unknown, min: number, max: number): value is number =>
  isFiniteNumber(value) && value >= min && value <= max;

function markerElement(value: unknown, mode: MarkerMode, fallback: MarkerElementStyle) {
  const raw = isRecord(value) ? value : {};
  const color = raw.color === 'auto' || /^#[0-9a-fA-F]{6}$/.test(String(raw.color));
  return {
    color: color ? (raw.color as string) : fallback.color,
    width: inRange(raw.width, 1, 6) ? raw.width : fallback.width,
    opacity: inRange(raw.opacity, 0.1, 1) ? raw.opacity : fallback.opacity,
    line: mode === 'pro' ? 'single' : oneOf(raw.line, ['single', 'double'], fallback.line),
    showNumber: booleanOr(raw.showNumber, fallback.showNumber),
    showTimecode: booleanOr(raw.showTimecode, fallback.showTimecode),
  } satisfies MarkerElementStyle;
}

/** The marker style with every invalid or missing value taken from its mode's defaults. */
export function normaliseBandMarkerStyle(value: unknown): BandMarkerStyle {
  const raw = isRecord(value) ? value : {};
  const mode: MarkerMode = raw.mode === 'pro' || raw.mode === 'classic' ? 'pro' : 'velmiran';
  const defaults = MARKER_DEFAULTS[mode];
  return {
    mode,
    placement: raw.placement === 'header' ? 'header' : 'inline',
    loops: markerElement(raw.loops, mode, defaults.loops),
    shots: markerElement(raw.shots, mode, defaults.shots),
  };
}

/** Only finite pairs with the end after the start are kept. */
export function normalizeRangesByProject(value: unknown): Record<string, TimeRange> {
  const valid = filterRecord(
    value,
    (range): range is TimeRange =>
      isRecord(range) &&
      isFiniteNumber(range.startSec) &&
      isFiniteNumber(range.endSec) &&
      range.endSec > range.startSec,
  );
  return Object.fromEntries(
    Object.entries(valid).map(([id, range]) => [
      id,
      { startSec: range.startSec, endSec: range.endSec },
    ]),
  );
}

/** Options without the obsolete ones, and the old video format they may have carried. */
function withoutObsoleteOptions(value: unknown): { options: JsonRecord; videoFormat: unknown } {
  const options: JsonRecord = isRecord(value) ? { ...value } : {};
  const videoFormat = options.videoFormat;
  if (Array.isArray(options.selectedRoleIds) && !Array.isArray(options.selectedTrackIds)) {
    options.selectedTrackIds = [];
  }
  for (const obsolete of [
    'exportByLoops',
    'exportByCharacter',
    'limitToInOut',
    'videoFormat',
    'selectedRoleIds',
  ]) {
    delete options[obsolete];
  }
  return { options, videoFormat };
}

/** Known modes and categories, and lists where lists belong. */
function checkedLastUsed(raw: JsonRecord, options: JsonRecord): LastUsed {
  const merged = { ...DEFAULT_OPTIONS, ...options } as ExportOptions;
  const textList = (list: unknown) => (Array.isArray(list) ? list.filter(isText) : []);
  const selectedLoopIds = textList(merged.selectedLoopIds);
  const mode = merged.exportMode as unknown;
  const exportMode: ExportMode = MODES.includes(mode as ExportMode)
    ? (mode as ExportMode)
    : mode === 'inout'
      ? 'range'
      : selectedLoopIds.length
        ? 'loops'
        : 'whole';
  const lastUsed = { ...DEFAULT_LAST_USED, ...raw } as LastUsed;
  const category = CATEGORIES.includes(lastUsed.category)
    ? lastUsed.category
    : lastUsed.type === 'zezera'
      ? 'image'
      : 'video';
  return {
    ...lastUsed,
    category,
    options: {
      ...merged,
      exportMode,
      selectedLoopIds,
      selectedTrackIds: textList(merged.selectedTrackIds),
    },
  };
}

const REMOVED_BY_VERSION_5: readonly (keyof ExportAppearance)[] = [
  'previewVideoBgMode',
  'previewOverlayBand',
  'previewShowTicks',
  'previewShowTrackNames',
  'previewShowRoleBadge',
  'previewPlayheadPosition',
  'previewPlayheadWidth',
];

/** The stored appearance brought to the current version; removed fields return to defaults. */
function upgradedAppearance(value: unknown, version: number, oldVideoFormat: unknown): JsonRecord {
  const appearance: JsonRecord = isRecord(value) ? { ...value } : {};
  if ('previewShowCharacterNames' in appearance && !('previewShowTrackNames' in appearance)) {
    appearance.previewShowTrackNames = appearance.previewShowCharacterNames;
  }
  delete appearance.previewShowCharacterNames;
  if (isText(appearance.previewPlayheadPosition)) {
    appearance.previewPlayheadPosition = appearance.previewPlayheadPosition === 'center' ? 50 : 17;
  }
  if (version < 2) delete appearance.previewLaneScale;
  if (version < 3) delete appearance.previewZoom;
  if (version < 4 && !('previewVideoFormat' in appearance) && oldVideoFormat !== undefined) {
    appearance.previewVideoFormat = oldVideoFormat;
  }
  if (version < 5) for (const field of REMOVED_BY_VERSION_5) delete appearance[field];
  return appearance;
}

function withMarkerStyle(appearance: JsonRecord): ExportAppearance {
  const merged = { ...DEFAULT_APPEARANCE, ...appearance } as ExportAppearance;
  if ('bandMarkerStyle' in appearance) {
    merged.bandMarkerStyle = normaliseBandMarkerStyle(appearance.bandMarkerStyle);
  }
  return merged;
}

export type ExportSettingsProblem = 'malformed' | 'unparsable';

export interface ExportSettingsRead {
  settings: ExportSettings;
  problem: ExportSettingsProblem | null;
  error?: unknown;
}

/** The export settings from the file's text (null: no file), migrated to the current form. */
export function readExportSettings(text: string | null): ExportSettingsRead {
  if (text === null) return { settings: defaultExportSettings(), problem: null };
  const parsed = parseJson(text);
  if (!parsed.ok) {
    return { settings: defaultExportSettings(), problem: 'unparsable', error: parsed.error };
  }
  if (!isRecord(parsed.value)) return { settings: defaultExportSettings(), problem: 'malformed' };
  const file = parsed.value;
  const lastUsed = isRecord(file.lastUsed) ? file.lastUsed : {};
  const { options, videoFormat } = withoutObsoleteOptions(lastUsed.options);
  const version = isFiniteNumber(file._appearanceVersion) ? file._appearanceVersion : 0;
  return {
    settings: {
      appearance: withMarkerStyle(upgradedAppearance(file.appearance, version, videoFormat)),
      lastUsed: checkedLastUsed(lastUsed, options),
      lastOutputFolder: isText(file.lastOutputFolder) ? file.lastOutputFolder : null,
      _bootstrappedFromProject: file._bootstrappedFromProject === true,
      _appearanceVersion: APPEARANCE_VERSION,
      rangesByProject: normalizeRangesByProject(file.rangesByProject),
    },
    problem: null,
  };
}

const LEGACY_PLAYHEAD: Record<string, number> = { start: 17, center: 50 };

/** The look fields of an old project export block that have the right type. */
function legacyAppearance(block: JsonRecord): JsonRecord {
  const look: JsonRecord = {};
  for (const [field, fallback] of Object.entries(DEFAULT_APPEARANCE)) {
    const value = block[field];
    if (typeof value === typeof fallback && (typeof value !== 'number' || isFiniteNumber(value))) {
      look[field] = value;
    }
  }
  if (typeof block.previewShowCharacterNames === 'boolean' && !('previewShowTrackNames' in look)) {
    look.previewShowTrackNames = block.previewShowCharacterNames;
  }
  const playhead = block.previewPlayheadPosition;
  if (isText(playhead) && playhead in LEGACY_PLAYHEAD) {
    look.previewPlayheadPosition = LEGACY_PLAYHEAD[playhead];
  }
  if (look.previewTimelinePosition !== 'top' && look.previewTimelinePosition !== 'bottom') {
    delete look.previewTimelinePosition;
  }
  return look;
}

/**
 * The settings after the one-time import of an older project's export block, or null when an
 * import was already done. The stored ranges stay.
 */
export function bootstrappedExportSettings(
  current: ExportSettings,
  oldBlock: unknown,
): ExportSettings | null {
  if (current._bootstrappedFromProject) return null;
  const block = isRecord(oldBlock) ? oldBlock : {};
  const oldLastUsed = isRecord(block.lastUsed) ? block.lastUsed : {};
  const { options, videoFormat } = withoutObsoleteOptions(oldLastUsed.options);
  if (options.outputFormat === 'pdf') options.outputFormat = 'rtf';
  const look = legacyAppearance(block);
  if (!('previewVideoFormat' in look) && isText(videoFormat)) look.previewVideoFormat = videoFormat;
  return {
    appearance: { ...DEFAULT_APPEARANCE, ...look } as ExportAppearance,
    lastUsed: checkedLastUsed(oldLastUsed, options),
    lastOutputFolder: isText(block.outputFolder) ? block.outputFolder : null,
    _bootstrappedFromProject: true,
    _appearanceVersion: APPEARANCE_VERSION,
    rangesByProject: current.rangesByProject,
  };
}

/** The scope options of one project's export back to their start: whole band, nothing chosen. */
export function withResetScope(settings: ExportSettings): ExportSettings {
  const options = {
    ...settings.lastUsed.options,
    exportMode: 'whole' as const,
    selectedLoopIds: [],
    selectedTrackIds: [],
  };
  return { ...settings, lastUsed: { ...settings.lastUsed, options } };
}
