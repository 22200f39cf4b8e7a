import type { Bookmark, CustomSign, Loop, Phrase } from '$lib/document';
import { clampDelta, movedPhrase, type Doc } from './phrases';
import { stampPhrase } from './segments';
import {
  MIN_DURATION,
  NO_CHANGE,
  placeSpan,
  timeContext,
  timecodeOf,
  type TimeContext,
} from './time';
import { frenchNumber } from '$lib/format/numbers';

/*
 * Pure operations on plans (bookmarks), loops, custom signs and the start timecode. Loops are
 * always numbered by start time.
 */

/** Length of a loop created at a time, seconds. */
export const NEW_LOOP_SECONDS = 10;

export const BUILT_IN_SIGNS: readonly { code: string; label: string; description: string }[] = [
  { code: 'BO', label: 'Bouche ouverte', description: "Le personnage parle à l'écran" },
  { code: 'BF', label: 'Bouche fermée', description: 'Le personnage ne parle pas visiblement' },
  { code: 'inspiration', label: 'Inspiration', description: 'Le personnage inspire' },
  { code: 'expiration', label: 'Expiration', description: 'Le personnage expire' },
  { code: 'soupire', label: 'Soupire', description: 'Le personnage soupire' },
  { code: 'renifle', label: 'Renifle', description: 'Le personnage renifle' },
  { code: 'rire', label: 'Rire', description: 'Le personnage rit' },
  { code: 'pleurs', label: 'Pleurs', description: 'Le personnage pleure' },
];

/** Why a custom sign was not added or renamed, as the sign picker says it. */
export const SIGN_REFUSALS = {
  invalid: 'Le code du signe ne peut pas être vide.',
  'not-found': "Ce signe n'existe plus.",
  collision: 'Ce code est déjà celui d’un autre signe.',
} as const;

/** Numbers 1, 2, … by start time, ties by previous number. Keeps the list order. */
export function renumberLoops(loops: readonly Loop[]): Loop[] {
  const ranked = [...loops].sort(
    (a, b) => a.startTime - b.startTime || a.autoNumber - b.autoNumber,
  );
  const rank = new Map(ranked.map((loop, i) => [loop.id, i + 1]));
  return loops.map((loop) =>
    loop.autoNumber === rank.get(loop.id) ? loop : { ...loop, autoNumber: rank.get(loop.id)! },
  );
}

/** "B001" for loops, "P001" for plans. */
export function markerCode(prefix: 'B' | 'P', number: number): string {
  return prefix + String(number).padStart(3, '0');
}

/** Plan numbers by time order (ties by id), from 1. */
export function planNumbers(bookmarks: readonly Bookmark[]): Map<string, number> {
  const ordered = [...bookmarks].sort(
    (a, b) => a.timecode - b.timecode || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
  return new Map(ordered.map((bookmark, i) => [bookmark.id, i + 1]));
}

/** A marker's label: code, label and timecode, as the style asks, joined with " · ". */
export function markerLabel(
  code: string,
  label: string,
  timecode: string,
  show: { showNumber: boolean; showTimecode: boolean },
): string {
  return [
    show.showNumber ? code : '',
    label === code ? '' : label,
    show.showTimecode ? timecode : '',
  ]
    .filter((part) => part.length > 0)
    .join(' · ');
}

export function stampLoop(loop: Loop, time: TimeContext): Loop {
  return {
    ...loop,
    startTC: timecodeOf(loop.startTime, time),
    endTC: timecodeOf(loop.endTime, time),
  };
}

export function stampBookmark(bookmark: Bookmark, time: TimeContext): Bookmark {
  return { ...bookmark, timecodeString: timecodeOf(bookmark.timecode, time) };
}

export type LoopFields = Pick<Loop, 'startTime' | 'endTime'> &
  Partial<Pick<Loop, 'label' | 'roleIds'>>;

/** Adds a loop numbered after the others, then renumbers; the loop as numbered. */
export function addLoop(doc: Doc, id: string, fields: LoopFields): { doc: Doc; loop: Loop } | null {
  if (fields.endTime - fields.startTime < MIN_DURATION - NO_CHANGE) return null;
  const highest = Math.max(0, ...doc.loops.map((loop) => loop.autoNumber));
  const created = stampLoop(
    {
      id,
      autoNumber: highest + 1,
      label: fields.label ?? '',
      startTime: fields.startTime,
      endTime: fields.endTime,
      startTC: '',
      endTC: '',
      roleIds: fields.roleIds ?? [],
    },
    timeContext(doc),
  );
  const loops = renumberLoops([...doc.loops, created]);
  return { doc: { ...doc, loops }, loop: loops.at(-1)! };
}

/** The span of a loop created at `time`: ten seconds, at least the minimum, inside the band. */
export function loopSpanAt(doc: Doc, time: number) {
  return placeSpan(time, NEW_LOOP_SECONDS, doc.timeline.totalDuration);
}

function sameFields<T extends object>(item: T, patch: Partial<T>): boolean {
  return (Object.keys(patch) as (keyof T)[]).every(
    (key) => JSON.stringify(patch[key]) === JSON.stringify(item[key]),
  );
}

export function updateLoop(doc: Doc, id: string, patch: Partial<Omit<Loop, 'id'>>): Doc | null {
  const loop = doc.loops.find((l) => l.id === id);
  if (!loop || sameFields(loop, patch)) return null;
  const next = stampLoop({ ...loop, ...patch }, timeContext(doc));
  if (next.endTime - next.startTime < MIN_DURATION - NO_CHANGE) return null;
  const loops = doc.loops.map((l) => (l.id === id ? next : l));
  return { ...doc, loops: next.startTime !== loop.startTime ? renumberLoops(loops) : loops };
}

export function removeLoops(doc: Doc, ids: ReadonlySet<string>): Doc | null {
  const loops = doc.loops.filter((loop) => !ids.has(loop.id));
  return loops.length === doc.loops.length ? null : { ...doc, loops: renumberLoops(loops) };
}

export type BookmarkFields = Pick<Bookmark, 'timecode'> &
  Partial<Pick<Bookmark, 'label' | 'source' | 'color'>>;

export function newBookmark(doc: Doc, id: string, fields: BookmarkFields): Bookmark {
  return stampBookmark(
    { label: '', source: 'manual', ...fields, id, timecodeString: '' },
    timeContext(doc),
  );
}

export function updateBookmark(doc: Doc, id: string, patch: Partial<Omit<Bookmark, 'id'>>) {
  const bookmark = doc.bookmarks.find((b) => b.id === id);
  if (!bookmark || sameFields(bookmark, patch)) return null;
  const next = stampBookmark({ ...bookmark, ...patch }, timeContext(doc));
  return { ...doc, bookmarks: doc.bookmarks.map((b) => (b.id === id ? next : b)) };
}

export function removeBookmarks(doc: Doc, ids: ReadonlySet<string>): Doc | null {
  const bookmarks = doc.bookmarks.filter((bookmark) => !ids.has(bookmark.id));
  return bookmarks.length === doc.bookmarks.length ? null : { ...doc, bookmarks };
}

function signTaken(doc: Doc, code: string, except?: string): boolean {
  return (
    BUILT_IN_SIGNS.some((sign) => sign.code === code) ||
    doc.customSigns.some((sign) => sign.code === code && sign.code !== except)
  );
}

export function addCustomSign(doc: Doc, code: string, label?: string): Doc | null {
  const trimmed = code.trim();
  if (!trimmed || signTaken(doc, trimmed)) return null;
  const sign: CustomSign = label ? { code: trimmed, label } : { code: trimmed };
  return { ...doc, customSigns: [...doc.customSigns, sign] };
}

export type RenameSignResult =
  { ok: true; doc: Doc } | { ok: false; reason: 'invalid' | 'not-found' | 'collision' };

export function renameCustomSign(
  doc: Doc,
  code: string,
  newCode: string,
  label?: string,
): RenameSignResult {
  const trimmed = newCode.trim();
  if (!trimmed) return { ok: false, reason: 'invalid' };
  const sign = doc.customSigns.find((s) => s.code === code);
  if (!sign) return { ok: false, reason: 'not-found' };
  if (signTaken(doc, trimmed, code)) return { ok: false, reason: 'collision' };
  const renamed: CustomSign = { ...sign, code: trimmed, ...(label ? { label } : {}) };
  const customSigns = doc.customSigns.map((s) => (s === sign ? renamed : s));
  return { ok: true, doc: { ...doc, customSigns } };
}

export function removeCustomSign(doc: Doc, code: string): Doc | null {
  const customSigns = doc.customSigns.filter((sign) => sign.code !== code);
  return customSigns.length === doc.customSigns.length ? null : { ...doc, customSigns };
}

/** Every timecode text of phrases, loops and plans (and adaptation copies) recomputed. */
export function restampAll(doc: Doc): Doc {
  const time = timeContext(doc);
  const phrase = (p: Phrase) => stampPhrase(p, time);
  return {
    ...doc,
    phrases: doc.phrases.map(phrase),
    loops: doc.loops.map((loop) => stampLoop(loop, time)),
    bookmarks: doc.bookmarks.map((bookmark) => stampBookmark(bookmark, time)),
    ...(doc.adaptation
      ? {
          adaptation: {
            ...doc.adaptation,
            versions: doc.adaptation.versions.map((v) => ({
              ...v,
              phrases: v.phrases.map(phrase),
            })),
          },
        }
      : {}),
  };
}

/** The start timecode, rounded to the frame and at least 0; null when unchanged. */
export function setStartTimecodeOffset(doc: Doc, seconds: number): Doc | null {
  if (!Number.isFinite(seconds)) return null;
  const { fps } = timeContext(doc);
  const offset = Math.max(0, Math.round(seconds * fps) / fps);
  if (Math.abs(offset - (doc.timeline.startTimecodeOffset ?? 0)) <= NO_CHANGE) return null;
  return restampAll({ ...doc, timeline: { ...doc.timeline, startTimecodeOffset: offset } });
}

export interface MarkerSelection {
  phraseIds: readonly string[];
  loopIds: readonly string[];
  bookmarkIds: readonly string[];
}

/** Shifts every selected phrase, loop and plan by one delta, kept inside the band. */
export function nudgeSelection(doc: Doc, selection: MarkerSelection, delta: number): Doc | null {
  const phraseIds = new Set(selection.phraseIds);
  const loopIds = new Set(selection.loopIds);
  const bookmarkIds = new Set(selection.bookmarkIds);
  const phrases = doc.phrases.filter((p) => phraseIds.has(p.id));
  const loops = doc.loops.filter((l) => loopIds.has(l.id));
  const bookmarks = doc.bookmarks.filter((b) => bookmarkIds.has(b.id));
  const starts = [
    ...phrases.map((p) => p.startTime),
    ...loops.map((l) => l.startTime),
    ...bookmarks.map((b) => b.timecode),
  ];
  const ends = [
    ...phrases.map((p) => p.endTime),
    ...loops.map((l) => l.endTime),
    ...bookmarks.map((b) => b.timecode),
  ];
  if (starts.length === 0) return null;
  const allowed = clampDelta(
    delta,
    Math.min(...starts),
    Math.max(...ends),
    doc.timeline.totalDuration,
  );
  if (Math.abs(allowed) <= NO_CHANGE) return null;
  const time = timeContext(doc);
  return {
    ...doc,
    phrases: doc.phrases.map((p) => (phraseIds.has(p.id) ? movedPhrase(doc, p, allowed)! : p)),
    loops: renumberLoops(
      doc.loops.map((l) =>
        loopIds.has(l.id)
          ? stampLoop(
              { ...l, startTime: l.startTime + allowed, endTime: l.endTime + allowed },
              time,
            )
          : l,
      ),
    ),
    bookmarks: doc.bookmarks.map((b) =>
      bookmarkIds.has(b.id) ? stampBookmark({ ...b, timecode: b.timecode + allowed }, time) : b,
    ),
  };
}

/** Roles of the phrases overlapping the loop, distinct, in phrase order. */
export function loopDetectedRoleIds(doc: Doc, loop: Loop): string[] {
  const ids = doc.phrases
    .filter((p) => p.endTime > loop.startTime && p.startTime < loop.endTime)
    .map((p) => p.roleId);
  return [...new Set(ids)];
}

/** The loop's role list with one role toggled; a list covering every present role is []. */
export function toggledLoopRoles(doc: Doc, loop: Loop, roleId: string): string[] {
  const present = loopDetectedRoleIds(doc, loop);
  const current = loop.roleIds.length > 0 ? loop.roleIds : present;
  const next = current.includes(roleId)
    ? current.filter((id) => id !== roleId)
    : [...current, roleId];
  return present.every((id) => next.includes(id)) ? [] : next;
}

/** Plans sorted by time: the first after (or last before) `time` by more than 1 ms. */
export function neighbourBookmark(doc: Doc, time: number, direction: 1 | -1): Bookmark | undefined {
  const sorted = [...doc.bookmarks].sort((a, b) => a.timecode - b.timecode);
  return direction > 0
    ? sorted.find((b) => b.timecode > time + 0.001)
    : sorted.reverse().find((b) => b.timecode < time - 0.001);
}

/** Automatic plans replaced by one per detected time; manual plans kept. */
export function applyDetectedShots(
  doc: Doc,
  times: readonly number[],
  threshold: number,
  newId: () => string,
  now: Date,
): Doc {
  const manual = doc.bookmarks.filter((b) => b.source !== 'auto');
  const detected = times.map((t) => newBookmark(doc, newId(), { timecode: t, source: 'auto' }));
  return {
    ...doc,
    bookmarks: [...manual, ...detected],
    timeline: {
      ...doc.timeline,
      shotDetection: { threshold, lastRunAt: now.toISOString() },
    },
  };
}

/** A loop's length: "12,3s" under a minute, else "2m05s". */
export function loopDurationText(seconds: number): string {
  if (seconds < 60) return `${frenchNumber(seconds, 1)}s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}m${String(whole % 60).padStart(2, '0')}s`;
}
