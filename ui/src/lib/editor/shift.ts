import type { AdaptationVersion, Phrase } from '$lib/document';
import { shiftedFingerprint } from '$lib/document/adaptation';
import { renumberLoops, stampBookmark, stampLoop } from './markers';
import type { Doc } from './phrases';
import { stampPhrase, shiftSegments } from './segments';
import { timeContext } from './time';
import { frenchNumber } from '$lib/format/numbers';

/*
 * The global shift of the band against the video: every phrase (main and adaptation versions),
 * loop and plan moved by one offset in whole frames, from the positions taken at its start. The
 * VO references a version keeps move too, so that the shift alone changes no source.
 */

export interface ShiftBounds {
  min: number;
  /** Infinity when the band has no finite length. */
  max: number;
}

/** The allowed offsets: no item before 0 nor past the band's end; null without items. */
export function shiftBounds(doc: Doc): ShiftBounds | null {
  const versions = doc.adaptation?.versions ?? [];
  const phrases = [...doc.phrases, ...versions.flatMap((v) => v.phrases)];
  const starts = [
    ...phrases.map((p) => p.startTime),
    ...doc.loops.map((l) => l.startTime),
    ...doc.bookmarks.map((b) => b.timecode),
  ];
  if (starts.length === 0) return null;
  const ends = [
    ...phrases.map((p) => p.endTime),
    ...doc.loops.map((l) => l.endTime),
    ...doc.bookmarks.map((b) => b.timecode),
  ];
  const total = doc.timeline.totalDuration;
  return {
    min: -Math.min(...starts),
    max: Number.isFinite(total) ? total - Math.max(...ends) : Infinity,
  };
}

/** The offset in whole frames, inside the bounds. */
export function clampShift(offset: number, bounds: ShiftBounds, fps: number): number {
  const frames = Math.round(offset * fps) / fps;
  return Math.min(bounds.max, Math.max(bounds.min, frames));
}

function shiftedCues(version: AdaptationVersion, offset: number): AdaptationVersion['cues'] {
  return Object.fromEntries(
    Object.entries(version.cues).map(([id, link]) => [
      id,
      {
        ...link,
        sourceFingerprints: Object.fromEntries(
          Object.entries(link.sourceFingerprints).map(([source, print]) => [
            source,
            shiftedFingerprint(print, offset),
          ]),
        ),
      },
    ]),
  );
}

/** `current` with every item at its position in `origin` plus `offset`. */
export function shiftedFrom(origin: Doc, current: Doc, offset: number): Doc {
  const time = timeContext(current);
  const move = (p: Phrase) =>
    stampPhrase(
      {
        ...p,
        startTime: p.startTime + offset,
        endTime: p.endTime + offset,
        segments: shiftSegments(p.segments, offset),
      },
      time,
    );
  return {
    ...current,
    phrases: origin.phrases.map(move),
    loops: origin.loops.map((l) =>
      stampLoop({ ...l, startTime: l.startTime + offset, endTime: l.endTime + offset }, time),
    ),
    bookmarks: origin.bookmarks.map((b) =>
      stampBookmark({ ...b, timecode: b.timecode + offset }, time),
    ),
    ...(origin.adaptation
      ? {
          adaptation: {
            ...origin.adaptation,
            versions: origin.adaptation.versions.map((v) => ({
              ...v,
              phrases: v.phrases.map(move),
              cues: shiftedCues(v, offset),
            })),
          },
        }
      : {}),
  };
}

/** Loops renumbered and, when the band's end bounded the shift, cut at it. */
export function settledLoops(doc: Doc, bounds: ShiftBounds): Doc {
  const total = doc.timeline.totalDuration;
  const time = timeContext(doc);
  const loops = Number.isFinite(bounds.max)
    ? doc.loops.map((l) => (l.endTime > total ? stampLoop({ ...l, endTime: total }, time) : l))
    : doc.loops;
  return { ...doc, loops: renumberLoops(loops) };
}

/** "+0,42 s · +10 fr": seconds with 2 decimals and frames, "+" for zero and above. */
export function shiftText(offset: number, fps: number): string {
  const sign = offset >= 0 ? '+' : '−';
  const frames = Math.round(Math.abs(offset) * fps);
  return `${sign}${frenchNumber(Math.abs(offset), 2)} s · ${sign}${frames} fr`;
}

/** An offset typed in seconds, a comma accepted as the decimal mark; null when unreadable. */
export function parseShiftInput(text: string): number | null {
  const value = Number(
    text
      .replace(/[\s\u202f]/g, '')
      .replace(',', '.')
      .replace('−', '-'),
  );
  return text.trim() !== '' && Number.isFinite(value) ? value : null;
}
