/*
 * Work on adaptation versions: the state of each adapted phrase against its VO, text edits,
 * validation, accepting a changed source, phrases to create, completion, the projection used by
 * exports, and the clipboard in and out.
 */
import { formatProjectTimecode, projectFps, projectTimecodeOffset } from '$lib/document';
import {
  canonicalLanguage,
  findVersion,
  freshIdSource,
  phraseFingerprint,
  validateAdaptation,
} from '$lib/document/adaptation';
import { AdaptationError } from '$lib/document/errors';
import type { AdaptationVersion, CueLink, Phrase, Track, ZezeraProject } from '$lib/document/types';
import { slugify } from '$lib/export/names';
import { SOURCE_CHOICE } from './adaptation-view.svelte';
import { linkedSourceIds, type VersionView } from './version-view';

export type CueStatus = 'empty' | 'draft' | 'validated' | 'source-changed';

export const STATUS_LABELS: Record<CueStatus, string> = {
  empty: 'À adapter',
  draft: 'Brouillon',
  validated: 'Validée',
  'source-changed': 'Source modifiée',
};

export const ADAPTATION_TEXTS = {
  name: 'Choisissez un nom distinct pour cette version.',
  cueMissing: 'Cette réplique n’existe plus.',
  review: 'Complétez le texte et vérifiez sa source avant validation.',
  voMissing: 'Cette réplique VO n’existe plus.',
  selection: 'Sélectionnez des répliques présentes dans cette version.',
  rowCount: (lines: number, count: number) =>
    `${lines} lignes pour ${count} répliques sélectionnées. Une ligne est attendue par réplique.`,
  notJson: 'Le texte identifié doit être un document JSON valide.',
  otherVersion: 'Le texte identifié ne correspond pas à cette version.',
  badRow: 'Une ligne identifiée est invalide.',
  unknownRow: 'Une réplique est inconnue, répétée ou absente de la sélection.',
  selectionChanged: 'La langue ou la sélection a changé. Recalculez l’aperçu avant de coller.',
  otherProject: 'Cet aperçu appartient à un autre projet.',
  repeated: 'Une réplique est répétée.',
  stale: 'Une réplique a changé. Recalculez l’aperçu avant de coller.',
  lockedTrack: 'Choisissez une piste déverrouillée.',
  noTrack: 'Ajoutez ou déverrouillez une piste avant de créer une réplique.',
  atEnd: 'Placez le curseur avant la fin de la bande.',
  deleteMissing: 'Une réplique à supprimer est introuvable.',
  mergeFew: 'Sélectionnez au moins deux répliques à fusionner',
  mergeTrack: 'Les répliques doivent être sur la même piste',
  mergeRole: 'Les répliques doivent avoir le même rôle',
  mergeBetween: 'Une autre réplique se trouve entre les répliques sélectionnées',
  sliceOutside: "Le playhead n'est pas dans la réplique sélectionnée",
  newSourceMissing: 'Une nouvelle source est introuvable.',
  noAdaptation: 'Créez une adaptation avant de modifier la langue de la VO.',
  language: 'Indiquez une langue valide.',
};

export const ADAPTATION_LABELS = {
  versionAdded: 'Version ajoutée',
  versionRenamed: 'Version renommée',
  versionDeleted: 'Version supprimée',
  edited: 'Modifier l’adaptation',
  validated: 'Valider l’adaptation',
  sourceAccepted: 'Source acceptée',
  created: 'Répliques à adapter créées',
  added: 'Réplique adaptée ajoutée',
  merged: 'Répliques fusionnées',
  deleted: 'Supprimer les répliques',
  sliced: 'Réplique divisée',
  pasted: 'Adaptation collée',
  relinked: 'Sources de la réplique modifiées',
  sourceLanguage: 'Langue de la VO modifiée',
  tracksReplaced: 'Pistes de la version modifiées',
};

export const LANGUAGES: readonly { tag: string; label: string }[] = [
  { tag: 'en', label: 'Anglais' },
  { tag: 'fr', label: 'Français' },
  { tag: 'es', label: 'Espagnol' },
  { tag: 'de', label: 'Allemand' },
  { tag: 'it', label: 'Italien' },
  { tag: 'pt', label: 'Portugais' },
  { tag: 'pt-BR', label: 'Portugais (Brésil)' },
  { tag: 'ja', label: 'Japonais' },
  { tag: 'ko', label: 'Coréen' },
  { tag: 'zh', label: 'Chinois' },
  { tag: 'ar', label: 'Arabe' },
  { tag: 'nl', label: 'Néerlandais' },
];

/** The name a first version gets before a language is chosen. */
export const DEFAULT_VERSION_NAME = 'Version française';

/** The French name of a language of the list, else its tag. */
export function languageLabel(tag: string): string {
  return LANGUAGES.find((l) => l.tag === tag)?.label ?? tag;
}

/**
 * What the command bar's current language offers: the VO, then each version; nothing while the
 * project is written in one language only.
 */
export function currentLanguageChoices(project: ZezeraProject): { value: string; label: string }[] {
  const adaptation = project.adaptation;
  if (!adaptation) return [];
  const languages = new Set([
    adaptation.sourceLanguage,
    ...adaptation.versions.map((v) => v.language),
  ]);
  if (languages.size < 2) return [];
  return [
    { value: SOURCE_CHOICE, label: `VO (${languageLabel(adaptation.sourceLanguage)})` },
    ...adaptation.versions.map((v) => ({
      value: v.id,
      label: `${v.name} (${languageLabel(v.language)})`,
    })),
  ];
}

/** "Adaptation en anglais" for a language of the list. */
export function proposedName(tag: string): string {
  return `Adaptation en ${languageLabel(tag).toLocaleLowerCase('fr')}`;
}

export const EMPTY_LINK: CueLink = { sourceIds: [], sourceFingerprints: {}, validated: false };

/** The link of the adapted phrase `id` (an empty one when it has none). */
export function linkOf(version: AdaptationVersion, id: string): CueLink {
  return version.cues[id] ?? EMPTY_LINK;
}

// Documents are immutable: the VO by id and each phrase's fingerprint are kept per object, so
// that the states of a whole version cost one pass.
const sourceMaps = new WeakMap<readonly Phrase[], Map<string, Phrase>>();
const fingerprints = new WeakMap<Phrase, string>();

function sourcesById(project: ZezeraProject): Map<string, Phrase> {
  let sources = sourceMaps.get(project.phrases);
  if (!sources) {
    sources = new Map(project.phrases.map((p) => [p.id, p]));
    sourceMaps.set(project.phrases, sources);
  }
  return sources;
}

function fingerprintOf(phrase: Phrase): string {
  let print = fingerprints.get(phrase);
  if (print === undefined) {
    print = phraseFingerprint(phrase);
    fingerprints.set(phrase, print);
  }
  return print;
}

/** The state of an adapted phrase: its sources first, then its text, then its validation. */
export function cueStatus(
  project: ZezeraProject,
  version: AdaptationVersion,
  phrase: Phrase,
): CueStatus {
  const link = linkOf(version, phrase.id);
  const sources = sourcesById(project);
  const changed = link.sourceIds.some((id) => {
    const source = sources.get(id);
    return !source || fingerprintOf(source) !== link.sourceFingerprints[id];
  });
  if (changed) return 'source-changed';
  if (!phrase.text.trim()) return 'empty';
  return link.validated ? 'validated' : 'draft';
}

/** The VO phrases an adapted phrase translates, by start. */
export function sourcesOf(
  project: ZezeraProject,
  version: AdaptationVersion,
  id: string,
): Phrase[] {
  const sources = sourcesById(project);
  return linkOf(version, id)
    .sourceIds.flatMap((sourceId) => sources.get(sourceId) ?? [])
    .sort((a, b) => a.startTime - b.startTime);
}

/** Phrases in time order, then by track and id. */
export const byStart = (a: Phrase, b: Phrase) =>
  a.startTime - b.startTime || a.trackId - b.trackId || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/** The document with the version replaced by `change(version)`, checked afterwards. */
export function withVersion(
  project: ZezeraProject,
  versionId: string,
  change: (version: AdaptationVersion) => AdaptationVersion,
): ZezeraProject {
  const version = findVersion(project, versionId);
  const next = change(version);
  if (next === version) return project;
  const result: ZezeraProject = {
    ...project,
    adaptation: {
      ...project.adaptation!,
      versions: project.adaptation!.versions.map((v) => (v.id === versionId ? next : v)),
    },
  };
  validateAdaptation(result);
  return result;
}

function checkedName(
  project: ZezeraProject,
  language: string,
  name: string,
  except?: string,
): string {
  const trimmed = name.trim();
  const clash = (project.adaptation?.versions ?? []).some(
    (v) =>
      v.id !== except &&
      canonicalLanguage(v.language) === canonicalLanguage(language) &&
      v.name.trim().toLowerCase() === trimmed.toLowerCase(),
  );
  if (!trimmed || clash) throw new AdaptationError('INVALID_NAME', ADAPTATION_TEXTS.name);
  return trimmed;
}

export function renameVersion(
  project: ZezeraProject,
  versionId: string,
  name: string,
): ZezeraProject {
  const version = findVersion(project, versionId);
  const trimmed = checkedName(project, version.language, name, versionId);
  return withVersion(project, versionId, (v) => (v.name === trimmed ? v : { ...v, name: trimmed }));
}

/** The VO's language, canonicalised; only a project with an adaptation has one. */
export function setSourceLanguage(project: ZezeraProject, tag: string): ZezeraProject {
  if (!project.adaptation) {
    throw new AdaptationError('VERSION_MISSING', ADAPTATION_TEXTS.noAdaptation);
  }
  const language = canonicalLanguage(tag);
  if (language === null) throw new AdaptationError('INVALID_LANGUAGE', ADAPTATION_TEXTS.language);
  if (language === project.adaptation.sourceLanguage) return project;
  return { ...project, adaptation: { ...project.adaptation, sourceLanguage: language } };
}

export function deleteVersion(project: ZezeraProject, versionId: string): ZezeraProject {
  findVersion(project, versionId);
  return {
    ...project,
    adaptation: {
      ...project.adaptation!,
      versions: project.adaptation!.versions.filter((v) => v.id !== versionId),
    },
  };
}

/** The adapted phrase `id`, which must exist. */
export function requireCue(version: AdaptationVersion, id: string): Phrase {
  const phrase = version.phrases.find((p) => p.id === id);
  if (!phrase) throw new AdaptationError('CUE_MISSING', ADAPTATION_TEXTS.cueMissing);
  return phrase;
}

/** New texts of adapted phrases (no formatting, one segment); changed ones become unvalidated. */
export function setCueTexts(
  project: ZezeraProject,
  versionId: string,
  texts: ReadonlyMap<string, string>,
): ZezeraProject {
  return withVersion(project, versionId, (version) => {
    for (const id of texts.keys()) requireCue(version, id);
    let changed = false;
    const cues = { ...version.cues };
    const phrases = version.phrases.map((phrase) => {
      const text = texts.get(phrase.id);
      if (text === undefined || (text === phrase.text && phrase.segments.length === 1))
        return phrase;
      changed = true;
      cues[phrase.id] = { ...linkOf(version, phrase.id), validated: false };
      return {
        ...phrase,
        text,
        formatting: { isBold: false, isItalic: false, hasUnderline: false },
        segments: [{ text, startTime: phrase.startTime, endTime: phrase.endTime }],
      };
    });
    return changed ? { ...version, phrases, cues } : version;
  });
}

/** Sets the validation of adapted phrases; an empty one or one whose source changed is refused. */
export function validateCues(
  project: ZezeraProject,
  versionId: string,
  ids: readonly string[],
  value: boolean,
): ZezeraProject {
  return withVersion(project, versionId, (version) => {
    const cues = { ...version.cues };
    for (const id of ids) {
      const phrase = requireCue(version, id);
      if (value) {
        const status = cueStatus(project, version, phrase);
        if (status === 'empty' || status === 'source-changed') {
          throw new AdaptationError('REVIEW_REQUIRED', ADAPTATION_TEXTS.review);
        }
      }
      cues[id] = { ...linkOf(version, id), validated: value };
    }
    return { ...version, cues };
  });
}

/** Takes the current VO of each phrase as reviewed: fingerprints renewed, not validated. */
export function acceptSource(
  project: ZezeraProject,
  versionId: string,
  ids: readonly string[],
): ZezeraProject {
  const sources = new Map(project.phrases.map((p) => [p.id, p]));
  return withVersion(project, versionId, (version) => {
    const cues = { ...version.cues };
    for (const id of ids) {
      requireCue(version, id);
      const link = linkOf(version, id);
      const sourceIds = link.sourceIds.filter((s) => sources.has(s));
      const sourceFingerprints = Object.fromEntries(
        sourceIds.map((s) => [s, phraseFingerprint(sources.get(s)!)]),
      );
      cues[id] = { sourceIds, sourceFingerprints, validated: false };
    }
    return { ...version, cues };
  });
}

function linkTo(source: Phrase): CueLink {
  return {
    sourceIds: [source.id],
    sourceFingerprints: { [source.id]: phraseFingerprint(source) },
    validated: false,
  };
}

function blankCueFor(source: Phrase, id: string, trackId: number): Phrase {
  return {
    id,
    startTime: source.startTime,
    endTime: source.endTime,
    startTC: source.startTC,
    endTC: source.endTC,
    text: '',
    roleId: source.roleId,
    trackId,
    formatting: { isBold: false, isItalic: false, hasUnderline: false },
    segments: [{ text: '', startTime: source.startTime, endTime: source.endTime }],
  };
}

/**
 * An empty adapted phrase for each VO phrase of the filters that nothing in the version
 * translates (on the same track when the version has it, else its first track).
 */
export function createMissingCues(
  project: ZezeraProject,
  versionId: string,
  roleIds: ReadonlySet<string> | null,
  trackIds: ReadonlySet<number> | null,
  newId: () => string,
): ZezeraProject {
  const nextId = freshIdSource(project, newId);
  return withVersion(project, versionId, (version) => {
    const linked = linkedSourceIds(version);
    const trackIdsOfVersion = new Set(version.tracks.map((t) => t.id));
    // A VO track the version lacks counts as its first one, as the track filter shows it.
    const trackOf = (p: Phrase) =>
      trackIdsOfVersion.has(p.trackId) ? p.trackId : version.tracks[0].id;
    const missing = project.phrases
      .filter(
        (p) =>
          !linked.has(p.id) &&
          (!roleIds || roleIds.has(p.roleId)) &&
          (!trackIds || trackIds.has(trackOf(p))),
      )
      .sort(byStart);
    if (missing.length === 0) return version;
    const cues = { ...version.cues };
    const added = missing.map((source) => {
      const id = nextId();
      cues[id] = linkTo(source);
      return blankCueFor(source, id, trackOf(source));
    });
    return { ...version, phrases: [...version.phrases, ...added].sort(byStart), cues };
  });
}

/**
 * An empty adapted phrase for one VO phrase, with its times and role, linked to it: on its
 * track when that one is unlocked in the version, else on the first unlocked track. Nothing when
 * the version already translates it.
 */
export function createCueForSource(
  project: ZezeraProject,
  versionId: string,
  sourceId: string,
  newId: () => string,
): ZezeraProject {
  const source = project.phrases.find((p) => p.id === sourceId);
  if (!source) throw new AdaptationError('CUE_MISSING', ADAPTATION_TEXTS.voMissing);
  const nextId = freshIdSource(project, newId);
  return withVersion(project, versionId, (version) => {
    if (linkedSourceIds(version).has(sourceId)) return version;
    const unlocked = version.tracks.filter((t) => !t.isLocked);
    const track = unlocked.find((t) => t.id === source.trackId) ?? unlocked[0];
    if (!track) throw new AdaptationError('CUE_MISSING', ADAPTATION_TEXTS.lockedTrack);
    const id = nextId();
    return {
      ...version,
      phrases: [...version.phrases, blankCueFor(source, id, track.id)].sort(byStart),
      cues: { ...version.cues, [id]: linkTo(source) },
    };
  });
}

/**
 * Links an adapted phrase to these VO phrases instead: kept sources keep their stored
 * fingerprints, new ones take the current VO; the phrase is no longer validated.
 */
export function relinkSources(
  project: ZezeraProject,
  versionId: string,
  targetId: string,
  sourceIds: readonly string[],
): ZezeraProject {
  const sources = new Map(project.phrases.map((p) => [p.id, p]));
  return withVersion(project, versionId, (version) => {
    requireCue(version, targetId);
    const link = linkOf(version, targetId);
    const ids = [...new Set(sourceIds)];
    const sourceFingerprints: Record<string, string> = {};
    for (const id of ids) {
      const kept = link.sourceIds.includes(id) ? link.sourceFingerprints[id] : undefined;
      const source = sources.get(id);
      if (kept === undefined && !source) {
        throw new AdaptationError('CUE_MISSING', ADAPTATION_TEXTS.newSourceMissing);
      }
      sourceFingerprints[id] = kept ?? phraseFingerprint(source!);
    }
    return {
      ...version,
      cues: {
        ...version.cues,
        [targetId]: { sourceIds: ids, sourceFingerprints, validated: false },
      },
    };
  });
}

/** The version with these tracks and phrases, as given; the document checks decide. */
export function replaceVersionTracks(
  project: ZezeraProject,
  versionId: string,
  tracks: readonly Track[],
  phrases: readonly Phrase[],
): ZezeraProject {
  return withVersion(project, versionId, (version) => ({
    ...version,
    tracks: [...tracks],
    phrases: [...phrases].sort(byStart),
  }));
}

/** The VO's tracks for the version; phrases on a track that goes move to the first one. */
export function versionTracksFromSource(
  project: ZezeraProject,
  version: AdaptationVersion,
): { tracks: Track[]; phrases: Phrase[] } {
  const tracks = project.timeline.tracks.map((t) => ({ ...t }));
  const ids = new Set(tracks.map((t) => t.id));
  const first = tracks[0]?.id ?? 0;
  const phrases = version.phrases.map((p) => (ids.has(p.trackId) ? p : { ...p, trackId: first }));
  return { tracks, phrases };
}

/** One more track at the end of the version, unlocked and shown. */
export function withNewVersionTrack(version: AdaptationVersion): Track[] {
  const id = version.tracks.length;
  const model = version.tracks.at(-1);
  return [
    ...version.tracks,
    { id, name: `Piste ${id + 1}`, isVisible: true, isLocked: false, height: model?.height ?? 56 },
  ];
}

/**
 * The next (or previous) phrase that is not validated, from `fromId` (else the phrase at
 * `time`), cycling around; null when every phrase is validated.
 */
export function pendingCue(
  project: ZezeraProject,
  version: AdaptationVersion,
  fromId: string | null,
  time: number,
  direction: 1 | -1,
): string | null {
  const ordered = [...version.phrases].sort(byStart);
  if (ordered.length === 0) return null;
  let at = fromId ? ordered.findIndex((p) => p.id === fromId) : -1;
  if (at < 0) {
    const under = ordered.findIndex((p) => p.startTime <= time && time < p.endTime);
    const after = ordered.findIndex((p) => p.startTime > time);
    // From the cursor: the phrase under it counts as the start, else the gap before the next.
    at =
      under >= 0
        ? under
        : direction === 1
          ? (after < 0 ? ordered.length : after) - 1
          : after < 0
            ? ordered.length
            : after;
  }
  for (let step = 1; step <= ordered.length; step++) {
    const i = (((at + direction * step) % ordered.length) + ordered.length) % ordered.length;
    if (cueStatus(project, version, ordered[i]) !== 'validated') return ordered[i].id;
  }
  return null;
}

export const ALL_VALIDATED = 'Toutes les répliques affichées sont validées.';

export interface Completion {
  total: number;
  written: number;
  validated: number;
  review: number;
  remaining: number;
  percent: number;
}

/**
 * Completion of the shown part of a version (every phrase when `shown` is null): the shown
 * adapted phrases plus the shown VO phrases nothing translates yet.
 */
export function completion(
  project: ZezeraProject,
  version: AdaptationVersion,
  shown: VersionView | null = null,
): Completion {
  const targets = shown?.target ?? version.phrases;
  const linked = linkedSourceIds(version);
  const toCreate = (shown?.source ?? project.phrases).filter((p) => !linked.has(p.id)).length;
  const statuses = targets.map((p) => cueStatus(project, version, p));
  const total = targets.length + toCreate;
  const written = targets.filter((p) => p.text.trim() !== '').length;
  return {
    total,
    written,
    validated: targets.filter((p, i) => p.text.trim() !== '' && statuses[i] === 'validated').length,
    review: statuses.filter((s) => s === 'source-changed').length,
    remaining: total - written,
    percent: total === 0 ? 0 : Math.floor((written / total) * 100),
  };
}

export const completionSummary = (c: Completion) =>
  `${c.written} textes renseignés sur ${c.total}, ${c.validated} répliques validées`;

export type VersionScope = { kind: 'source' } | { kind: 'adaptation'; versionId: string };

/** The project seen through a version, as exports use it; never with its adaptation section. */
export function projectForVersion(project: ZezeraProject, scope: VersionScope): ZezeraProject {
  const { adaptation: _adaptation, ...rest } = structuredClone(project);
  const unselected = (phrases: Phrase[]) => phrases.map(({ isSelected: _s, ...p }) => p);
  if (scope.kind === 'source') {
    return {
      ...rest,
      phrases: unselected(rest.phrases),
      timeline: { ...rest.timeline, selectedPhraseId: undefined },
    };
  }
  const version = structuredClone(findVersion(project, scope.versionId));
  const { dubbing: _dubbing, ...withoutDubbing } = rest;
  const name = [project.metadata.name, version.language, version.name].join('-');
  return {
    ...withoutDubbing,
    phrases: unselected(version.phrases),
    timeline: { ...rest.timeline, tracks: version.tracks, selectedPhraseId: undefined },
    export: {
      ...rest.export,
      outputFilename: rest.export.outputFilename?.trim() || slugify(name),
    },
  };
}

/** The project in a chosen language: the VO as it is, or the projection of that version. */
export function projectInLanguage(project: ZezeraProject, choice: string): ZezeraProject {
  const known = project.adaptation?.versions.some((v) => v.id === choice) ?? false;
  return choice === SOURCE_CHOICE || !known
    ? project
    : projectForVersion(project, { kind: 'adaptation', versionId: choice });
}

export const STANDALONE_CREATED =
  'Projet créé à partir de cette version. Vous pouvez l’ouvrir pour le doublage.';

/**
 * A project of its own made of a version (or of the VO): new id and name, version "2.7.0",
 * without its places on disk, series, dubbing or adaptation.
 */
export function standaloneProjectFromVersion(
  project: ZezeraProject,
  scope: VersionScope,
  id: string,
  now: Date,
): ZezeraProject {
  const projected = projectForVersion(project, scope);
  const version = scope.kind === 'adaptation' ? findVersion(project, scope.versionId) : null;
  const {
    lastSavePath: _save,
    appDataPath: _appData,
    seriesId: _series,
    ...metadata
  } = projected.metadata;
  const { dubbing: _dubbing, ...rest } = projected;
  const language = version
    ? version.language
    : (project.adaptation?.sourceLanguage ?? project.metadata.transcriptionLanguage);
  return {
    ...rest,
    metadata: {
      ...metadata,
      id,
      name: `${project.metadata.name} · ${version?.name ?? 'VO'}`,
      version: '2.7.0',
      kind: 'full',
      createdAt: now,
      updatedAt: now,
      ...(language ? { transcriptionLanguage: language } : {}),
    },
  };
}

function selectedCues(version: AdaptationVersion, ids: readonly string[]): Phrase[] {
  const set = new Set(ids);
  const cues = version.phrases.filter((p) => set.has(p.id)).sort(byStart);
  if (cues.length === 0 || cues.length !== set.size) {
    throw new AdaptationError('CUE_MISSING', ADAPTATION_TEXTS.selection);
  }
  return cues;
}

export const CLIPBOARD_FORMAT = 'velmiran-adaptation/1';

/** The selection as text: adapted or VO texts one per line, or the identified JSON document. */
export function copyAdaptation(
  project: ZezeraProject,
  versionId: string,
  ids: readonly string[],
  which: 'target' | 'source',
  format: 'plain' | 'identified',
): string {
  const version = findVersion(project, versionId);
  const cues = selectedCues(version, ids);
  const sourceTexts = (id: string) => sourcesOf(project, version, id).map((p) => p.text);
  if (format === 'plain') {
    if (which === 'target') return cues.map((c) => c.text).join('\n');
    const seen = new Set<string>();
    const sources = cues
      .flatMap((c) => sourcesOf(project, version, c.id))
      .filter((p) => !seen.has(p.id) && seen.add(p.id));
    return sources
      .sort(byStart)
      .map((p) => p.text)
      .join('\n');
  }
  const fps = projectFps(project);
  const offset = projectTimecodeOffset(project);
  const roles = new Map(project.roles.map((r) => [r.id, r.name]));
  const rows = cues.map((c) => ({
    cueId: c.id,
    role: roles.get(c.roleId) ?? '',
    startTC: formatProjectTimecode(c.startTime, offset, fps),
    endTC: formatProjectTimecode(c.endTime, offset, fps),
    text: which === 'target' ? c.text : sourceTexts(c.id).join('\n'),
  }));
  return JSON.stringify({ format: CLIPBOARD_FORMAT, versionId, rows }, null, 2);
}

export interface PasteRow {
  cueId: string;
  before: string;
  after: string;
  /** The phrase and its link as they were when the preview was made. */
  expected: string;
}

export interface PastePreview {
  projectId: string;
  versionId: string;
  selectedIds: string[];
  rows: PasteRow[];
}

function expectedState(version: AdaptationVersion, phrase: Phrase): string {
  const { isSelected: _s, ...rest } = phrase;
  return JSON.stringify([rest, linkOf(version, phrase.id)]);
}

function pastedTexts(
  text: string,
  format: 'plain' | 'identified',
  versionId: string,
  cues: Phrase[],
): [string, string][] {
  if (format === 'plain') {
    const lines = text.replace(/\r\n?/g, '\n').replace(/\n$/, '').split('\n');
    if (lines.length !== cues.length) {
      throw new AdaptationError('ROW_COUNT', ADAPTATION_TEXTS.rowCount(lines.length, cues.length));
    }
    return cues.map((c, i) => [c.id, lines[i]]);
  }
  let document: unknown;
  try {
    document = JSON.parse(text);
  } catch {
    throw new AdaptationError('INVALID_CLIPBOARD', ADAPTATION_TEXTS.notJson);
  }
  const doc = document as { format?: unknown; versionId?: unknown; rows?: unknown };
  if (
    doc?.format !== CLIPBOARD_FORMAT ||
    doc.versionId !== versionId ||
    !Array.isArray(doc.rows) ||
    doc.rows.length === 0
  ) {
    throw new AdaptationError('INVALID_CLIPBOARD', ADAPTATION_TEXTS.otherVersion);
  }
  const allowed = new Set(cues.map((c) => c.id));
  const seen = new Set<string>();
  return doc.rows.map((row: { cueId?: unknown; text?: unknown }) => {
    if (typeof row?.cueId !== 'string' || typeof row.text !== 'string') {
      throw new AdaptationError('INVALID_CLIPBOARD', ADAPTATION_TEXTS.badRow);
    }
    if (!allowed.has(row.cueId) || seen.has(row.cueId)) {
      throw new AdaptationError('INVALID_CLIPBOARD', ADAPTATION_TEXTS.unknownRow);
    }
    seen.add(row.cueId);
    return [row.cueId, row.text] as [string, string];
  });
}

export function previewPaste(
  project: ZezeraProject,
  versionId: string,
  ids: readonly string[],
  text: string,
  format: 'plain' | 'identified',
): PastePreview {
  const version = findVersion(project, versionId);
  const cues = selectedCues(version, ids);
  const byId = new Map(cues.map((c) => [c.id, c]));
  return {
    projectId: project.metadata.id,
    versionId,
    selectedIds: cues.map((c) => c.id),
    rows: pastedTexts(text, format, versionId, cues).map(([cueId, after]) => ({
      cueId,
      before: byId.get(cueId)!.text,
      after,
      expected: expectedState(version, byId.get(cueId)!),
    })),
  };
}

/** Applies a preview when nothing it relies on changed since it was made. */
export function applyPaste(
  project: ZezeraProject,
  preview: PastePreview,
  current: { versionId: string; ids: readonly string[] } | null,
): ZezeraProject {
  if (current) {
    const same =
      current.versionId === preview.versionId &&
      current.ids.length === preview.selectedIds.length &&
      current.ids.every((id) => preview.selectedIds.includes(id));
    if (!same) throw new AdaptationError('STALE_PASTE', ADAPTATION_TEXTS.selectionChanged);
  }
  if (project.metadata.id !== preview.projectId) {
    throw new AdaptationError('STALE_PASTE', ADAPTATION_TEXTS.otherProject);
  }
  const ids = preview.rows.map((r) => r.cueId);
  if (new Set(ids).size !== ids.length)
    throw new AdaptationError('STALE_PASTE', ADAPTATION_TEXTS.repeated);
  const version = findVersion(project, preview.versionId);
  for (const row of preview.rows) {
    const phrase = version.phrases.find((p) => p.id === row.cueId);
    if (!phrase || expectedState(version, phrase) !== row.expected) {
      throw new AdaptationError('STALE_PASTE', ADAPTATION_TEXTS.stale);
    }
  }
  return setCueTexts(
    project,
    preview.versionId,
    new Map(preview.rows.map((r) => [r.cueId, r.after])),
  );
}
