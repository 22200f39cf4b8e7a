import { defaultTrack, MAX_TRACKS, trackName, type Track } from '$lib/document';
import { mapPhrases, roleForTrack, withPhrases, type Doc } from './phrases';

/*
 * Pure operations on the band's tracks (1 to 8, id = index) and on the track of phrases. After
 * every structural change tracks are renumbered and phrases follow their track.
 */

export const MIN_TRACKS = 1;
export { MAX_TRACKS };

export function withTracks(doc: Doc, tracks: Track[]): Doc {
  return { ...doc, timeline: { ...doc.timeline, tracks } };
}

/**
 * The tracks after a structural change, the active track following its track to its new index
 * (`newIndex` answers undefined for a removed track, which leaves no active track).
 */
function withRenumberedTracks(
  doc: Doc,
  tracks: Track[],
  newIndex: (old: number) => number | undefined,
): Doc {
  const { activeTrackId: active, ...timeline } = doc.timeline;
  const moved = active === undefined ? undefined : newIndex(active);
  return {
    ...doc,
    timeline: { ...timeline, tracks, ...(moved === undefined ? {} : { activeTrackId: moved }) },
  };
}

function mapTrack(doc: Doc, id: number, change: (track: Track) => Track | null): Doc | null {
  const track = doc.timeline.tracks[id];
  const next = track ? change(track) : null;
  if (!next || next === track) return null;
  return withTracks(
    doc,
    doc.timeline.tracks.map((t) => (t === track ? next : t)),
  );
}

export function addTrack(doc: Doc): Doc | null {
  const { tracks } = doc.timeline;
  if (tracks.length >= MAX_TRACKS) return null;
  return withTracks(doc, [...tracks, defaultTrack(tracks.length)]);
}

export function renameTrack(doc: Doc, index: number, name: string): Doc | null {
  const trimmed = name.trim();
  if (!trimmed) return null;
  return mapTrack(doc, index, (track) =>
    track.name === trimmed && track.nameIsCustom
      ? null
      : { ...track, name: trimmed, nameIsCustom: true },
  );
}

/** Binds the role: the track takes its id, name and colour, custom flags cleared. */
export function assignRoleToTrack(doc: Doc, index: number, roleId: string): Doc | null {
  const role = doc.roles.find((r) => r.id === roleId);
  if (!role) return null;
  return mapTrack(doc, index, (track) => {
    const { nameIsCustom: _n, colorIsCustom: _c, ...plain } = track;
    const bound = { ...plain, roleId, name: role.name, color: role.color };
    return JSON.stringify(bound) === JSON.stringify(track) ? null : bound;
  });
}

export function setTrackColor(doc: Doc, index: number, color: string): Doc | null {
  return mapTrack(doc, index, (track) =>
    track.colorIsCustom && track.color === color ? null : { ...track, color, colorIsCustom: true },
  );
}

/** Unbinds the role; the name keeps its text as a custom one. */
export function resetTrackRolePreset(doc: Doc, index: number): Doc | null {
  return mapTrack(doc, index, (track) => {
    const { roleId: _r, color: _c, colorIsCustom: _cc, ...plain } = track;
    const reset = { ...plain, nameIsCustom: true };
    return JSON.stringify(reset) === JSON.stringify(track) ? null : reset;
  });
}

export function applyTrackRoleToAllCues(doc: Doc, index: number): Doc | null {
  const roleId = doc.timeline.tracks[index]?.roleId;
  if (!roleId || !doc.roles.some((role) => role.id === roleId)) return null;
  return mapPhrases(doc, null, (phrase) =>
    phrase.trackId === index && phrase.roleId !== roleId ? { ...phrase, roleId } : null,
  );
}

export type RemoveTrackResult =
  | { ok: true; doc: Doc }
  | { ok: false; reason: 'minimum' }
  | { ok: false; reason: 'needsConfirmation'; count: number };

/** Removes an empty track, renumbering the later tracks and their phrases. */
export function removeTrack(doc: Doc, index: number): RemoveTrackResult {
  const { tracks } = doc.timeline;
  if (tracks.length <= MIN_TRACKS || !Number.isInteger(index) || !tracks[index]) {
    return { ok: false, reason: 'minimum' };
  }
  const count = doc.phrases.filter((phrase) => phrase.trackId === index).length;
  if (count > 0) return { ok: false, reason: 'needsConfirmation', count };
  const renumbered = tracks
    .filter((_, i) => i !== index)
    .map((t, i) => (t.id === i ? t : { ...t, id: i }));
  const phrases = doc.phrases.map((p) =>
    p.trackId > index ? { ...p, trackId: p.trackId - 1 } : p,
  );
  const after = (old: number) => (old === index ? undefined : old > index ? old - 1 : old);
  return { ok: true, doc: withPhrases(withRenumberedTracks(doc, renumbered, after), phrases) };
}

/** Phrases of track `from` moved to `to`, their roles following the track. */
export function moveTrackPhrasesTo(doc: Doc, from: number, to: number): Doc | null {
  if (from === to || !doc.timeline.tracks[from] || !doc.timeline.tracks[to]) return null;
  return mapPhrases(doc, null, (phrase) =>
    phrase.trackId === from
      ? { ...phrase, trackId: to, roleId: roleForTrack(doc, to, phrase.roleId) }
      : null,
  );
}

/** Tracks in the order of their old ids; phrases follow. Null unless one id per track. */
export function reorderTracks(doc: Doc, orderedOldIds: readonly number[]): Doc | null {
  const { tracks } = doc.timeline;
  const valid =
    orderedOldIds.length === tracks.length &&
    new Set(orderedOldIds).size === tracks.length &&
    orderedOldIds.every((id) => Number.isInteger(id) && id >= 0 && id < tracks.length);
  if (!valid) {
    console.warn('[tracks] ordre des pistes invalide', orderedOldIds);
    return null;
  }
  if (orderedOldIds.every((id, i) => id === i)) return null;
  const newIndex = new Map(orderedOldIds.map((old, i) => [old, i]));
  const reordered = orderedOldIds.map((old, i) => ({ ...tracks[old], id: i }));
  const phrases = doc.phrases.map((p) =>
    newIndex.has(p.trackId) ? { ...p, trackId: newIndex.get(p.trackId)! } : p,
  );
  return withPhrases(
    withRenumberedTracks(doc, reordered, (old) => newIndex.get(old)),
    phrases,
  );
}

/** Moves phrases to `index`, their roles following the track; null when none changes track. */
export function assignPhrasesToTrack(doc: Doc, ids: ReadonlySet<string>, index: number) {
  if (!doc.timeline.tracks[index]) return null;
  return mapPhrases(doc, ids, (phrase) =>
    phrase.trackId === index
      ? null
      : { ...phrase, trackId: index, roleId: roleForTrack(doc, index, phrase.roleId) },
  );
}

/** Every phrase moved by `delta` tracks; nothing at all when one would leave the range. */
export function moveSelectedPhrasesTrack(doc: Doc, ids: ReadonlySet<string>, delta: number) {
  const count = doc.timeline.tracks.length;
  const moving = doc.phrases.filter((p) => ids.has(p.id));
  if (delta === 0 || moving.length === 0) return null;
  if (moving.some((p) => p.trackId + delta < 0 || p.trackId + delta >= count)) return null;
  return mapPhrases(doc, ids, (phrase) => ({
    ...phrase,
    trackId: phrase.trackId + delta,
    roleId: roleForTrack(doc, phrase.trackId + delta, phrase.roleId),
  }));
}

/** Tracks bound to the role follow its new name and colour unless customised. */
export function followRole(
  tracks: readonly Track[],
  role: { id: string; name: string; color: string },
) {
  return tracks.map((track) => {
    if (track.roleId !== role.id) return track;
    const name = track.nameIsCustom ? track.name : role.name;
    const color = track.colorIsCustom ? track.color : role.color;
    return name === track.name && color === track.color ? track : { ...track, name, color };
  });
}

/** Tracks bound to a deleted role become unbound. */
export function unbindRole(tracks: readonly Track[], roleId: string): Track[] {
  return tracks.map((track) => {
    if (track.roleId !== roleId) return track;
    const { roleId: _r, nameIsCustom: _n, colorIsCustom: _c, ...plain } = track;
    return plain;
  });
}

/** The track new phrases go to: the stored active track, the selected phrase's, else visible. */
export function activeTrackIndex(doc: Doc, selectedTrack: number | undefined): number {
  const { tracks, activeTrackId } = doc.timeline;
  if (activeTrackId !== undefined && tracks[activeTrackId]) return activeTrackId;
  if (selectedTrack !== undefined && tracks[selectedTrack]) return selectedTrack;
  const visible = tracks.findIndex((track) => track.isVisible);
  return visible >= 0 ? visible : 0;
}

/** The next non-hidden track after `current` (wrapping); needs two of them. */
export function cycledTrack(doc: Doc, current: number, step: 1 | -1): number | null {
  const visible = doc.timeline.tracks.filter((t) => t.isVisible).map((t) => t.id);
  if (visible.length < 2) return null;
  const at = visible.indexOf(current);
  if (at < 0) return step > 0 ? visible[0] : visible[visible.length - 1];
  return visible[(at + step + visible.length) % visible.length];
}

export { trackName };
