/* The text typed on the band: fields per segment back to segments, joins and pastes. */
import type { Phrase, Segment, TextRun } from '$lib/document/types';

export interface InlineField {
  text: string;
  startTime: number;
  endTime: number;
  /** The segment the field was opened from; null once joined. */
  source: Segment | null;
}

/**
 * The phrase's segments from its fields: a field left as it was keeps its segment (styles
 * included); a changed one keeps its span and loses styles beyond its new length; empty fields
 * go unless all are empty, when one empty segment spans the phrase.
 */
export function editedSegments(fields: readonly InlineField[], phrase: Phrase): Segment[] {
  const kept = fields.filter((f) => f.text !== '');
  if (kept.length === 0) {
    return [{ text: '', startTime: phrase.startTime, endTime: phrase.endTime }];
  }
  return kept.map((field) => {
    if (field.source && field.source.text === field.text) return field.source;
    const runs = (field.source?.runs ?? [])
      .map((run) => ({ ...run, end: Math.min(run.end, field.text.length) }))
      .filter((run) => run.start < run.end);
    const segment: Segment = {
      text: field.text,
      startTime: field.startTime,
      endTime: field.endTime,
    };
    return runs.length > 0 ? { ...segment, runs } : segment;
  });
}

/** A field's styles, as far as its source's text still matches its own. */
function runsWithin(field: InlineField): TextRun[] {
  if (!field.source || field.source.text !== field.text) return [];
  return field.source.runs ?? [];
}

/** Field `first` joined with the next: texts concatenated, spanning both. */
export function joinedField(fields: readonly InlineField[], first: number): InlineField[] {
  const a = fields[first];
  const b = fields[first + 1];
  if (!a || !b) return [...fields];
  const text = a.text + b.text;
  const shift = a.text.length;
  const runs = [
    ...runsWithin(a),
    ...runsWithin(b).map((run) => ({ ...run, start: run.start + shift, end: run.end + shift })),
  ];
  const source: Segment = { text, startTime: a.startTime, endTime: b.endTime };
  const joined: InlineField = {
    text,
    startTime: a.startTime,
    endTime: b.endTime,
    source: runs.length > 0 ? { ...source, runs } : source,
  };
  return [...fields.slice(0, first), joined, ...fields.slice(first + 2)];
}

/** Pasted text on one line: each line break and the white space around it become one space. */
export function pastedText(text: string): string {
  return text.replace(/\s*[\r\n]+\s*/g, ' ');
}
