import { AdaptationError } from './errors';
import { isFiniteNumber, isRecord } from './records';
import type {
  AdaptationSection,
  AdaptationVersion,
  CueLink,
  Phrase,
  Segment,
  Track,
  ZezeraProject,
} from './types';
import { ADAPTATION_FILE_VERSION, hasAdaptation } from './version';

/** Slack, in seconds, allowed where a segment meets its neighbours or its phrase. */
const SEGMENT_TOLERANCE = 1e-7;
/** Ids that would reach an object's prototype when used as keys. */
const RESERVED_IDS = new Set(['__proto__', 'constructor', 'prototype']);

const MESSAGES = {
  section: 'Les adaptations sont invalides.',
  language: 'Indiquez une langue valide.',
  version: 'La version est invalide ou dupliquée.',
  cues: 'Les liens source sont manquants.',
  cueForeign: 'Un lien concerne une réplique absente.',
  cueInvalid: 'Les liens de la réplique sont invalides.',
  fingerprints: 'Les références source sont manquantes.',
  tracks: 'Les pistes sont manquantes.',
  trackId: 'Identifiant de piste invalide.',
  track: 'Piste invalide.',
  trackRole: 'Le rôle de la piste est introuvable.',
  phrases: 'Les répliques sont manquantes.',
  phraseId: 'Identifiant de réplique dupliqué ou invalide.',
  phrasePlace: 'La piste ou le rôle de la réplique est introuvable.',
  phraseTimes: 'Les temps de la réplique sont invalides.',
  phraseText: 'Le texte ou son style est invalide.',
  segments: 'Les segments de la réplique sont manquants.',
  segment: 'Un segment sort de sa réplique.',
  runs: 'La mise en forme du segment est invalide.',
  name: 'Choisissez un nom distinct pour cette version.',
  duplicateId: 'Identifiant déjà utilisé.',
  missing: 'Cette version n’existe plus.',
} as const;

function invalid(message: string): never {
  throw new AdaptationError('INVALID_DOCUMENT', message);
}

/** Canonical form of a language tag, or null when it is not a valid tag. */
export function canonicalLanguage(tag: unknown): string | null {
  if (typeof tag !== 'string') return null;
  try {
    return Intl.getCanonicalLocales(tag)[0] ?? null;
  } catch {
    return null;
  }
}

function requireLanguage(tag: unknown): string {
  const canonical = canonicalLanguage(tag);
  if (canonical === null) throw new AdaptationError('INVALID_LANGUAGE', MESSAGES.language);
  return canonical;
}

const isOptionalBoolean = (value: unknown) => value === undefined || typeof value === 'boolean';
const isNonEmptyText = (value: unknown): value is string =>
  typeof value === 'string' && value !== '';

function checkTracks(tracks: unknown, roleIds: ReadonlySet<string>): Set<unknown> {
  if (!Array.isArray(tracks) || tracks.length === 0) invalid(MESSAGES.tracks);
  const trackIds = new Set<unknown>();
  for (const track of tracks) {
    const id = isRecord(track) ? track.id : undefined;
    if (!Number.isInteger(id) || (id as number) < 0 || trackIds.has(id)) invalid(MESSAGES.trackId);
    trackIds.add(id);
    const { name, height, isVisible, isLocked, roleId } = track as Record<string, unknown>;
    const wellFormed =
      typeof name === 'string' &&
      isFiniteNumber(height) &&
      height > 0 &&
      typeof isVisible === 'boolean' &&
      typeof isLocked === 'boolean';
    if (!wellFormed) invalid(MESSAGES.track);
    if (roleId != null && !roleIds.has(roleId as string)) invalid(MESSAGES.trackRole);
  }
  return trackIds;
}

function checkRuns(runs: unknown, textLength: number): void {
  if (runs == null) return;
  const valid =
    Array.isArray(runs) &&
    runs.every(
      (run) =>
        isRecord(run) &&
        Number.isInteger(run.start) &&
        Number.isInteger(run.end) &&
        0 <= (run.start as number) &&
        (run.start as number) <= (run.end as number) &&
        (run.end as number) <= textLength &&
        isOptionalBoolean(run.bold) &&
        isOptionalBoolean(run.italic) &&
        isOptionalBoolean(run.underline),
    );
  if (!valid) invalid(MESSAGES.runs);
}

function checkSegments(phrase: Record<string, unknown>): void {
  const segments = phrase.segments;
  if (!Array.isArray(segments) || segments.length === 0) invalid(MESSAGES.segments);
  const phraseEnd = phrase.endTime as number;
  let previousEnd = phrase.startTime as number;
  for (const segment of segments) {
    const fits =
      isRecord(segment) &&
      typeof segment.text === 'string' &&
      isFiniteNumber(segment.startTime) &&
      isFiniteNumber(segment.endTime) &&
      segment.startTime >= previousEnd - SEGMENT_TOLERANCE &&
      segment.endTime >= segment.startTime &&
      segment.endTime <= phraseEnd + SEGMENT_TOLERANCE;
    if (!fits) invalid(MESSAGES.segment);
    checkRuns(segment.runs, (segment.text as string).length);
    previousEnd = segment.endTime as number;
  }
}

function checkPhrase(
  phrase: unknown,
  trackIds: ReadonlySet<unknown>,
  roleIds: ReadonlySet<string>,
  seenPhraseIds: Set<string>,
): void {
  const id = isRecord(phrase) ? phrase.id : undefined;
  if (!isNonEmptyText(id) || seenPhraseIds.has(id)) invalid(MESSAGES.phraseId);
  seenPhraseIds.add(id);
  const { trackId, roleId, startTime, endTime, formatting } = phrase as Record<string, unknown>;
  if (!trackIds.has(trackId) || (roleId != null && !roleIds.has(roleId as string))) {
    invalid(MESSAGES.phrasePlace);
  }
  const timed =
    isFiniteNumber(startTime) && isFiniteNumber(endTime) && 0 <= startTime && startTime < endTime;
  if (!timed) invalid(MESSAGES.phraseTimes);
  const { text, startTC, endTC } = phrase as Record<string, unknown>;
  const written =
    typeof text === 'string' &&
    typeof startTC === 'string' &&
    typeof endTC === 'string' &&
    isRecord(formatting) &&
    typeof formatting.isBold === 'boolean' &&
    typeof formatting.isItalic === 'boolean' &&
    typeof formatting.hasUnderline === 'boolean';
  if (!written) invalid(MESSAGES.phraseText);
  checkSegments(phrase as Record<string, unknown>);
}

/** Checks one set of tracks and phrases; phrase ids join `seenPhraseIds`. */
function checkContent(
  tracks: unknown,
  phrases: unknown,
  roleIds: ReadonlySet<string>,
  seenPhraseIds: Set<string>,
): void {
  const trackIds = checkTracks(tracks, roleIds);
  if (!Array.isArray(phrases)) invalid(MESSAGES.phrases);
  for (const phrase of phrases) checkPhrase(phrase, trackIds, roleIds, seenPhraseIds);
}

function checkCues(version: Record<string, unknown>): void {
  const cues = version.cues;
  if (!isRecord(cues)) invalid(MESSAGES.cues);
  const phraseIds = new Set((version.phrases as Record<string, unknown>[]).map(({ id }) => id));
  if (Object.keys(cues).some((key) => !phraseIds.has(key))) invalid(MESSAGES.cueForeign);
  for (const id of phraseIds) {
    const link = Object.hasOwn(cues, id as string) ? cues[id as string] : undefined;
    const sourceIds = isRecord(link) ? link.sourceIds : undefined;
    const linked =
      isRecord(link) &&
      typeof link.validated === 'boolean' &&
      Array.isArray(sourceIds) &&
      sourceIds.every(isNonEmptyText) &&
      new Set(sourceIds).size === sourceIds.length;
    if (!linked) invalid(MESSAGES.cueInvalid);
    const fingerprints = (link as Record<string, unknown>).sourceFingerprints;
    const referenced =
      isRecord(fingerprints) &&
      (sourceIds as string[]).every(
        (sourceId) =>
          Object.hasOwn(fingerprints, sourceId) && typeof fingerprints[sourceId] === 'string',
      );
    if (!referenced) invalid(MESSAGES.fingerprints);
  }
}

/**
 * Checks the adaptation section, when present, in the order the format fixes; throws an
 * `AdaptationError` with the first failed check's message.
 */
export function validateAdaptation(document: unknown): void {
  if (!isRecord(document) || !hasAdaptation(document)) return;
  const section = document.adaptation;
  if (
    !isRecord(section) ||
    typeof section.sourceLanguage !== 'string' ||
    !Array.isArray(section.versions)
  ) {
    invalid(MESSAGES.section);
  }
  requireLanguage(section.sourceLanguage);
  const roles = Array.isArray(document.roles) ? document.roles : [];
  const roleIds = new Set<string>(roles.filter(isRecord).map((role) => role.id as string));
  const seenPhraseIds = new Set<string>();
  const timeline = isRecord(document.timeline) ? document.timeline : {};
  checkContent(timeline.tracks, document.phrases, roleIds, seenPhraseIds);
  const versionIds = new Set<string>();
  for (const version of section.versions as unknown[]) {
    const id = isRecord(version) ? version.id : undefined;
    const name = isRecord(version) ? version.name : undefined;
    if (!isNonEmptyText(id) || versionIds.has(id) || typeof name !== 'string' || !name.trim()) {
      invalid(MESSAGES.version);
    }
    versionIds.add(id);
    const checked = version as Record<string, unknown>;
    requireLanguage(checked.language);
    checkContent(checked.tracks, checked.phrases, roleIds, seenPhraseIds);
    checkCues(checked);
  }
}

function segmentPrint(segment: Segment): unknown[] {
  return [
    segment.text,
    segment.startTime,
    segment.endTime,
    segment.runs ?? null,
    segment.bold ?? false,
    segment.italic ?? false,
    segment.underline ?? false,
  ];
}

/** The text that changes whenever a phrase's words, role, times or segments change. */
export function phraseFingerprint(phrase: Phrase): string {
  return JSON.stringify([
    phrase.text,
    phrase.roleId,
    phrase.startTime,
    phrase.endTime,
    phrase.segments.map(segmentPrint),
  ]);
}

/**
 * A stored fingerprint with its times moved by `offset` seconds, as the fingerprint of its phrase
 * moved by that much would read; one that cannot be read is kept as it is.
 */
export function shiftedFingerprint(print: string, offset: number): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(print);
  } catch {
    return print;
  }
  if (!Array.isArray(parsed) || parsed.length !== 5 || !Array.isArray(parsed[4])) return print;
  const move = (value: unknown) => (isFiniteNumber(value) ? value + offset : value);
  const [text, roleId, start, end, segments] = parsed;
  return JSON.stringify([
    text,
    roleId,
    move(start),
    move(end),
    segments.map((segment: unknown) =>
      Array.isArray(segment)
        ? [segment[0], move(segment[1]), move(segment[2]), ...segment.slice(3)]
        : segment,
    ),
  ]);
}

/** Every phrase id of the source and of all versions, and every version id. */
function usedIds(project: ZezeraProject): Set<string> {
  const versions = project.adaptation?.versions ?? [];
  return new Set([
    ...project.phrases.map((phrase) => phrase.id),
    ...versions.flatMap((version) => [version.id, ...version.phrases.map((phrase) => phrase.id)]),
  ]);
}

/** Ids from `newId`, each refused when empty, reserved or already used in the document. */
export function freshIdSource(project: ZezeraProject, newId: () => string): () => string {
  const taken = usedIds(project);
  return () => {
    const id = newId();
    if (!id || taken.has(id) || RESERVED_IDS.has(id)) {
      throw new AdaptationError('DUPLICATE_ID', MESSAGES.duplicateId);
    }
    taken.add(id);
    return id;
  };
}

function blankCopy(source: Phrase, id: string): Phrase {
  const { isSelected: _selection, ...copy } = source;
  return {
    ...copy,
    id,
    text: '',
    formatting: { isBold: false, isItalic: false, hasUnderline: false },
    segments: [{ text: '', startTime: source.startTime, endTime: source.endTime }],
  };
}

/**
 * A new document with one more adaptation version: a blank copy of every source phrase linked
 * to its source (unvalidated), a copy of the tracks, version "3.0.0".
 */
export function createAdaptationVersion(
  project: ZezeraProject,
  sourceLanguage: string,
  language: string,
  name: string,
  newId: () => string,
): ZezeraProject {
  const existing = project.adaptation;
  const source = existing ? existing.sourceLanguage : requireLanguage(sourceLanguage);
  const target = requireLanguage(language);
  const trimmed = name.trim();
  const versions = existing?.versions ?? [];
  const clash = versions.some(
    (version) =>
      canonicalLanguage(version.language) === target &&
      version.name.trim().toLowerCase() === trimmed.toLowerCase(),
  );
  if (!trimmed || clash) throw new AdaptationError('INVALID_NAME', MESSAGES.name);
  const nextId = freshIdSource(project, newId);
  const versionId = nextId();
  const cues: Record<string, CueLink> = {};
  const phrases = project.phrases.map((sourcePhrase) => {
    const phrase = blankCopy(sourcePhrase, nextId());
    cues[phrase.id] = {
      sourceIds: [sourcePhrase.id],
      sourceFingerprints: { [sourcePhrase.id]: phraseFingerprint(sourcePhrase) },
      validated: false,
    };
    return phrase;
  });
  const version: AdaptationVersion = {
    id: versionId,
    language: target,
    name: trimmed,
    phrases,
    tracks: project.timeline.tracks.map((track) => ({ ...track })),
    cues,
  };
  const adaptation: AdaptationSection = {
    sourceLanguage: source,
    versions: [...versions, version],
  };
  const result: ZezeraProject = {
    ...project,
    metadata: { ...project.metadata, version: ADAPTATION_FILE_VERSION },
    adaptation,
  };
  validateAdaptation(result);
  return result;
}

/** The version with this id, or an "VERSION_MISSING" error. */
export function findVersion(project: ZezeraProject, versionId: string): AdaptationVersion {
  const version = project.adaptation?.versions.find((candidate) => candidate.id === versionId);
  if (!version) throw new AdaptationError('VERSION_MISSING', MESSAGES.missing);
  return version;
}

export type AdaptationTarget = { kind: 'source' } | { kind: 'version'; versionId: string };

export interface TargetContent {
  phrases: Phrase[];
  tracks: Track[];
}

/** The phrases and tracks a target edits: the document's own, or a version's. */
export function selectTarget(project: ZezeraProject, target: AdaptationTarget): TargetContent {
  if (target.kind === 'source') {
    return { phrases: project.phrases, tracks: project.timeline.tracks };
  }
  const { phrases, tracks } = findVersion(project, target.versionId);
  return { phrases, tracks };
}
