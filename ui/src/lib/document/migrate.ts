import { validateAdaptation } from './adaptation';
import {
  defaultSidePanel,
  defaultTrack,
  DEFAULT_ROLE_FONT,
  DEFAULT_SHOT_THRESHOLD,
  DEFAULT_TRACK_HEIGHT,
  NEW_PROJECT_DURATION,
  PIXELS_PER_SECOND_AT_ZOOM_1,
  trackName,
  UNPROBED_FPS,
} from './defaults';
import { AdaptationError, ProjectLoadError } from './errors';
import { checkProjectStructure, LOAD_MESSAGES, type LoadContext } from './structure';
import { childRecord, clamp, isFiniteNumber, isRecord } from './records';
import type { ZezeraProject } from './types';
import { checkProjectVersion, effectiveVersion } from './version';

type Json = Record<string, unknown>;

/** Phrases and bookmarks handled between two yields to the page. */
export const MIGRATION_YIELD_EVERY = 200;
/** Tracks a document keeps at most after a load. */
export const MAX_TRACKS = 8;
/** How far, in seconds, a segment span may leave its phrase before it is brought back. */
const SPAN_TOLERANCE = 1e-9;
const TIMELINE_ZOOM = { min: 0.5, max: 5 };
const FRAMING_ZOOM = { min: 0.5, max: 3 };
const FRAMING_OFFSET = { min: -100, max: 100 };
const DEFAULT_VOLUME = 100;
const VOLUME = { min: 0, max: 100 };
/** Latest time a document may hold: the last of the band's two-digit-hour timecodes. */
export const MAX_DOCUMENT_SECONDS = 100 * 3600;
/** Deepest nesting a document may have; no document comes near it, and copying a deeper one would exhaust the stack. */
export const MAX_DOCUMENT_DEPTH = 256;

/** Font category names of older documents and the stacks they stand for. */
const FONT_STACKS: Readonly<Record<string, string>> = {
  'Sans-serif': DEFAULT_ROLE_FONT,
  Serif: "Georgia, 'Times New Roman', serif",
  Monospace: "'Courier New', Courier, monospace",
  Condensed: "'Arial Narrow', Arial, sans-serif",
  Rounded: 'Verdana, Geneva, sans-serif',
};
const RETIRED_SHORTCUTS = [
  'nextRole',
  'prevRole',
  ...Array.from({ length: 9 }, (_, index) => `assignRole${index + 1}`),
];
const LEGACY_EXPORT_KEYS = ['previewBgColor', 'presets', 'lastUsed', 'outputFolder'];

/** What a load hands to the native waveform cache from an old document's `waveformCache`. */
export interface WaveformCacheHandoff {
  projectId: string;
  payload: { sourcePath: unknown; tileDuration: unknown; peaksPerSec: unknown; tiles: unknown };
}

/**
 * Work a load hands off in the background. Each runs after the migration has returned, on
 * its own copy; a failure (thrown or rejected) is only reported through `warn`.
 */
export interface MigrationHooks {
  /** The whole legacy export block, for the export settings' one-time import. */
  importLegacyExport?: (block: Json) => unknown;
  saveWaveformCache?: (handoff: WaveformCacheHandoff) => unknown;
  /** Log lines of the migration (warnings). */
  warn?: (message: string) => void;
}

export interface MigrateOptions {
  hooks?: MigrationHooks;
  /** Which structure message a refused document gets; "file" by default. */
  context?: LoadContext;
  /** The preference `defaultVolume`, for documents without a volume. */
  defaultVolume?: number;
  /**
   * The id of a document written without `metadata.id` (a project file from elsewhere): the one
   * its projects index row gives it, so the file itself need not change.
   */
  idIfMissing?: string;
  now?: () => Date;
}

export interface AsyncMigrateOptions extends MigrateOptions {
  /** Aborting rejects the migration at its next yield with the signal's reason. */
  signal?: AbortSignal;
  /** Lets the page run between batches; a zero-delay timer by default. */
  yieldToPage?: () => Promise<void>;
}

/** Runs background work after the current task; failures go to `warn`. */
function handOff(task: () => unknown, warn: (message: string) => void, what: string): void {
  void Promise.resolve()
    .then(task)
    .catch((error: unknown) => warn(`${what}: ${String(error)}`));
}

const hasTimes = (segment: unknown) =>
  isRecord(segment) && isFiniteNumber(segment.startTime) && isFiniteNumber(segment.endTime);

/** A stored time as the refusal names it: "infini", "« x »", "aucun"… */
function shownTime(time: unknown): string {
  if (typeof time === 'number' && !Number.isFinite(time)) return time > 0 ? 'infini' : '-infini';
  if (typeof time === 'string') return `« ${time} »`;
  return time == null ? 'aucun' : String(time);
}

/**
 * Brings the times `keys` of a phrase, loop or bookmark to [0, MAX_DOCUMENT_SECONDS], a negative
 * one to 0 and an end before its start to the start; a time that is not a number, or is not
 * finite or too late to be placed, refuses the document, which stays as it is on disk.
 */
function checkTimes(record: Json, keys: readonly string[], what: string): void {
  const times = keys.map((key) => record[key]);
  if (!times.every((time) => isFiniteNumber(time) && time <= MAX_DOCUMENT_SECONDS)) {
    const shown = times.map(shownTime);
    throw new ProjectLoadError(
      'invalid-times',
      `Le fichier de projet contient ${what} aux temps illisibles (${shown.join(', ')}) : ` +
        'corrigez-le ou ouvrez une sauvegarde.',
    );
  }
  let earliest = 0;
  for (const key of keys) {
    const time = Math.max(record[key] as number, earliest);
    if (time !== record[key]) record[key] = time;
    earliest = time;
  }
}

function segmentFromPhrase(phrase: Json): Json {
  const formatting = isRecord(phrase.formatting) ? phrase.formatting : {};
  return {
    text: phrase.text,
    startTime: phrase.startTime,
    endTime: phrase.endTime,
    bold: formatting.isBold === true,
    italic: formatting.isItalic === true,
    underline: formatting.hasUnderline === true,
  };
}

/** Brings segment times back into [start, end]: linearly from the span, or by clamping. */
function fitSegments(segments: Json[], start: number, end: number): Json[] {
  // A loop, not a spread: a spread of a long list overflows the stack.
  let spanStart = Infinity;
  let spanEnd = -Infinity;
  for (const segment of segments) {
    spanStart = Math.min(spanStart, segment.startTime as number);
    spanEnd = Math.max(spanEnd, segment.endTime as number);
  }
  const outside = spanStart < start - SPAN_TOLERANCE || spanEnd > end + SPAN_TOLERANCE;
  if (!outside) return segments;
  const scale = (end - start) / (spanEnd - spanStart);
  const remap = spanEnd > spanStart && end > start;
  const fit = (time: number) =>
    remap ? start + (time - spanStart) * scale : clamp(time, start, end);
  return segments.map((segment) => ({
    ...segment,
    startTime: fit(segment.startTime as number),
    endTime: fit(segment.endTime as number),
  }));
}

function normalisePhrase(phrase: Json): void {
  checkTimes(phrase, ['startTime', 'endTime'], 'une réplique');
  const segments = Array.isArray(phrase.segments) ? phrase.segments : [];
  const first = segments[0];
  if (segments.length === 0) {
    phrase.segments = [segmentFromPhrase(phrase)];
  } else if (!segments.every(hasTimes)) {
    phrase.segments = [
      {
        ...(isRecord(first) ? first : {}),
        text: segments.map((segment) => (isRecord(segment) ? segment.text : undefined)).join(''),
        startTime: phrase.startTime,
        endTime: phrase.endTime,
      },
    ];
  } else {
    phrase.segments = fitSegments(segments, phrase.startTime as number, phrase.endTime as number);
  }
  delete phrase.sign;
}

/** Every phrase of the source and of each adaptation version. */
function allPhraseLists(draft: Json): Json[][] {
  const versions =
    isRecord(draft.adaptation) && Array.isArray(draft.adaptation.versions)
      ? draft.adaptation.versions
      : [];
  const versionPhrases = versions
    .filter(isRecord)
    .map((version) => version.phrases)
    .filter(Array.isArray);
  return [draft.phrases as unknown[], ...versionPhrases].map((list) => list.filter(isRecord));
}

/** Calls `visit` on each item, yielding after every batch. */
function* inBatches<T>(items: readonly T[], visit: (item: T) => void): Generator<void> {
  for (let at = 0; at < items.length; at++) {
    visit(items[at]);
    if ((at + 1) % MIGRATION_YIELD_EVERY === 0) yield;
  }
}

function validateLoadedAdaptation(draft: Json): void {
  try {
    validateAdaptation(draft);
  } catch (error) {
    if (!(error instanceof AdaptationError)) throw error;
    throw new ProjectLoadError('invalid-adaptation', error.message, { cause: error });
  }
}

/** Keeps the first object of each id; the list itself when nothing repeats. */
function withoutRepeatedIds(list: unknown[]): unknown[] {
  const seen = new Set<unknown>();
  const kept = list.filter((item) => {
    const id = isRecord(item) ? item.id : undefined;
    if (id == null) return true;
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });
  return kept.length === list.length ? list : kept;
}

function normaliseRoles(draft: Json): void {
  draft.roles = withoutRepeatedIds(draft.roles as unknown[]);
  if (Array.isArray(draft.roleCategories)) {
    draft.roleCategories = withoutRepeatedIds(draft.roleCategories);
  }
  for (const role of draft.roles as Json[]) {
    if (typeof role.font === 'string' && Object.hasOwn(FONT_STACKS, role.font)) {
      role.font = FONT_STACKS[role.font];
    }
    if (role.isVisible !== true) role.isVisible = true;
  }
}

function normaliseAudio(draft: Json): void {
  if (!isRecord(draft.audio)) draft.audio = { sources: [], stems: [], jobs: [] };
  const audio = draft.audio as Json;
  if (!isRecord(audio.activeMix)) {
    const info = (draft.video as Json).videoInfo;
    const tracks = isRecord(info) && Array.isArray(info.audioTracks) ? info.audioTracks : [];
    const probed = tracks.filter(isRecord);
    const chosen = probed.find((track) => track.default === true) ?? probed[0];
    audio.activeMix = {
      entries: chosen
        ? [{ source: { kind: 'embedded', audioIndex: chosen.audioIndex }, gain: 1 }]
        : [],
    };
  }
  if (typeof audio.masterGain !== 'number') audio.masterGain = 1;
  if (typeof audio.masterMuted !== 'boolean') audio.masterMuted = false;
}

function rebuildTrack(track: unknown, index: number, roles: Json[]): Json {
  const old = isRecord(track) ? track : {};
  const roleKept = old.roleId != null && roles.some((role) => role.id === old.roleId);
  const nameIsCustom = old.nameIsCustom === true;
  const ownName = typeof old.name === 'string' ? old.name : '';
  const namedAfterLostRole =
    !roleKept && !nameIsCustom && roles.some((role) => role.name === old.name);
  return {
    id: index,
    name: namedAfterLostRole || ownName === '' ? trackName(index) : ownName,
    isVisible: true,
    isLocked: false,
    height: isFiniteNumber(old.height) && old.height > 0 ? old.height : DEFAULT_TRACK_HEIGHT,
    ...(typeof old.color === 'string' ? { color: old.color } : {}),
    ...(roleKept ? { roleId: old.roleId } : {}),
    ...(nameIsCustom ? { nameIsCustom: true } : {}),
    ...(old.colorIsCustom === true ? { colorIsCustom: true } : {}),
  };
}

function rebuildTracks(timeline: Json, roles: Json[], warn: (message: string) => void): Json[] {
  const stored = Array.isArray(timeline.tracks) ? timeline.tracks : [];
  if (stored.length > MAX_TRACKS) {
    warn(`Project has ${stored.length} tracks; only the first ${MAX_TRACKS} are kept`);
  }
  const tracks = stored
    .slice(0, MAX_TRACKS)
    .map((track, index) => rebuildTrack(track, index, roles));
  if (tracks.length === 0) tracks.push(defaultTrack(0) as unknown as Json);
  return tracks;
}

function moveStrayPhrases(
  phrases: Json[],
  lastTrack: number,
  warn: (message: string) => void,
): void {
  let moved = 0;
  for (const phrase of phrases) {
    const trackId = phrase.trackId;
    if (Number.isInteger(trackId) && (trackId as number) >= 0 && (trackId as number) <= lastTrack)
      continue;
    phrase.trackId = lastTrack;
    moved++;
  }
  if (moved > 0) warn(`${moved} phrases without a valid track moved to track ${lastTrack}`);
}

function normaliseUi(ui: Json): void {
  const filters = isRecord(ui.search) ? ui.search.filters : undefined;
  if (isRecord(filters)) delete filters.signs;
  const panels = childRecord(ui, 'panels');
  if (!isRecord(panels.sidePanel)) panels.sidePanel = defaultSidePanel();
  const sidePanel = panels.sidePanel as Json;
  if (!isRecord(sidePanel.reperes)) sidePanel.reperes = defaultSidePanel().reperes;
  const timelinePanel = childRecord(panels, 'timeline');
  if (timelinePanel.showBookmarks === undefined) timelinePanel.showBookmarks = true;
  const preferences = ui.preferences;
  if (!isRecord(preferences)) return;
  const shortcuts = preferences.keyboardShortcuts;
  if (isRecord(shortcuts)) for (const key of RETIRED_SHORTCUTS) delete shortcuts[key];
  delete preferences.autoSave;
  delete preferences.autoSaveInterval;
}

/** The project's own export fields of a legacy export block, each of the right type. */
function projectExportFields(block: Json): Json {
  const kept: Json = {};
  if (typeof block.outputFilename === 'string') kept.outputFilename = block.outputFilename;
  if (typeof block.appliedPresetId === 'string') kept.appliedPresetId = block.appliedPresetId;
  const indices = block.selectedAudioTrackIndices;
  if (Array.isArray(indices) && indices.every((index) => typeof index === 'number')) {
    kept.selectedAudioTrackIndices = indices;
  }
  if (typeof block.previewTimelineBgColor === 'string') {
    kept.previewTimelineBgColor = block.previewTimelineBgColor;
  }
  return kept;
}

function moveLegacyBlocks(
  draft: Json,
  hooks: MigrationHooks,
  warn: (message: string) => void,
): void {
  const block = draft.export as Json;
  if (LEGACY_EXPORT_KEYS.some((key) => Object.hasOwn(block, key))) {
    const importLegacyExport = hooks.importLegacyExport;
    if (importLegacyExport)
      handOff(() => importLegacyExport(block), warn, 'Legacy export import failed');
    draft.export = projectExportFields(block);
  }
  if (!Object.hasOwn(draft, 'waveformCache')) return;
  const waveform = draft.waveformCache;
  const projectId = (draft.metadata as Json).id;
  const saveWaveformCache = hooks.saveWaveformCache;
  if (isRecord(waveform) && typeof projectId === 'string' && saveWaveformCache) {
    const { sourcePath, tileDuration, peaksPerSec, tiles } = waveform;
    const handoff = { projectId, payload: { sourcePath, tileDuration, peaksPerSec, tiles } };
    handOff(() => saveWaveformCache(handoff), warn, 'save_waveform_cache failed');
  }
  delete draft.waveformCache;
}

/** Brings `record[key]` into [min, max]; a missing or non-numeric value takes `fallback`. */
function clampField(
  record: Json,
  key: string,
  range: { min: number; max: number },
  fallback: number,
): void {
  const value = record[key];
  const clamped = isFiniteNumber(value) ? clamp(value, range.min, range.max) : fallback;
  if (clamped !== value) record[key] = clamped;
}

/**
 * The ranges other sections fix: timeline zoom, export framing, volume; and the figures that must
 * be finite and not negative (times, frame rate, durations, speed), as a new project has them.
 */
function clampRanges(draft: Json, defaultVolume: number): void {
  const timeline = draft.timeline as Json;
  const zoom = timeline.zoom;
  clampField(timeline, 'zoom', TIMELINE_ZOOM, 1);
  if (timeline.zoom !== zoom)
    timeline.pixelsPerSecond = (timeline.zoom as number) * PIXELS_PER_SECOND_AT_ZOOM_1;
  const framing = (draft.export as Json).videoFraming;
  if (isRecord(framing)) {
    clampField(framing, 'zoom', FRAMING_ZOOM, 1);
    clampField(framing, 'offsetXPct', FRAMING_OFFSET, 0);
    clampField(framing, 'offsetYPct', FRAMING_OFFSET, 0);
  }
  const video = draft.video as Json;
  clampField(video, 'volume', VOLUME, defaultVolume);
  clampField(video, 'currentTime', { min: 0, max: MAX_DOCUMENT_SECONDS }, 0);
  if (!isPositive(video.playbackSpeed)) video.playbackSpeed = 1;
  const source = video.source;
  if (isRecord(source)) {
    if (!isPositive(source.fps)) source.fps = UNPROBED_FPS;
    clampField(source, 'duration', { min: 0, max: MAX_DOCUMENT_SECONDS }, 0);
  }
  if (
    !isPositive(timeline.totalDuration) ||
    (timeline.totalDuration as number) > MAX_DOCUMENT_SECONDS
  ) {
    timeline.totalDuration =
      (isRecord(source) && (source.duration as number)) || NEW_PROJECT_DURATION;
  }
  clampField(timeline, 'playheadPosition', { min: 0, max: MAX_DOCUMENT_SECONDS }, 0);
}

const isPositive = (value: unknown) => isFiniteNumber(value) && value > 0;

/** A stored date; an unreadable or missing one becomes `fallback` rather than null on save. */
function readDate(value: unknown, fallback: Date): Date {
  const date = value instanceof Date ? value : new Date(typeof value === 'string' ? value : NaN);
  return Number.isNaN(date.getTime()) ? fallback : date;
}

/** The migration, yielding after every batch of phrases and bookmarks. Edits `draft` only. */
function* migrationSteps(draft: Json, options: MigrateOptions): Generator<void> {
  const hooks = options.hooks ?? {};
  const warn = hooks.warn ?? ((message: string) => console.warn(message));
  const now = (options.now ?? (() => new Date()))();
  const version = effectiveVersion(draft);
  for (const phrases of allPhraseLists(draft)) yield* inBatches(phrases, normalisePhrase);
  validateLoadedAdaptation(draft);
  const ui = draft.ui as Json;
  normaliseRoles(draft);
  if (!Array.isArray(draft.loops)) draft.loops = [];
  for (const loop of (draft.loops as unknown[]).filter(isRecord)) {
    checkTimes(loop, ['startTime', 'endTime'], 'une boucle');
  }
  if (!Array.isArray(draft.customSigns)) draft.customSigns = [];
  normaliseAudio(draft);
  yield* inBatches(draft.bookmarks as Json[], (bookmark) => {
    checkTimes(bookmark, ['timecode'], 'un repère');
    if (bookmark.source == null) bookmark.source = 'manual';
  });
  const timeline = draft.timeline as Json;
  if (!isRecord(timeline.shotDetection))
    timeline.shotDetection = { threshold: DEFAULT_SHOT_THRESHOLD };
  timeline.tracks = rebuildTracks(timeline, draft.roles as Json[], warn);
  moveStrayPhrases(draft.phrases as Json[], (timeline.tracks as Json[]).length - 1, warn);
  normaliseUi(ui);
  moveLegacyBlocks(draft, hooks, warn);
  clampRanges(draft, options.defaultVolume ?? DEFAULT_VOLUME);
  const metadata = draft.metadata as Json;
  metadata.createdAt = readDate(metadata.createdAt, now);
  metadata.updatedAt = readDate(metadata.updatedAt, now);
  if (metadata.version !== version) {
    metadata.version = version;
    metadata.updatedAt = now;
  }
}

/** The document with `id` as its id when it has none (a copy; the input is never changed). */
function withIdIfMissing(raw: unknown, id: string | undefined): unknown {
  if (!id || !isRecord(raw) || !isRecord(raw.metadata) || raw.metadata.id) return raw;
  return { ...raw, metadata: { ...raw.metadata, id } };
}

/** Version and structure checks, then a private copy to migrate. */
function checkedCopy(raw: unknown, options: MigrateOptions): Json {
  const value = withIdIfMissing(raw, options.idIfMissing);
  checkProjectVersion(value);
  if (!checkProjectStructure(value) || !nestsWithin(value, MAX_DOCUMENT_DEPTH)) {
    throw new ProjectLoadError(
      'invalid-structure',
      LOAD_MESSAGES[options.context ?? 'file'].structure,
    );
  }
  return structuredClone(value) as Json;
}

/** Whether no object or list of `value` lies deeper than `depth`; walked without recursion. */
function nestsWithin(value: unknown, depth: number): boolean {
  const pending: [unknown, number][] = [[value, 1]];
  while (pending.length > 0) {
    const [item, level] = pending.pop()!;
    if (typeof item !== 'object' || item === null) continue;
    if (level > depth) return false;
    for (const child of Object.values(item)) pending.push([child, level + 1]);
  }
  return true;
}

/**
 * Brings a parsed document to the current model: version and structure checks, then every
 * normalisation and migration step, on a copy (the input is never changed). Throws a
 * `ProjectLoadError` with the user's French text.
 */
export function migrateProject(raw: unknown, options: MigrateOptions = {}): ZezeraProject {
  const draft = checkedCopy(raw, options);
  const steps = migrationSteps(draft, options);
  while (!steps.next().done);
  return draft as unknown as ZezeraProject;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * `migrateProject` that lets the page run after every 200 phrases and bookmarks, and stops with
 * the signal's reason when aborted meanwhile.
 */
export async function migrateProjectAsync(
  raw: unknown,
  options: AsyncMigrateOptions = {},
): Promise<ZezeraProject> {
  const { signal, yieldToPage = nextTask } = options;
  signal?.throwIfAborted();
  const draft = checkedCopy(raw, options);
  const steps = migrationSteps(draft, options);
  while (!steps.next().done) {
    await yieldToPage();
    signal?.throwIfAborted();
  }
  return draft as unknown as ZezeraProject;
}
