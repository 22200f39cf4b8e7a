import {
  normaliseCustomStatuses,
  normaliseStatusOverrides,
  visibleStatusFilter,
  type CustomStatus,
  type StatusOverride,
} from './statuses';
import {
  booleanOr,
  clampNumber,
  filterRecord,
  isFiniteNumber,
  isRecord,
  isText,
  oneOf,
  omitKeys,
  parseJson,
  textOrNull,
  type JsonRecord,
} from './values';

/** The system the program runs on, as the audio output choice depends on it. */
export type Platform = 'windows' | 'macos' | 'linux';

export type Theme = 'dark' | 'light' | 'system';
export type ReducedMotionOverride = 'auto' | 'on' | 'off';
export type LibraryView =
  'all' | 'recent' | 'local' | 'cloud' | 'collab' | 'collab-mine' | 'collab-shared';

export interface RecordingMic {
  deviceId: string;
  label: string;
}

export type OutputBuffer = { kind: 'default' } | { kind: 'fixed'; frames: number };

export interface AudioOutput {
  host: string;
  /** Null: the host's default device. */
  deviceKey: string | null;
  channels: [number, number];
  /** Null: the device's own rate. */
  sampleRate: number | null;
  buffer: OutputBuffer;
}

export interface DiscordRichPresence {
  enabled: boolean;
  detailLevel: 'full' | 'minimal';
  showElapsed: boolean;
  hideProjectName: boolean;
  showIdle: boolean;
}

export interface AnalyticsConsent {
  cguVersion: string | null;
  syncedAt: string | null;
  localGranted: boolean | null;
  decidedAt: string | null;
}

/** The preferences file, keys in file order. */
export interface Preferences {
  /** Action id → the user's key binding. */
  keyboardShortcuts: Record<string, string>;
  undoHistorySize: number;
  editorLaneScale: number;
  editorLaneAutoFit: boolean;
  timelineResolutionAdapt: boolean;
  timelineResolutionFineTune: number;
  userAutoSaveEnabled: boolean;
  userAutoSaveIntervalMs: number;
  defaultSignDurationSec: number;
  reopenLastProjectOnStartup: boolean;
  preRollSec: number;
  postRollSec: number;
  recordingMic: RecordingMic | null;
  dubbingRecordMode: 'continuous' | 'adr';
  dubbingCountdown: boolean;
  dubbingFilmVolume: number;
  defaultVolume: number;
  audioOutput: AudioOutput;
  audioEngine: 'native';
  newProjectsBoldByDefault: boolean;
  playbackSpeedPresets: number[];
  invertWheelZoom: boolean;
  snapToCues: boolean;
  snapToBookmarks: boolean;
  snapToFrames: boolean;
  snapEnabled: boolean;
  snapSourcesInitialised: boolean;
  discordDefaultsMigrated: boolean;
  waveformGain: number;
  editorRoleBadgeMode: 'smart' | 'always';
  /** Percent of the band's width. */
  editorPlayheadPosition: number;
  editorShowTrackNames: boolean;
  editorPlayheadLocked: boolean;
  showActiveTrackTint: boolean;
  dragFramePreview: boolean;
  theme: Theme;
  reducedMotionOverride: ReducedMotionOverride;
  uiScale: number;
  backupRotationCount: number;
  defaultProjectsDir: string | null;
  defaultMediaDir: string | null;
  /** Dialog key → true once the user asked not to see it again. */
  dismissedDialogs: Record<string, boolean>;
  proxyQuality: 'low' | 'medium' | 'high';
  videoSourceByProject: Record<string, 'original' | 'online'>;
  /** Project id → path of a local copy of a cloud project's video. */
  localOriginalByProject: Record<string, string>;
  /** Project id → the cloud source that local copy was made from. */
  localOriginalSourceByProject: Record<string, string>;
  waveformKindByProject: Record<string, 'mix' | 'voice'>;
  statusOverrides: Record<string, StatusOverride>;
  customStatuses: CustomStatus[];
  discordRichPresence: DiscordRichPresence;
  homeSortMode: 'recent' | 'name' | 'status';
  homeSortDir: 'asc' | 'desc';
  homeStatusFilter: string;
  homeWorkspaceFilter: 'all' | 'br' | 'dubbing';
  homePlaceView: LibraryView;
  homeViewMode: 'grid' | 'list';
  homeGroupByPlace: boolean;
  lastSeenWhatsNewVersion: string | null;
  analyticsConsent: AnalyticsConsent;
  onboardingCompletedVersion: number | null;
  onboardingStartedFull: boolean;
}

export type PreferenceKey = keyof Preferences;

const PLATFORM_HOSTS: Record<Platform, readonly string[]> = {
  windows: ['wasapi', 'asio'],
  macos: ['coreAudio'],
  linux: ['alsa'],
};

export const UI_SCALES = [1, 1.1, 1.25, 1.5] as const;
export const LIBRARY_VIEWS: readonly LibraryView[] = [
  'all',
  'recent',
  'local',
  'cloud',
  'collab',
  'collab-mine',
  'collab-shared',
];

const DEFAULT_DISCORD: DiscordRichPresence = {
  enabled: true,
  detailLevel: 'full',
  showElapsed: true,
  hideProjectName: true,
  showIdle: true,
};

/** The defaults of the table; `audioOutput` is filled per platform by `defaultPreferences`. */
const DEFAULTS: Omit<Preferences, 'audioOutput'> & { audioOutput: null } = {
  keyboardShortcuts: {},
  undoHistorySize: 50,
  editorLaneScale: 1,
  editorLaneAutoFit: true,
  timelineResolutionAdapt: true,
  timelineResolutionFineTune: 1,
  userAutoSaveEnabled: false,
  userAutoSaveIntervalMs: 300_000,
  defaultSignDurationSec: 0.5,
  reopenLastProjectOnStartup: false,
  preRollSec: 2,
  postRollSec: 2,
  recordingMic: null,
  dubbingRecordMode: 'continuous',
  dubbingCountdown: true,
  dubbingFilmVolume: 100,
  defaultVolume: 100,
  audioOutput: null,
  audioEngine: 'native',
  newProjectsBoldByDefault: false,
  playbackSpeedPresets: [0.5, 0.75, 1, 1.25, 1.5],
  invertWheelZoom: false,
  snapToCues: true,
  snapToBookmarks: true,
  snapToFrames: true,
  snapEnabled: true,
  snapSourcesInitialised: false,
  discordDefaultsMigrated: false,
  waveformGain: 1,
  editorRoleBadgeMode: 'smart',
  editorPlayheadPosition: 17,
  editorShowTrackNames: true,
  editorPlayheadLocked: false,
  showActiveTrackTint: true,
  dragFramePreview: true,
  theme: 'dark',
  reducedMotionOverride: 'auto',
  uiScale: 1,
  backupRotationCount: 3,
  defaultProjectsDir: null,
  defaultMediaDir: null,
  dismissedDialogs: {},
  proxyQuality: 'high',
  videoSourceByProject: {},
  localOriginalByProject: {},
  localOriginalSourceByProject: {},
  waveformKindByProject: {},
  statusOverrides: {},
  customStatuses: [],
  discordRichPresence: DEFAULT_DISCORD,
  homeSortMode: 'recent',
  homeSortDir: 'desc',
  homeStatusFilter: 'all',
  homeWorkspaceFilter: 'all',
  homePlaceView: 'all',
  homeViewMode: 'grid',
  homeGroupByPlace: true,
  lastSeenWhatsNewVersion: null,
  analyticsConsent: { cguVersion: null, syncedAt: null, localGranted: null, decidedAt: null },
  onboardingCompletedVersion: null,
  onboardingStartedFull: false,
};

export const PREFERENCE_KEYS = Object.keys(DEFAULTS) as PreferenceKey[];

/** Kept by a reset, and by an import from the current state. */
const KEPT_BY_RESET = [
  'analyticsConsent',
  'lastSeenWhatsNewVersion',
  'onboardingCompletedVersion',
  'onboardingStartedFull',
] as const;

/** Machine- and person-bound values, left out of exported files and kept by an import. */
const NOT_EXPORTED = ['audioOutput', 'audioEngine', ...KEPT_BY_RESET] as const;

/** The audio output choice made valid for `platform`; a foreign host drops the whole choice. */
export function normaliseAudioOutput(value: unknown, platform: Platform): AudioOutput {
  const hosts = PLATFORM_HOSTS[platform];
  const stored = isRecord(value) && hosts.includes(value.host as string) ? value : {};
  const { deviceKey, channels, sampleRate, buffer } = stored;
  const isChannel = (channel: unknown) =>
    Number.isInteger(channel) && (channel as number) >= 0 && (channel as number) <= 65_534;
  const validChannels =
    Array.isArray(channels) &&
    channels.length === 2 &&
    channels.every(isChannel) &&
    channels[0] !== channels[1];
  const isPositiveInteger = (n: unknown): n is number => Number.isInteger(n) && (n as number) > 0;
  return {
    host: (stored.host as string | undefined) ?? hosts[0] ?? 'wasapi',
    deviceKey:
      isText(deviceKey) && deviceKey.length >= 1 && deviceKey.length <= 4096 ? deviceKey : null,
    channels: validChannels ? [channels[0], channels[1]] : [0, 1],
    sampleRate: isPositiveInteger(sampleRate) && sampleRate <= 4_294_967_295 ? sampleRate : null,
    buffer:
      isRecord(buffer) && buffer.kind === 'fixed' && isPositiveInteger(buffer.frames)
        ? { kind: 'fixed', frames: buffer.frames }
        : { kind: 'default' },
  };
}

/** The defaults of a first start: the one-time switches are already done. */
export function freshPreferences(platform: Platform): Preferences {
  return {
    ...defaultPreferences(platform),
    snapSourcesInitialised: true,
    discordDefaultsMigrated: true,
  };
}

/** The defaults that a file is laid over. */
export function defaultPreferences(platform: Platform): Preferences {
  return { ...structuredClone(DEFAULTS), audioOutput: normaliseAudioOutput(null, platform) };
}

type Rule<T> = (value: unknown, fallback: T) => T;
type Rules = { [K in PreferenceKey]: Rule<Preferences[K]> };

const boolean: Rule<boolean> = booleanOr;
const trueUnlessFalse: Rule<boolean> = (value) => value !== false;
const trueOnlyWhenTrue: Rule<boolean> = (value) => value === true;
const range =
  (min: number, max: number, round = false): Rule<number> =>
  (value, fallback) => {
    const clamped = clampNumber(value, min, max, fallback);
    return round ? Math.round(clamped) : clamped;
  };
const choice =
  <T extends string>(...choices: T[]): Rule<T> =>
  (value, fallback) =>
    oneOf(value, choices, fallback);
const folder: Rule<string | null> = (value) => (isText(value) && value ? value : null);
const textMap = (value: unknown) =>
  filterRecord(value, (entry): entry is string => isText(entry) && entry.length > 0);
const choiceMap =
  <T extends string>(...choices: T[]) =>
  (value: unknown) =>
    filterRecord(value, (entry): entry is T => choices.includes(entry as T));

/** Finite, above 0, at most 4, to 0.01, no repeats, ascending; an empty result keeps `fallback`. */
const speedPresets: Rule<number[]> = (value, fallback) => {
  if (!Array.isArray(value)) return fallback;
  const speeds = value
    .filter((speed): speed is number => isFiniteNumber(speed) && speed > 0 && speed <= 4)
    .map((speed) => Math.round(speed * 100) / 100);
  const kept = [...new Set(speeds)].sort((a, b) => a - b);
  return kept.length ? kept : fallback;
};

/** The nearest of the interface scales, the first winning a tie; 1 for anything but a number. */
const uiScale: Rule<number> = (value) => {
  if (!isFiniteNumber(value)) return 1;
  return UI_SCALES.reduce((best, scale) =>
    Math.abs(value - scale) < Math.abs(value - best) ? scale : best,
  );
};

const recordingMic: Rule<RecordingMic | null> = (value) =>
  isRecord(value) && isText(value.deviceId) && isText(value.label)
    ? { deviceId: value.deviceId, label: value.label }
    : null;

const discord: Rule<DiscordRichPresence> = (value, fallback) => {
  const raw = isRecord(value) ? value : {};
  return {
    enabled: booleanOr(raw.enabled, fallback.enabled),
    detailLevel: oneOf(raw.detailLevel, ['full', 'minimal'], fallback.detailLevel),
    showElapsed: booleanOr(raw.showElapsed, fallback.showElapsed),
    hideProjectName: booleanOr(raw.hideProjectName, fallback.hideProjectName),
    showIdle: booleanOr(raw.showIdle, fallback.showIdle),
  };
};

const consent: Rule<AnalyticsConsent> = (value) => {
  const raw = isRecord(value) ? value : {};
  return {
    cguVersion: textOrNull(raw.cguVersion),
    syncedAt: textOrNull(raw.syncedAt),
    localGranted: typeof raw.localGranted === 'boolean' ? raw.localGranted : null,
    decidedAt: textOrNull(raw.decidedAt),
  };
};

/** The check of each key: a value of the wrong form gives `fallback` or the key's fixed reading. */
function rulesFor(platform: Platform): Rules {
  return {
    keyboardShortcuts: (value, fallback) =>
      isRecord(value)
        ? filterRecord(value, (binding): binding is string => isText(binding))
        : fallback,
    undoHistorySize: (value, fallback) =>
      isFiniteNumber(value) ? Math.max(1, Math.round(value)) : fallback,
    editorLaneScale: range(0.5, 2),
    editorLaneAutoFit: boolean,
    timelineResolutionAdapt: trueUnlessFalse,
    timelineResolutionFineTune: range(0.7, 1.5),
    userAutoSaveEnabled: boolean,
    userAutoSaveIntervalMs: range(60_000, 1_800_000, true),
    defaultSignDurationSec: range(0.1, 5),
    reopenLastProjectOnStartup: boolean,
    preRollSec: range(0, 5),
    postRollSec: range(0, 5),
    recordingMic,
    dubbingRecordMode: (value) => (value === 'adr' ? 'adr' : 'continuous'),
    dubbingCountdown: boolean,
    dubbingFilmVolume: range(0, 100, true),
    defaultVolume: range(0, 100),
    audioOutput: (value) => normaliseAudioOutput(value, platform),
    audioEngine: () => 'native',
    newProjectsBoldByDefault: boolean,
    playbackSpeedPresets: speedPresets,
    invertWheelZoom: boolean,
    snapToCues: boolean,
    snapToBookmarks: boolean,
    snapToFrames: boolean,
    snapEnabled: trueUnlessNotBoolean,
    snapSourcesInitialised: trueOnlyWhenTrue,
    discordDefaultsMigrated: trueOnlyWhenTrue,
    waveformGain: range(0.25, 4),
    editorRoleBadgeMode: choice('smart', 'always'),
    editorPlayheadPosition: range(0, 100, true),
    editorShowTrackNames: trueUnlessFalse,
    editorPlayheadLocked: trueOnlyWhenTrue,
    showActiveTrackTint: trueUnlessFalse,
    dragFramePreview: boolean,
    theme: choice('dark', 'light', 'system'),
    reducedMotionOverride: choice('auto', 'on', 'off'),
    uiScale,
    backupRotationCount: (value, fallback) =>
      isFiniteNumber(value) ? Math.min(10, Math.max(1, Math.round(value))) : fallback,
    defaultProjectsDir: folder,
    defaultMediaDir: folder,
    dismissedDialogs: (value) =>
      filterRecord(value, (entry): entry is boolean => typeof entry === 'boolean'),
    proxyQuality: choice('low', 'medium', 'high'),
    videoSourceByProject: choiceMap('original', 'online'),
    localOriginalByProject: textMap,
    localOriginalSourceByProject: textMap,
    waveformKindByProject: choiceMap('mix', 'voice'),
    statusOverrides: normaliseStatusOverrides,
    customStatuses: normaliseCustomStatuses,
    discordRichPresence: discord,
    homeSortMode: choice('recent', 'name', 'status'),
    homeSortDir: choice('asc', 'desc'),
    homeStatusFilter: (value) => (isText(value) ? value : 'all'),
    homeWorkspaceFilter: (value) => oneOf(value, ['all', 'br', 'dubbing'], 'all'),
    homePlaceView: (value) => oneOf(value, LIBRARY_VIEWS, 'all'),
    homeViewMode: choice('grid', 'list'),
    homeGroupByPlace: trueUnlessNotBoolean,
    lastSeenWhatsNewVersion: textOrNull,
    analyticsConsent: consent,
    onboardingCompletedVersion: (value) => (isFiniteNumber(value) ? value : null),
    onboardingStartedFull: trueOnlyWhenTrue,
  };
}

function trueUnlessNotBoolean(value: unknown): boolean {
  return typeof value === 'boolean' ? value : true;
}

/**
 * Every key of `raw` checked as the table says, in file order; a value of the wrong form gives
 * the key's value in `fallback`. Unknown keys are dropped.
 */
export function checkPreferences(
  raw: JsonRecord,
  fallback: Preferences,
  platform: Platform,
): Preferences {
  const rules = rulesFor(platform) as Record<PreferenceKey, Rule<unknown>>;
  const checked = Object.fromEntries(
    PREFERENCE_KEYS.map((key) => [key, rules[key](raw[key], fallback[key])]),
  ) as unknown as Preferences;
  const localOriginals = checked.localOriginalByProject;
  return {
    ...checked,
    homeStatusFilter: visibleStatusFilter(checked),
    localOriginalSourceByProject: filterRecord(
      checked.localOriginalSourceByProject,
      (source, project): source is string => project in localOriginals && isText(source),
    ),
  };
}

export type PreferencesProblem = 'missing' | 'malformed' | 'unparsable' | 'unreadable';

export interface PreferencesRead {
  preferences: Preferences;
  /** No file: a first start. */
  fresh: boolean;
  /** A one-time switch was set while reading: the file should be written at once. */
  migrated: boolean;
  problem: PreferencesProblem | null;
  error?: unknown;
}

/** The fresh defaults used in place of a missing or unusable file. */
export function preferencesFallback(
  problem: PreferencesProblem,
  platform: Platform,
  error?: unknown,
): PreferencesRead {
  return {
    preferences: freshPreferences(platform),
    fresh: problem === 'missing',
    migrated: false,
    problem,
    ...(error !== undefined && { error }),
  };
}

/**
 * The preferences from the file's text (null: no file). A file is accepted when it is an object
 * holding `keyboardShortcuts`; it is laid over the defaults, migrated and checked.
 */
export function readPreferences(text: string | null, platform: Platform): PreferencesRead {
  if (text === null) return preferencesFallback('missing', platform);
  const parsed = parseJson(text);
  if (!parsed.ok) return preferencesFallback('unparsable', platform, parsed.error);
  const file = parsed.value;
  if (!isRecord(file) || !('keyboardShortcuts' in file)) {
    return preferencesFallback('malformed', platform);
  }
  const defaults = defaultPreferences(platform);
  const raw: JsonRecord = { ...defaults, ...file };
  const snapMigrated = raw.snapSourcesInitialised !== true;
  const discordMigrated = raw.discordDefaultsMigrated !== true;
  if (snapMigrated) {
    Object.assign(raw, { snapToCues: true, snapToBookmarks: true, snapToFrames: true });
    raw.snapSourcesInitialised = true;
  }
  if (discordMigrated) {
    raw.discordRichPresence = defaults.discordRichPresence;
    raw.discordDefaultsMigrated = true;
  }
  return {
    preferences: checkPreferences(raw, defaults, platform),
    fresh: false,
    migrated: snapMigrated || discordMigrated,
    problem: null,
  };
}

export type FirstRunMode = 'full' | 'none' | 'consent-only';

/** The onboarding a start calls for. */
export function firstRunMode(read: Pick<PreferencesRead, 'fresh' | 'preferences'>): FirstRunMode {
  if (read.fresh) return 'full';
  if (read.preferences.onboardingCompletedVersion !== null) return 'none';
  return read.preferences.onboardingStartedFull ? 'full' : 'consent-only';
}

/**
 * `prefs` with `key` set to `value`, checked as the table says (a wrong form keeps the current
 * value). Switching snapping on while its three sources are off switches the three on.
 */
export function withPreference<K extends PreferenceKey>(
  prefs: Preferences,
  key: K,
  value: Preferences[K],
  platform: Platform,
): Preferences {
  const next = checkPreferences({ ...prefs, [key]: value }, prefs, platform);
  const sourcesOff = !next.snapToCues && !next.snapToBookmarks && !next.snapToFrames;
  if (key === 'snapEnabled' && next.snapEnabled && sourcesOff) {
    return { ...next, snapToCues: true, snapToBookmarks: true, snapToFrames: true };
  }
  return next;
}

/** Fresh defaults, keeping the consent, the last seen release notes and the onboarding state. */
export function resetPreferences(prefs: Preferences, platform: Platform): Preferences {
  const kept = Object.fromEntries(KEPT_BY_RESET.map((key) => [key, prefs[key]]));
  return { ...freshPreferences(platform), ...kept };
}

/** What an exported preferences file holds. */
export function exportedPreferences(
  prefs: Preferences,
): Omit<Preferences, (typeof NOT_EXPORTED)[number]> {
  return omitKeys(prefs, NOT_EXPORTED);
}

/**
 * The preferences an imported file gives: the defaults, then the file, then the current
 * machine-bound and consent values, every key checked. Null when the file is not an object.
 */
export function importedPreferences(
  current: Preferences,
  file: unknown,
  platform: Platform,
): Preferences | null {
  if (!isRecord(file)) return null;
  const kept = Object.fromEntries(NOT_EXPORTED.map((key) => [key, current[key]]));
  const defaults = defaultPreferences(platform);
  const raw = { ...defaults, ...file, ...kept, discordDefaultsMigrated: true };
  return checkPreferences(raw, defaults, platform);
}
