import type { Phrase, Segment } from '$lib/document';
import { overlaps } from './overlaps';
import { findPhrase, mapPhrase, withPhrases, type Doc } from './phrases';
import {
  cutOffset,
  cutSegment,
  hasGapAfter,
  joinSegments,
  pauseAt,
  segmentsOrWhole,
  stampPhrase,
  type TextMeasurer,
} from './segments';
import { GAP_TOLERANCE, MIN_DURATION, NO_CHANGE, timeContext } from './time';

/*
 * Pure operations on the segments of one phrase and on splitting and joining phrases. Index i
 * designates the boundary between segment i and segment i + 1.
 */

function withSegments(doc: Doc, phrase: Phrase, segments: Segment[]): Phrase {
  return stampPhrase({ ...phrase, segments }, timeContext(doc));
}

/** The phrase's segments with i and i + 1 replaced, or null when there is no boundary i. */
function atBoundary(
  doc: Doc,
  id: string,
  i: number,
  change: (left: Segment, right: Segment, phrase: Phrase) => Segment[] | null,
): Doc | null {
  return mapPhrase(doc, id, (phrase) => {
    const { segments } = phrase;
    if (!Number.isInteger(i) || i < 0 || i + 1 >= segments.length) return null;
    const replaced = change(segments[i], segments[i + 1], phrase);
    if (!replaced) return null;
    return withSegments(doc, phrase, [
      ...segments.slice(0, i),
      ...replaced,
      ...segments.slice(i + 2),
    ]);
  });
}

const longEnough = (start: number, end: number) => end - start >= MIN_DURATION - NO_CHANGE;

/** Splits the segment strictly containing `time`; the text at phrase offset `textIndex`. */
export function splitPhrase(
  doc: Doc,
  id: string,
  time: number,
  textIndex: number,
): { doc: Doc; index: number } | null {
  const phrase = findPhrase(doc, id);
  if (!phrase) return null;
  const index = phrase.segments.findIndex((s) => s.startTime < time && time < s.endTime);
  if (index < 0) return null;
  const segment = phrase.segments[index];
  if (!longEnough(segment.startTime, time) || !longEnough(time, segment.endTime)) return null;
  const before = phrase.segments.slice(0, index).reduce((n, s) => n + s.text.length, 0);
  const parts = cutSegment(segment, time, textIndex - before);
  const segments = [
    ...phrase.segments.slice(0, index),
    ...parts,
    ...phrase.segments.slice(index + 1),
  ];
  const next = withSegments(doc, phrase, segments);
  return {
    doc: withPhrases(
      doc,
      doc.phrases.map((p) => (p.id === id ? next : p)),
    ),
    index,
  };
}

/** The phrase replaced, at its place, by two phrases cut between segments i and i + 1. */
function sliceBetween(
  doc: Doc,
  phrase: Phrase,
  segments: Segment[],
  i: number,
  newId: () => string,
) {
  const time = timeContext(doc);
  const leftSegments = segments.slice(0, i + 1);
  const rightSegments = segments.slice(i + 1);
  const left = stampPhrase(
    { ...phrase, id: newId(), endTime: leftSegments.at(-1)!.endTime, segments: leftSegments },
    time,
  );
  const right = stampPhrase(
    { ...phrase, id: newId(), startTime: rightSegments[0].startTime, segments: rightSegments },
    time,
  );
  const phrases = doc.phrases.flatMap((p) => (p.id === phrase.id ? [left, right] : [p]));
  return { doc: withPhrases(doc, phrases), left, right };
}

export function slicePhraseAtBoundary(doc: Doc, id: string, i: number, newId: () => string) {
  const phrase = findPhrase(doc, id);
  if (!phrase || !Number.isInteger(i) || i < 0 || i + 1 >= phrase.segments.length) return null;
  return sliceBetween(doc, phrase, phrase.segments, i, newId);
}

/**
 * Cuts the phrase in two at `time`: at a boundary or pause when the time lies on one, else in
 * the segment containing it, the text cut where its measured width matches the time.
 */
export function slicePhrase(
  doc: Doc,
  id: string,
  time: number,
  newId: () => string,
  measure: TextMeasurer,
) {
  const phrase = findPhrase(doc, id);
  if (!phrase || !(time > phrase.startTime && time < phrase.endTime)) return null;
  const segments = phrase.segments;
  for (let i = 0; i + 1 < segments.length; i++) {
    const inPause =
      time >= segments[i].endTime - GAP_TOLERANCE &&
      time <= segments[i + 1].startTime + GAP_TOLERANCE;
    if (inPause) return sliceBetween(doc, phrase, segments, i, newId);
  }
  const index = segments.findIndex((s) => s.startTime < time && time < s.endTime);
  if (index < 0) return null;
  const segment = segments[index];
  if (!longEnough(segment.startTime, time) || !longEnough(time, segment.endTime)) return null;
  const font = doc.roles.find((role) => role.id === phrase.roleId)?.font ?? '';
  const fraction = (time - segment.startTime) / (segment.endTime - segment.startTime);
  const parts = cutSegment(segment, time, cutOffset(segment, fraction, font, measure));
  const cut = [...segments.slice(0, index), ...parts, ...segments.slice(index + 1)];
  return sliceBetween(doc, phrase, cut, index, newId);
}

export function mergeSegments(doc: Doc, id: string, i: number): Doc | null {
  return atBoundary(doc, id, i, (left, right) => [joinSegments(left, right)]);
}

/** Moves the shared boundary of two touching segments to `time`, within their minimums. */
export function resizeSegmentBoundary(doc: Doc, id: string, i: number, time: number) {
  return atBoundary(doc, id, i, (left, right, phrase) => {
    if (hasGapAfter(phrase.segments, i)) return null;
    const at = Math.min(
      Math.max(time, left.startTime + MIN_DURATION),
      right.endTime - MIN_DURATION,
    );
    if (Math.abs(at - left.endTime) <= NO_CHANGE) return null;
    return [
      { ...left, endTime: at },
      { ...right, startTime: at },
    ];
  });
}

/** Moves a pause as a whole by `delta`, each side keeping its minimum. */
export function moveSegmentGap(doc: Doc, id: string, i: number, delta: number) {
  return atBoundary(doc, id, i, (left, right) => {
    const allowed = Math.min(
      Math.max(delta, left.startTime + MIN_DURATION - left.endTime),
      right.endTime - MIN_DURATION - right.startTime,
    );
    if (Math.abs(allowed) <= NO_CHANGE) return null;
    return [
      { ...left, endTime: left.endTime + allowed },
      { ...right, startTime: right.startTime + allowed },
    ];
  });
}

/** The boundary after segment i moves by `delta`; a pause there moves as a whole. */
export function moveSegmentBoundary(doc: Doc, id: string, i: number, delta: number) {
  const phrase = findPhrase(doc, id);
  if (!phrase || i < 0 || i + 1 >= phrase.segments.length) return null;
  if (hasGapAfter(phrase.segments, i)) return moveSegmentGap(doc, id, i, delta);
  return resizeSegmentBoundary(doc, id, i, phrase.segments[i].endTime + delta);
}

/** Opens a pause of two frames (0.08 s without a frame rate) at a boundary without one. */
export function insertSegmentGap(doc: Doc, id: string, i: number, fps: number | null) {
  const width = fps && fps > 0 ? 2 / fps : 0.08;
  return atBoundary(doc, id, i, (left, right, phrase) => {
    if (hasGapAfter(phrase.segments, i)) return null;
    const pause = pauseAt(left, right, width);
    if (!pause) return null;
    return [
      { ...left, endTime: pause.leftEnd },
      { ...right, startTime: pause.rightStart },
    ];
  });
}

export function closeSegmentGap(doc: Doc, id: string, i: number) {
  return atBoundary(doc, id, i, (left, right, phrase) =>
    hasGapAfter(phrase.segments, i) ? [left, { ...right, startTime: left.endTime }] : null,
  );
}

export type PauseSide = 'left' | 'right';

/** Moves one edge of the pause at boundary i to `time`, within the segments' minimums. */
export function resizeSegmentEdge(doc: Doc, id: string, i: number, side: PauseSide, time: number) {
  return atBoundary(doc, id, i, (left, right) => {
    if (side === 'left') {
      const end = Math.min(Math.max(time, left.startTime + MIN_DURATION), right.startTime);
      return Math.abs(end - left.endTime) <= NO_CHANGE ? null : [{ ...left, endTime: end }, right];
    }
    const start = Math.max(Math.min(time, right.endTime - MIN_DURATION), left.endTime);
    return Math.abs(start - right.startTime) <= NO_CHANGE
      ? null
      : [left, { ...right, startTime: start }];
  });
}

export function nudgeSegmentGapEdge(
  doc: Doc,
  id: string,
  i: number,
  side: PauseSide,
  delta: number,
) {
  const phrase = findPhrase(doc, id);
  if (!phrase || i < 0 || i + 1 >= phrase.segments.length) return null;
  const edge = side === 'left' ? phrase.segments[i].endTime : phrase.segments[i + 1].startTime;
  return resizeSegmentEdge(doc, id, i, side, edge + delta);
}

export const MERGE_REFUSALS = {
  tooFew: 'Sélectionnez au moins deux répliques à fusionner',
  tracks: 'Les répliques doivent être sur la même piste',
  roles: 'Les répliques doivent avoir le même rôle',
  between: 'Une autre réplique se trouve entre les répliques sélectionnées',
  noProject: 'Aucun projet ouvert',
} as const;

export type MergeResult = { ok: true; phraseId: string } | { ok: false; reason: string };

/** Whether the phrases of `ids` can be merged: the first refusal, or the phrases in order. */
export function mergeEligibility(
  doc: Doc | null,
  ids: readonly string[],
): { ok: true; phrases: Phrase[] } | { ok: false; reason: string } {
  if (!doc) return { ok: false, reason: MERGE_REFUSALS.noProject };
  const wanted = new Set(ids);
  const chosen = doc.phrases.filter((phrase) => wanted.has(phrase.id));
  if (chosen.length < 2) return { ok: false, reason: MERGE_REFUSALS.tooFew };
  const [first] = chosen;
  if (chosen.some((p) => p.trackId !== first.trackId)) {
    return { ok: false, reason: MERGE_REFUSALS.tracks };
  }
  if (chosen.some((p) => p.roleId !== first.roleId))
    return { ok: false, reason: MERGE_REFUSALS.roles };
  const span = {
    startTime: Math.min(...chosen.map((p) => p.startTime)),
    endTime: Math.max(...chosen.map((p) => p.endTime)),
  };
  const intruder = doc.phrases.some(
    (p) => !wanted.has(p.id) && p.trackId === first.trackId && overlaps(p, span),
  );
  if (intruder) return { ok: false, reason: MERGE_REFUSALS.between };
  const ordered = [...chosen].sort((a, b) => a.startTime - b.startTime || a.endTime - b.endTime);
  return { ok: true, phrases: ordered };
}

/** Appends `next` to `joined`, with a space between two words: a segment over a real pause. */
function appendWithSeparator(joined: Segment[], next: Segment[]): Segment[] {
  const last = joined.at(-1)!;
  const text = joined.map((s) => s.text).join('');
  const following = next.map((s) => s.text).join('');
  if (/\s$/.test(text) || /^\s/.test(following)) return [...joined, ...next];
  const pause = next[0].startTime - last.endTime;
  if (pause >= MIN_DURATION) {
    const space: Segment = { text: ' ', startTime: last.endTime, endTime: next[0].startTime };
    return [...joined, space, ...next];
  }
  return [...joined.slice(0, -1), { ...last, text: last.text + ' ' }, ...next];
}

/** The phrases joined into the first one (by start), the others removed. */
export function mergePhrases(doc: Doc | null, ids: readonly string[]) {
  if (!doc) return { ok: false as const, reason: MERGE_REFUSALS.noProject };
  const eligibility = mergeEligibility(doc, ids);
  if (!eligibility.ok) return eligibility;
  const [first, ...rest] = eligibility.phrases;
  let segments = segmentsOrWhole(first);
  for (const phrase of rest) segments = appendWithSeparator(segments, segmentsOrWhole(phrase));
  segments = [...segments].sort((a, b) => a.startTime - b.startTime || a.endTime - b.endTime);
  const merged = stampPhrase(
    {
      ...first,
      endTime: Math.max(...eligibility.phrases.map((p) => p.endTime)),
      segments,
    },
    timeContext(doc),
  );
  const removed = new Set(rest.map((p) => p.id));
  const phrases = doc.phrases
    .filter((p) => !removed.has(p.id))
    .map((p) => (p.id === first.id ? merged : p));
  return { ok: true as const, doc: withPhrases(doc, phrases), phraseId: first.id };
}
