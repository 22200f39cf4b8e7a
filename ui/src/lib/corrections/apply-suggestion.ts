/* A suggestion written into a phrase: the flagged range of its text replaced, segment by
 * segment, styles following the text. */
import type { Phrase, Segment, TextRun } from '$lib/document/types';
import { editedSegments, inlineFields } from '$lib/editor/inline-text';

export interface TextRange {
  start: number;
  end: number;
  word: string;
}

/** Runs of a segment whose text [from, to) became `length` characters. */
function runsAfterReplace(
  runs: readonly TextRun[],
  from: number,
  to: number,
  length: number,
): TextRun[] {
  const delta = length - (to - from);
  const moved = (at: number, inside: number): number =>
    at <= from ? at : at >= to ? at + delta : inside;
  return runs
    .map((run) => ({ ...run, start: moved(run.start, from), end: moved(run.end, from + length) }))
    .filter((run) => run.start < run.end);
}

/**
 * The phrase's segments with `range` replaced by `suggestion`: the first segment the range
 * touches receives the suggestion with its own text around it, later touched segments keep only
 * what lies outside the range, and segments left empty go. Null when the text at the range is no
 * longer the flagged word.
 */
export function segmentsWithSuggestion(
  phrase: Phrase,
  range: TextRange,
  suggestion: string,
): Segment[] | null {
  const text = phrase.segments.map((s) => s.text).join('');
  if (text.slice(range.start, range.end) !== range.word) return null;
  let offset = 0;
  let placed = false;
  const segments = phrase.segments.map((segment) => {
    const from = Math.max(0, range.start - offset);
    const to = Math.min(segment.text.length, range.end - offset);
    offset += segment.text.length;
    if (from >= to) return segment;
    const inserted = placed ? '' : suggestion;
    placed = true;
    const next: Segment = {
      ...segment,
      text: segment.text.slice(0, from) + inserted + segment.text.slice(to),
    };
    const runs = runsAfterReplace(segment.runs ?? [], from, to, inserted.length);
    if (runs.length > 0) next.runs = runs;
    else delete next.runs;
    return next;
  });
  return editedSegments(inlineFields(segments), phrase);
}
