/*
 * The text typed on the band: one field per segment holding styled pieces, the fields back to
 * segments, joins, cuts at the caret and pastes.
 */
import type { Phrase, Segment } from '$lib/document/types';
import { piecesRuns, piecesText, samePieces, segmentPieces, type Piece } from './pieces';
import { withRuns } from './segments';
import { MIN_DURATION } from './time';

export interface InlineField {
  pieces: Piece[];
  startTime: number;
  endTime: number;
  /** The segment the field was opened from; null once joined or cut. */
  source: Segment | null;
}

export function inlineFields(segments: readonly Segment[]): InlineField[] {
  return segments.map((segment) => ({
    pieces: segmentPieces(segment),
    startTime: segment.startTime,
    endTime: segment.endTime,
    source: segment,
  }));
}

function fieldSegment(field: InlineField): Segment {
  const { source } = field;
  if (source && samePieces(field.pieces, segmentPieces(source))) return source;
  const text = piecesText(field.pieces);
  return withRuns(
    { text, startTime: field.startTime, endTime: field.endTime },
    piecesRuns(field.pieces),
  );
}

/**
 * The phrase's segments from its fields: a field left as it was keeps its segment; a changed one
 * keeps its span with the styles its characters carry; empty fields go unless all are empty,
 * when one empty segment spans the phrase.
 */
export function editedSegments(fields: readonly InlineField[], phrase: Phrase): Segment[] {
  const kept = fields.filter((f) => piecesText(f.pieces) !== '');
  if (kept.length === 0) {
    return [{ text: '', startTime: phrase.startTime, endTime: phrase.endTime }];
  }
  return kept.map(fieldSegment);
}

/** Field `first` joined with the next: pieces concatenated, spanning both. */
export function joinedField(fields: readonly InlineField[], first: number): InlineField[] {
  const a = fields[first];
  const b = fields[first + 1];
  if (!a || !b) return [...fields];
  const joined: InlineField = {
    pieces: [...a.pieces, ...b.pieces].filter((p) => p.text.length > 0),
    startTime: a.startTime,
    endTime: b.endTime,
    source: null,
  };
  return [...fields.slice(0, first), joined, ...fields.slice(first + 2)];
}

/** The pieces before and after character `offset`. */
function piecesAround(pieces: readonly Piece[], offset: number): [Piece[], Piece[]] {
  const before: Piece[] = [];
  const after: Piece[] = [];
  let from = 0;
  for (const p of pieces) {
    const cut = Math.min(Math.max(0, offset - from), p.text.length);
    if (cut > 0) before.push({ ...p, text: p.text.slice(0, cut) });
    if (cut < p.text.length) after.push({ ...p, text: p.text.slice(cut) });
    from += p.text.length;
  }
  return [before, after];
}

/**
 * Field `index` cut at character `offset`, the time at `share` of its span (where the caret
 * stands on the band), each side kept at least the shortest segment long; null when the caret
 * is at an end of the text or the field is too short to cut.
 */
export function splitField(
  fields: readonly InlineField[],
  index: number,
  offset: number,
  share: number,
): InlineField[] | null {
  const field = fields[index];
  if (!field) return null;
  const length = piecesText(field.pieces).length;
  const span = field.endTime - field.startTime;
  if (offset <= 0 || offset >= length || span < 2 * MIN_DURATION) return null;
  const fraction = Number.isFinite(share) ? share : offset / length;
  const time = Math.min(
    Math.max(field.startTime + fraction * span, field.startTime + MIN_DURATION),
    field.endTime - MIN_DURATION,
  );
  const [before, after] = piecesAround(field.pieces, offset);
  return [
    ...fields.slice(0, index),
    { pieces: before, startTime: field.startTime, endTime: time, source: null },
    { pieces: after, startTime: time, endTime: field.endTime, source: null },
    ...fields.slice(index + 1),
  ];
}

/** Pasted text on one line: each line break and the white space around it become one space. */
export function pastedText(text: string): string {
  return text.replace(/\s*[\r\n]+\s*/g, ' ');
}
