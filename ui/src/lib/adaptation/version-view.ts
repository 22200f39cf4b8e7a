/*
 * What the adaptation workspace shows of a version: the filters by role or by track, the roles
 * the focus list offers, the two bands drawn from the shown phrases and the VO selection.
 */
import type { AdaptationVersion, Phrase, Track, ZezeraProject } from '$lib/document/types';

export interface ViewFilters {
  /** The VO band is shown above the adaptation. */
  compareSource: boolean;
  /** Every phrase is shown, whatever the filters. */
  timelineOverview: boolean;
  focusMode: 'role' | 'track';
  /** Null: every role. */
  roleIds: ReadonlySet<string> | null;
  /** Null: every track. */
  trackIds: ReadonlySet<number> | null;
}

export interface VersionView {
  /** Shown adapted phrases. */
  target: Phrase[];
  /** Shown VO phrases. */
  source: Phrase[];
}

export const NO_PHRASE_TRACK = 'Aucune réplique';
export const MISSING_ROLE = 'Rôle absent';
export const NO_ROLE = 'Sans rôle';

/** VO ids some phrase of the version translates. */
export function linkedSourceIds(version: AdaptationVersion): Set<string> {
  return new Set(Object.values(version.cues).flatMap((link) => link.sourceIds));
}

/**
 * The phrases of both bands under the filters: none apply in the overview or without the VO
 * band. By roles both bands keep those roles; by tracks the adaptation keeps its phrases on
 * those tracks and the VO keeps what they translate plus the untranslated VO phrases of those
 * tracks (a VO track the version lacks counts as its first one).
 */
export function versionView(
  project: ZezeraProject,
  version: AdaptationVersion,
  filters: ViewFilters,
): VersionView {
  if (filters.timelineOverview || !filters.compareSource) {
    return { target: version.phrases, source: project.phrases };
  }
  if (filters.focusMode === 'role') {
    const roles = filters.roleIds;
    const keep = (p: Phrase) => !roles || roles.has(p.roleId);
    return { target: version.phrases.filter(keep), source: project.phrases.filter(keep) };
  }
  const tracks = filters.trackIds;
  if (!tracks) return { target: version.phrases, source: project.phrases };
  const target = version.phrases.filter((p) => tracks.has(p.trackId));
  const fromShown = new Set(target.flatMap((p) => version.cues[p.id]?.sourceIds ?? []));
  const linked = linkedSourceIds(version);
  const versionTracks = new Set(version.tracks.map((t) => t.id));
  const firstTrack = version.tracks[0]?.id ?? 0;
  const source = project.phrases.filter((p) => {
    if (fromShown.has(p.id)) return true;
    if (linked.has(p.id)) return false;
    return tracks.has(versionTracks.has(p.trackId) ? p.trackId : firstTrack);
  });
  return { target, source };
}

/**
 * The roles of the focus list: the project's by sort order, then every role id met in the
 * phrases that the project lacks ("Rôle absent", "Sans rôle" for none).
 */
export function focusRoles(
  project: ZezeraProject,
  version: AdaptationVersion | null,
): { id: string; name: string }[] {
  const known = [...project.roles].sort((a, b) => a.sortOrder - b.sortOrder);
  const ids = new Set(known.map((r) => r.id));
  const missing: { id: string; name: string }[] = [];
  for (const phrase of [...project.phrases, ...(version?.phrases ?? [])]) {
    if (ids.has(phrase.roleId)) continue;
    ids.add(phrase.roleId);
    missing.push({ id: phrase.roleId, name: phrase.roleId ? MISSING_ROLE : NO_ROLE });
  }
  return [...known.map((r) => ({ id: r.id, name: r.name })), ...missing];
}

/** The filter with `key` added or removed; an empty filter shows everything (null). */
export function toggledFilter<T>(filter: ReadonlySet<T> | null, key: T): ReadonlySet<T> | null {
  const next = new Set(filter ?? []);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next.size === 0 ? null : next;
}

/** The adapted phrases that translate any of the VO phrases, by start then id. */
export function targetsOfSources(
  version: AdaptationVersion,
  sourceIds: readonly string[],
): string[] {
  const wanted = new Set(sourceIds);
  return version.phrases
    .filter((p) => version.cues[p.id]?.sourceIds.some((id) => wanted.has(id)))
    .sort((a, b) => a.startTime - b.startTime || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
    .map((p) => p.id);
}

/** The selected VO texts by start, one per line. */
export function copySourceSelection(project: ZezeraProject, ids: readonly string[]): string {
  const wanted = new Set(ids);
  return project.phrases
    .filter((p) => wanted.has(p.id))
    .sort((a, b) => a.startTime - b.startTime)
    .map((p) => p.text)
    .join('\n');
}

const placeholderTrack = (track: Track | undefined): Track => ({
  id: 0,
  name: NO_PHRASE_TRACK,
  isVisible: true,
  isLocked: true,
  height: track?.height ?? 56,
});

/**
 * The project as one band draws it: these phrases on these tracks, unselected, one placeholder
 * track "Aucune réplique" when there is no phrase.
 */
export function bandProject(
  project: ZezeraProject,
  phrases: readonly Phrase[],
  tracks: readonly Track[],
): ZezeraProject {
  const empty = phrases.length === 0;
  return {
    ...project,
    phrases: phrases.map((p) => (p.isSelected ? { ...p, isSelected: false } : p)),
    timeline: {
      ...project.timeline,
      tracks: empty ? [placeholderTrack(tracks[0])] : [...tracks],
      selectedPhraseId: undefined,
    },
  };
}
