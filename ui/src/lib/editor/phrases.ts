import type { Phrase, Role, Segment, ZezeraProject } from '$lib/document';
import {
  phraseFullyStyled,
  retimePhrase,
  scaleSegments,
  stampPhrase,
  withPhraseStyle,
  type PhraseStyle,
} from './segments';
import { MIN_DURATION, NO_CHANGE, placeSpan, timeContext, type TimeContext } from './time';

/*
 * Pure phrase operations: each takes the document and answers the changed document, or null
 * when the request changes nothing or is refused. Lists are replaced, never changed in place.
 */

/** Sign text of a sign phrase: the code in parentheses. */
export const signText = (sign: string) => `(${sign})`;

export type Doc = ZezeraProject;

/** A phrase as created or pasted: everything but its id and derived fields. */
export type PhraseFields = Pick<Phrase, 'startTime' | 'endTime' | 'roleId' | 'trackId'> &
  Partial<Pick<Phrase, 'segments' | 'text'>>;

/** A copied phrase: the phrase without its id. */
export type CopiedPhrase = Omit<Phrase, 'id'>;

export function withPhrases(doc: Doc, phrases: Phrase[]): Doc {
  return { ...doc, phrases };
}

export function findPhrase(doc: Doc, id: string): Phrase | undefined {
  return doc.phrases.find((phrase) => phrase.id === id);
}

/** The document with the phrases of `ids` passed through `change` (null keeps one as it is). */
export function mapPhrases(
  doc: Doc,
  ids: ReadonlySet<string> | null,
  change: (phrase: Phrase) => Phrase | null,
): Doc | null {
  let changed = false;
  const phrases = doc.phrases.map((phrase) => {
    if (ids && !ids.has(phrase.id)) return phrase;
    const next = change(phrase);
    if (!next || next === phrase) return phrase;
    changed = true;
    return next;
  });
  return changed ? withPhrases(doc, phrases) : null;
}

export function mapPhrase(doc: Doc, id: string, change: (phrase: Phrase) => Phrase | null) {
  return mapPhrases(doc, new Set([id]), change);
}

/** Roles ordered by `sortOrder`, stable. */
export function sortedRoles(roles: readonly Role[]): Role[] {
  return roles
    .map((role, index) => ({ role, index }))
    .sort((a, b) => a.role.sortOrder - b.role.sortOrder || a.index - b.index)
    .map(({ role }) => role);
}

/** The role a phrase on track `trackId` takes: the track's bound role when it exists. */
export function roleForTrack(doc: Doc, trackId: number, fallback: string): string {
  const bound = doc.timeline.tracks[trackId]?.roleId;
  return bound && doc.roles.some((role) => role.id === bound) ? bound : fallback;
}

export function buildPhrase(id: string, fields: PhraseFields, time: TimeContext): Phrase {
  const segments: Segment[] = fields.segments ?? [
    { text: fields.text ?? '', startTime: fields.startTime, endTime: fields.endTime },
  ];
  return stampPhrase(
    {
      id,
      startTime: fields.startTime,
      endTime: fields.endTime,
      startTC: '',
      endTC: '',
      text: '',
      roleId: fields.roleId,
      trackId: fields.trackId,
      formatting: { isBold: false, isItalic: false, hasUnderline: false },
      segments,
    },
    time,
  );
}

export function insertPhrase(doc: Doc, phrase: Phrase): Doc {
  return withPhrases(doc, [...doc.phrases, phrase]);
}

/**
 * Fields of a phrase created at `start` lasting `length` seconds, kept inside the band and at
 * least the minimum long (moved back when created at its very end); null when the band is
 * shorter than the minimum.
 */
export function spanAt(doc: Doc, start: number, length: number) {
  return placeSpan(start, length, doc.timeline.totalDuration);
}

/** A copy right after the phrase, segments scaled into its span; null without room. */
export function duplicateOf(doc: Doc, id: string, newId: string): Phrase | null {
  const phrase = findPhrase(doc, id);
  if (!phrase) return null;
  const start = phrase.endTime;
  const end = Math.min(start + (phrase.endTime - phrase.startTime), doc.timeline.totalDuration);
  if (end - start < MIN_DURATION - NO_CHANGE) return null;
  const segments = scaleSegments(phrase.segments, [phrase.startTime, phrase.endTime], [start, end]);
  return stampPhrase(
    { ...phrase, id: newId, startTime: start, endTime: end, segments },
    timeContext(doc),
  );
}

export type PhrasePatch = Partial<Omit<Phrase, 'id'>>;

function sameValue(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** The phrase with the patch merged, segments re-timed and the role following the track. */
export function patchedPhrase(doc: Doc, phrase: Phrase, patch: PhrasePatch): Phrase | null {
  const keys = Object.keys(patch) as (keyof PhrasePatch)[];
  if (keys.every((key) => sameValue(patch[key], phrase[key]))) return null;
  let next: Phrase = { ...phrase, ...patch };
  if (next.endTime - next.startTime < MIN_DURATION - NO_CHANGE) return null;
  const timesChanged = next.startTime !== phrase.startTime || next.endTime !== phrase.endTime;
  if (timesChanged && !patch.segments) {
    next = { ...next, segments: retimePhrase(phrase, next.startTime, next.endTime).segments };
  }
  if (
    patch.trackId !== undefined &&
    patch.trackId !== phrase.trackId &&
    patch.roleId === undefined
  ) {
    next.roleId = roleForTrack(doc, patch.trackId, phrase.roleId);
  }
  return stampPhrase(next, timeContext(doc));
}

export interface PhraseTimes {
  id: string;
  startTime: number;
  endTime: number;
  trackId?: number;
  roleId?: string;
}

export function updateMultiple(doc: Doc, entries: readonly PhraseTimes[]): Doc | null {
  const byId = new Map(entries.map((entry) => [entry.id, entry]));
  return mapPhrases(doc, new Set(byId.keys()), (phrase) => {
    const { id: _id, ...patch } = byId.get(phrase.id)!;
    return patchedPhrase(doc, phrase, patch);
  });
}

/** The delta reduced so that [start + delta, end + delta] stays inside the band. */
export function clampDelta(delta: number, start: number, end: number, total: number): number {
  return Math.min(Math.max(delta, -start), total - end);
}

export function movedPhrase(doc: Doc, phrase: Phrase, delta: number): Phrase | null {
  if (Math.abs(delta) <= NO_CHANGE) return null;
  return stampPhrase(
    retimePhrase(phrase, phrase.startTime + delta, phrase.endTime + delta),
    timeContext(doc),
  );
}

export function movePhrase(doc: Doc, id: string, delta: number): Doc | null {
  return mapPhrase(doc, id, (phrase) =>
    movedPhrase(
      doc,
      phrase,
      clampDelta(delta, phrase.startTime, phrase.endTime, doc.timeline.totalDuration),
    ),
  );
}

export function resizePhraseStart(doc: Doc, id: string, delta: number): Doc | null {
  return mapPhrase(doc, id, (phrase) => {
    const start = Math.min(Math.max(0, phrase.startTime + delta), phrase.endTime - MIN_DURATION);
    if (Math.abs(start - phrase.startTime) <= NO_CHANGE) return null;
    return stampPhrase(retimePhrase(phrase, start, phrase.endTime), timeContext(doc));
  });
}

export function resizePhraseEnd(doc: Doc, id: string, delta: number): Doc | null {
  return mapPhrase(doc, id, (phrase) => {
    const end = Math.max(
      Math.min(doc.timeline.totalDuration, phrase.endTime + delta),
      phrase.startTime + MIN_DURATION,
    );
    if (Math.abs(end - phrase.endTime) <= NO_CHANGE) return null;
    return stampPhrase(retimePhrase(phrase, phrase.startTime, end), timeContext(doc));
  });
}

export function removePhrases(doc: Doc, ids: ReadonlySet<string>): Doc | null {
  const phrases = doc.phrases.filter((phrase) => !ids.has(phrase.id));
  return phrases.length === doc.phrases.length ? null : withPhrases(doc, phrases);
}

/** The phrases of `ids` sorted by start, without their ids. */
export function copiedPhrases(doc: Doc, ids: readonly string[]): CopiedPhrase[] {
  const wanted = new Set(ids);
  return doc.phrases
    .filter((phrase) => wanted.has(phrase.id))
    .sort((a, b) => a.startTime - b.startTime)
    .map(({ id: _id, isSelected: _selected, ...rest }) => rest);
}

/**
 * The clipboard placed so that its earliest phrase starts at `time`, keeping offsets; on
 * `track` when everything came from one track, else each on its own track.
 */
export function pastedPhrases(
  doc: Doc,
  clipboard: readonly CopiedPhrase[],
  time: number,
  track: number,
  newId: () => string,
): Phrase[] {
  if (clipboard.length === 0) return [];
  const earliest = Math.min(...clipboard.map((phrase) => phrase.startTime));
  const oneTrack = new Set(clipboard.map((phrase) => phrase.trackId)).size === 1;
  const stamp = timeContext(doc);
  const delta = time - earliest;
  return clipboard.map((copied) => {
    const trackId = oneTrack ? track : copied.trackId;
    const segments = copied.segments.map((s) => ({
      ...s,
      startTime: s.startTime + delta,
      endTime: s.endTime + delta,
    }));
    return stampPhrase(
      {
        ...copied,
        id: newId(),
        startTime: copied.startTime + delta,
        endTime: copied.endTime + delta,
        trackId,
        roleId:
          trackId === copied.trackId ? copied.roleId : roleForTrack(doc, trackId, copied.roleId),
        segments,
      },
      stamp,
    );
  });
}

/** Positions of every case-insensitive, non-overlapping occurrence of `search` in `text`. */
/** Case-insensitive occurrences, each search resuming after the previous one. */
export function occurrences(text: string, search: string): number[] {
  const haystack = text.toLowerCase();
  const needle = search.toLowerCase();
  const found: number[] = [];
  for (
    let at = haystack.indexOf(needle);
    at >= 0;
    at = haystack.indexOf(needle, at + needle.length)
  ) {
    found.push(at);
  }
  return found;
}

/** The occurrences at offsets `found` (ascending, not overlapping) replaced in the segment. */
function replaceAt(
  segment: Segment,
  found: readonly number[],
  search: string,
  replacement: string,
) {
  if (found.length === 0) return { segment, count: 0 };
  const growth = replacement.length - search.length;
  // An offset inside a replaced occurrence stays inside its replacement.
  const mapOffset = (offset: number) => {
    let shift = 0;
    for (const at of found) {
      if (offset <= at) break;
      if (offset < at + search.length)
        return at + shift + Math.min(offset - at, replacement.length);
      shift += growth;
    }
    return offset + shift;
  };
  let text = '';
  let last = 0;
  for (const at of found) {
    text += segment.text.slice(last, at) + replacement;
    last = at + search.length;
  }
  text += segment.text.slice(last);
  const runs = segment.runs?.map((run) => ({
    ...run,
    start: mapOffset(run.start),
    end: mapOffset(run.end),
  }));
  return { segment: { ...segment, text, ...(runs ? { runs } : {}) }, count: found.length };
}

/** Every occurrence replaced in every segment; the count; null for an empty search or none. */
export function replaceAllText(
  doc: Doc,
  search: string,
  replacement: string,
): { doc: Doc; count: number } | null {
  if (search.length === 0) return null;
  let count = 0;
  const time = timeContext(doc);
  const next = mapPhrases(doc, null, (phrase) => {
    let changed = false;
    const segments = phrase.segments.map((segment) => {
      const result = replaceAt(segment, occurrences(segment.text, search), search, replacement);
      count += result.count;
      changed ||= result.count > 0;
      return result.segment;
    });
    return changed ? stampPhrase({ ...phrase, segments }, time) : null;
  });
  return next ? { doc: next, count } : null;
}

export function setPhrasesRole(doc: Doc, ids: ReadonlySet<string>, roleId: string): Doc | null {
  if (!doc.roles.some((role) => role.id === roleId)) return null;
  return mapPhrases(doc, ids, (phrase) =>
    phrase.roleId === roleId ? null : { ...phrase, roleId },
  );
}

/** Each phrase one role further along the sorted roles, wrapping; needs two roles. */
export function cyclePhrasesRole(
  doc: Doc,
  ids: ReadonlySet<string>,
  direction: 'next' | 'prev',
): Doc | null {
  const roles = sortedRoles(doc.roles);
  if (roles.length < 2) return null;
  const step = direction === 'next' ? 1 : -1;
  return mapPhrases(doc, ids, (phrase) => {
    const at = roles.findIndex((role) => role.id === phrase.roleId);
    const next = roles[(at + step + roles.length) % roles.length];
    return next.id === phrase.roleId ? null : { ...phrase, roleId: next.id };
  });
}

export function roleAtIndex(doc: Doc, index: number): Role | undefined {
  return sortedRoles(doc.roles)[index];
}

export function setPhrasesFormat(
  doc: Doc,
  ids: ReadonlySet<string>,
  style: PhraseStyle,
  on: boolean,
): Doc | null {
  const time = timeContext(doc);
  return mapPhrases(doc, ids, (phrase) => {
    const styled = stampPhrase(withPhraseStyle(phrase, style, on), time);
    return sameValue(styled.segments, phrase.segments) ? null : styled;
  });
}

export function togglePhraseStyle(doc: Doc, id: string, style: PhraseStyle): Doc | null {
  const phrase = findPhrase(doc, id);
  if (!phrase) return null;
  return setPhrasesFormat(doc, new Set([id]), style, !phraseFullyStyled(phrase, style));
}

export function phrasesAllFullyStyled(doc: Doc, ids: readonly string[], style: PhraseStyle) {
  const wanted = new Set(ids);
  const phrases = doc.phrases.filter((phrase) => wanted.has(phrase.id));
  return phrases.length > 0 && phrases.every((phrase) => phraseFullyStyled(phrase, style));
}

/** One occurrence of `length` characters at `offset` of segment `index` replaced. */
export function replaceOccurrence(
  doc: Doc,
  at: { phraseId: string; segmentIndex: number; offset: number; length: number },
  replacement: string,
): Doc | null {
  const time = timeContext(doc);
  return mapPhrase(doc, at.phraseId, (phrase) => {
    const segment = phrase.segments[at.segmentIndex];
    if (!segment || at.offset + at.length > segment.text.length) return null;
    const matched = segment.text.slice(at.offset, at.offset + at.length);
    const result = replaceAt(segment, [at.offset], matched, replacement);
    const segments = phrase.segments.map((s, i) => (i === at.segmentIndex ? result.segment : s));
    return stampPhrase({ ...phrase, segments }, time);
  });
}
