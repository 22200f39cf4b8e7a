/*
 * A phrase's text as the inspector's field holds it: pieces of text, each with its styles, cut
 * at every segment edge and every style change; and the commit of edited pieces back into the
 * phrase's segments and times.
 */
import type { Phrase, Segment, TextRun } from '$lib/document/types';
import {
  effectiveRuns,
  formattingOf,
  RUN_STYLES,
  runStyles,
  withRuns,
  type RunStyle,
} from './segments';
import { GAP_TOLERANCE, timecodeOf, type TimeContext } from './time';

export interface Piece {
  text: string;
  bold: boolean;
  italic: boolean;
  underline: boolean;
}

export function piece(text: string, styles: Partial<Record<RunStyle, boolean>> = {}): Piece {
  return {
    text,
    bold: styles.bold === true,
    italic: styles.italic === true,
    underline: styles.underline === true,
  };
}

export function sameStyles(a: Piece, b: Piece): boolean {
  return RUN_STYLES.every((style) => a[style] === b[style]);
}

/** The segment's text cut where its styles change; an empty segment is one empty piece. */
export function segmentPieces(segment: Segment): Piece[] {
  const length = segment.text.length;
  if (length === 0) return [piece('')];
  const runs = effectiveRuns(segment);
  const cuts = [...new Set([0, length, ...runs.flatMap((r) => [r.start, r.end])])].sort(
    (a, b) => a - b,
  );
  return cuts.slice(1).map((end, i) => {
    const start = cuts[i];
    const run = runs.find((r) => r.start <= start && end <= r.end);
    return piece(segment.text.slice(start, end), run);
  });
}

export function phrasePieces(segments: readonly Segment[]): Piece[] {
  return segments.flatMap(segmentPieces);
}

/** Same texts and styles piece by piece, empty pieces aside. */
export function samePieces(a: readonly Piece[], b: readonly Piece[]): boolean {
  const [x, y] = [a, b].map((list) => list.filter((p) => p.text.length > 0));
  return x.length === y.length && x.every((p, i) => p.text === y[i].text && sameStyles(p, y[i]));
}

export function piecesText(pieces: readonly Piece[]): string {
  return pieces.map((p) => p.text).join('');
}

/** The pieces' styles as ranges over their joined text. */
export function piecesRuns(pieces: readonly Piece[]): TextRun[] {
  const runs: TextRun[] = [];
  let offset = 0;
  for (const p of pieces) {
    const end = offset + p.text.length;
    const run: TextRun = { start: offset, end };
    for (const style of RUN_STYLES) if (p[style]) run[style] = true;
    if (runStyles(run).length > 0 && end > offset) runs.push(run);
    offset = end;
  }
  return runs;
}

/** The pieces cut at character offsets (in their joined text), without empty pieces made. */
function cutAt(pieces: readonly Piece[], offsets: readonly number[]): Piece[] {
  const out: Piece[] = [];
  let offset = 0;
  for (const p of pieces) {
    const end = offset + p.text.length;
    const inner = offsets.filter((o) => o > offset && o < end).map((o) => o - offset);
    let from = 0;
    for (const at of [...inner, p.text.length]) {
      if (at > from || p.text.length === 0) out.push({ ...p, text: p.text.slice(from, at) });
      from = at;
    }
    offset = end;
  }
  return out;
}

/** The pieces cut at both edges of [start, end), each told whether it lies inside. */
function rangeSplit(
  pieces: readonly Piece[],
  start: number,
  end: number,
): { piece: Piece; inside: boolean }[] {
  let offset = 0;
  return cutAt(pieces, [start, end]).map((p) => {
    const from = offset;
    offset += p.text.length;
    return { piece: p, inside: from >= start && offset <= end && p.text.length > 0 };
  });
}

/** True when every character of [start, end) carries the style. */
export function rangeHasStyle(
  pieces: readonly Piece[],
  start: number,
  end: number,
  style: RunStyle,
): boolean {
  return rangeSplit(pieces, start, end).every(({ piece: p, inside }) => !inside || p[style]);
}

/** The pieces with the style set on the characters [start, end) (`on`), or taken off them. */
export function withRangeStyle(
  pieces: readonly Piece[],
  start: number,
  end: number,
  style: RunStyle,
  on: boolean,
): Piece[] {
  return rangeSplit(pieces, start, end).map(({ piece: p, inside }) =>
    inside ? { ...p, [style]: on } : p,
  );
}

/** The whole text toggled: the style everywhere unless every non-empty piece has it already. */
export function toggledWholeText(pieces: readonly Piece[], style: RunStyle): Piece[] {
  const on = !pieces.filter((p) => p.text.length > 0).every((p) => p[style]);
  return pieces.map((p) => ({ ...p, [style]: on }));
}

/** The styles the caret stands in: the character before it, the first one at the start. */
export function stylesAt(pieces: readonly Piece[], offset: number): Piece {
  const at = Math.max(0, offset - 1);
  let from = 0;
  const found = pieces.find((p) => {
    const inside = at >= from && at < from + p.text.length;
    from += p.text.length;
    return inside;
  });
  return piece('', found ?? pieces.at(-1));
}

export type PhraseFields = Pick<
  Phrase,
  'text' | 'startTime' | 'endTime' | 'startTC' | 'endTC' | 'segments' | 'formatting'
>;

function within(segments: readonly Segment[], entry: number, exit: number): boolean {
  return segments.every(
    (s) => s.startTime >= entry - GAP_TOLERANCE && s.endTime <= exit + GAP_TOLERANCE,
  );
}

/** Segments keeping their texts and times, the styles cut back to each by its length. */
function restyled(previous: readonly Segment[], runs: readonly TextRun[]): Segment[] {
  let offset = 0;
  return previous.map((segment) => {
    const from = offset;
    offset += segment.text.length;
    const own = runs
      .filter((r) => r.end > from && r.start < offset)
      .map((r) => ({
        ...r,
        start: Math.max(r.start, from) - from,
        end: Math.min(r.end, offset) - from,
      }));
    return withRuns(segment, own);
  });
}

function pieceSegment(p: Piece, startTime: number, endTime: number): Segment {
  return withRuns({ text: p.text, startTime, endTime }, piecesRuns([p]));
}

/**
 * Each non-empty piece one segment, sharing [entry, exit] in proportion to their characters,
 * the last ending exactly at the exit; without any, one empty segment over the span.
 */
function sharedOut(pieces: readonly Piece[], entry: number, exit: number): Segment[] {
  if (pieces.length === 0) return [{ text: '', startTime: entry, endTime: exit }];
  const total = pieces.reduce((n, p) => n + p.text.length, 0);
  let done = 0;
  let start = entry;
  return pieces.map((p, i) => {
    done += p.text.length;
    const end = i === pieces.length - 1 ? exit : entry + ((exit - entry) * done) / total;
    const segment = pieceSegment(p, start, end);
    start = end;
    return segment;
  });
}

/**
 * The phrase's fields once its pieces and timecodes are edited (entry and exit in seconds):
 * the same text inside the span keeps the segments and only restyles them; one changed piece
 * among as many single-style segments keeps every segment's times; otherwise the pieces become
 * the segments, sharing the span by their characters.
 */
export function commitPieces(
  pieces: readonly Piece[],
  entry: number,
  exit: number,
  previous: readonly Segment[],
  time: TimeContext,
): PhraseFields {
  const text = piecesText(pieces);
  const inside = within(previous, entry, exit);
  const filled = pieces.filter((p) => p.text.length > 0);
  let segments: Segment[];
  if (inside && previous.map((s) => s.text).join('') === text) {
    segments = restyled(previous, piecesRuns(pieces));
  } else if (
    inside &&
    filled.length === previous.length &&
    previous.every((s) => segmentPieces(s).length === 1) &&
    filled.filter((p, i) => p.text !== previous[i].text).length <= 1
  ) {
    segments = filled.map((p, i) => pieceSegment(p, previous[i].startTime, previous[i].endTime));
  } else {
    segments = sharedOut(filled, entry, exit);
  }
  return {
    text,
    startTime: entry,
    endTime: exit,
    startTC: timecodeOf(entry, time),
    endTC: timecodeOf(exit, time),
    segments,
    formatting: formattingOf(segments),
  };
}
