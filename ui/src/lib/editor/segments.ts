import type { Phrase, PhraseFormatting, Segment, TextRun } from '$lib/document';
import { GAP_TOLERANCE, MIN_DURATION, NO_CHANGE, timecodeOf, type TimeContext } from './time';

export type RunStyle = 'bold' | 'italic' | 'underline';
export type PhraseStyle = keyof PhraseFormatting;

export const RUN_STYLES: RunStyle[] = ['bold', 'italic', 'underline'];
export const STYLE_OF: Record<PhraseStyle, RunStyle> = {
  isBold: 'bold',
  isItalic: 'italic',
  hasUnderline: 'underline',
};

export function runStyles(run: Partial<Record<RunStyle, boolean>>): RunStyle[] {
  return RUN_STYLES.filter((style) => run[style] === true);
}

function styledRun(start: number, end: number, styles: RunStyle[]): TextRun {
  const run: TextRun = { start, end };
  for (const style of styles) run[style] = true;
  return run;
}

/** Bold, italic and underline as the bits 1, 2 and 4. */
const styleBits = (run: TextRun) =>
  (run.bold === true ? 1 : 0) | (run.italic === true ? 2 : 0) | (run.underline === true ? 4 : 0);

/** Whether the runs already are their own partition: in order, apart, styled, none to merge. */
function isPartition(runs: readonly TextRun[], length: number): boolean {
  let end = 0;
  let bits = 0;
  for (const run of runs) {
    const own = styleBits(run);
    if (!Number.isInteger(run.start) || !Number.isInteger(run.end)) return false;
    if (run.start < end || run.end <= run.start || run.end > length || own === 0) return false;
    if (run.start === end && own === bits) return false;
    end = run.end;
    bits = own;
  }
  return true;
}

/**
 * Style ranges as a partition: offsets clamped to [0, length] and ordered, empty or unstyled
 * ranges dropped, overlaps resolved to the union of their styles, equal neighbours merged.
 */
export function normaliseRuns(runs: readonly TextRun[], length: number): TextRun[] {
  if (isPartition(runs, length))
    return runs.map((run) => styledRun(run.start, run.end, runStyles(run)));
  // A sweep over the ranges' ends, sorted once: each end is offset × 8 + style × 2 + (1 when a
  // range opens there, 0 when one closes), so that the count of open ranges of each style is
  // known between two cuts.
  const ends: number[] = [];
  for (const run of runs) {
    const a = Math.trunc(Math.min(length, Math.max(0, run.start)));
    const b = Math.trunc(Math.min(length, Math.max(0, run.end)));
    if (a === b) continue;
    RUN_STYLES.forEach((style, k) => {
      if (run[style] === true)
        ends.push(Math.min(a, b) * 8 + k * 2 + 1, Math.max(a, b) * 8 + k * 2);
    });
  }
  const sorted = Float64Array.from(ends).sort();
  const open = RUN_STYLES.map(() => 0);
  const pieces: TextRun[] = [];
  let i = 0;
  while (i < sorted.length) {
    const start = Math.floor(sorted[i] / 8);
    for (; i < sorted.length && Math.floor(sorted[i] / 8) === start; i++) {
      const code = sorted[i] % 8;
      open[code >> 1] += code & 1 ? 1 : -1;
    }
    if (i === sorted.length) break;
    const end = Math.floor(sorted[i] / 8);
    const styles = RUN_STYLES.filter((_, k) => open[k] > 0);
    if (styles.length === 0) continue;
    const last = pieces.at(-1);
    if (last && last.end === start && runStyles(last).join() === styles.join()) {
      last.end = end;
    } else pieces.push(styledRun(start, end, styles));
  }
  return pieces;
}

/** The segment's styles: its own runs, else one run from its whole-segment flags, else none. */
export function effectiveRuns(segment: Segment): TextRun[] {
  if (segment.runs && segment.runs.length > 0)
    return normaliseRuns(segment.runs, segment.text.length);
  const styles = runStyles(segment);
  return styles.length > 0 && segment.text.length > 0
    ? [styledRun(0, segment.text.length, styles)]
    : [];
}

/** The segment with `runs` as its styles, without whole-segment flags. */
export function withRuns(segment: Segment, runs: TextRun[]): Segment {
  const { bold: _b, italic: _i, underline: _u, runs: _r, ...plain } = segment;
  const normalised = normaliseRuns(runs, segment.text.length);
  return normalised.length > 0 ? { ...plain, runs: normalised } : plain;
}

/** True when the style covers the characters [start, end) of the segment. */
export function rangeStyled(
  segment: Segment,
  start: number,
  end: number,
  style: PhraseStyle,
): boolean {
  const runStyle = STYLE_OF[style];
  let covered = start;
  for (const run of effectiveRuns(segment)) {
    if (!run[runStyle] || run.start > covered) continue;
    covered = Math.max(covered, run.end);
  }
  return covered >= end;
}

/** True when every non-empty segment of the phrase carries the style over its whole text. */
export function phraseFullyStyled(phrase: Phrase, style: PhraseStyle): boolean {
  return phrase.segments
    .filter((segment) => segment.text.length > 0)
    .every((segment) => rangeStyled(segment, 0, segment.text.length, style));
}

/** The segment with the style set over the characters [start, end) (`on`), or taken off them. */
export function withRangeStyle(
  segment: Segment,
  start: number,
  end: number,
  style: PhraseStyle,
  on: boolean,
): Segment {
  const runStyle = STYLE_OF[style];
  const runs = effectiveRuns(segment);
  if (on) return withRuns(segment, [...runs, styledRun(start, end, [runStyle])]);
  const kept = runs.flatMap((run): TextRun[] => {
    if (!run[runStyle] || run.end <= start || run.start >= end) return [run];
    const { [runStyle]: _dropped, ...rest } = run;
    return [
      { ...run, end: Math.max(run.start, start) },
      { ...rest, start: Math.max(run.start, start), end: Math.min(run.end, end) },
      { ...run, start: Math.min(run.end, end) },
    ];
  });
  return withRuns(segment, kept);
}

/** The styles the caret stands in: the character before it, the first one at the start. */
export function stylesAtCaret(segment: Segment, offset: number): PhraseFormatting {
  const at = Math.max(0, Math.min(offset, segment.text.length) - 1);
  const run = effectiveRuns(segment).find((r) => r.start <= at && at < r.end);
  return {
    isBold: run?.bold === true,
    isItalic: run?.italic === true,
    hasUnderline: run?.underline === true,
  };
}

/** The phrase with the style set over all its text (`on`) or removed everywhere. */
export function withPhraseStyle(phrase: Phrase, style: PhraseStyle, on: boolean): Phrase {
  const runStyle = STYLE_OF[style];
  const segments = phrase.segments.map((segment) => {
    const runs = effectiveRuns(segment);
    if (on) return withRuns(segment, [...runs, styledRun(0, segment.text.length, [runStyle])]);
    return withRuns(
      segment,
      runs.map(({ [runStyle]: _dropped, ...rest }) => rest),
    );
  });
  return { ...phrase, segments };
}

export function formattingOf(segments: readonly Segment[]): PhraseFormatting {
  const styles = new Set(segments.flatMap((segment) => effectiveRuns(segment).flatMap(runStyles)));
  return {
    isBold: styles.has('bold'),
    isItalic: styles.has('italic'),
    hasUnderline: styles.has('underline'),
  };
}

/** The phrase with its derived fields (text, formatting, timecodes) recomputed. */
export function stampPhrase(phrase: Phrase, time: TimeContext): Phrase {
  return {
    ...phrase,
    text: phrase.segments.map((segment) => segment.text).join(''),
    formatting: formattingOf(phrase.segments),
    startTC: timecodeOf(phrase.startTime, time),
    endTC: timecodeOf(phrase.endTime, time),
  };
}

/** The phrase's segments, or one segment with its whole text and span when it has none. */
export function segmentsOrWhole(phrase: Phrase): Segment[] {
  return phrase.segments.length > 0
    ? phrase.segments
    : [{ text: phrase.text, startTime: phrase.startTime, endTime: phrase.endTime }];
}

export function shiftSegments(segments: readonly Segment[], delta: number): Segment[] {
  return segments.map((s) => ({
    ...s,
    startTime: s.startTime + delta,
    endTime: s.endTime + delta,
  }));
}

/** Segments mapped proportionally from [a, b] onto [a2, b2]. */
export function scaleSegments(
  segments: readonly Segment[],
  [a, b]: [number, number],
  [a2, b2]: [number, number],
): Segment[] {
  const factor = b - a > 0 ? (b2 - a2) / (b - a) : 1;
  const at = (t: number) => a2 + (t - a) * factor;
  return segments.map((s) => ({ ...s, startTime: at(s.startTime), endTime: at(s.endTime) }));
}

/**
 * Segments of a phrase whose span changes from [a, b] to [a2, b2]: shifted when the length is
 * kept, scaled when too short for every segment, else kept in place with only the edge
 * segments (and the inner ones that must give way) changed.
 */
export function retimeSegments(
  segments: readonly Segment[],
  [a, b]: [number, number],
  [a2, b2]: [number, number],
): Segment[] {
  if (segments.length === 0) return [];
  const before = b - a;
  const after = b2 - a2;
  if (Math.abs(before - after) <= NO_CHANGE) {
    return Math.abs(a2 - a) <= NO_CHANGE ? [...segments] : shiftSegments(segments, a2 - a);
  }
  if (before <= 0 || after <= 0) {
    const inside = (t: number) => Math.min(b2, Math.max(a2, t));
    return segments.map((s) => ({
      ...s,
      startTime: inside(s.startTime),
      endTime: inside(s.endTime),
    }));
  }
  if (after < segments.length * MIN_DURATION) return scaleSegments(segments, [a, b], [a2, b2]);
  const times = segments.map((s) => ({ start: s.startTime, end: s.endTime }));
  times[0].start = a2;
  for (let i = 0; i < times.length; i++) {
    if (i > 0 && times[i].start < times[i - 1].end) times[i].start = times[i - 1].end;
    if (times[i].end - times[i].start < MIN_DURATION) times[i].end = times[i].start + MIN_DURATION;
  }
  times[times.length - 1].end = b2;
  for (let i = times.length - 1; i >= 0; i--) {
    if (i < times.length - 1 && times[i].end > times[i + 1].start)
      times[i].end = times[i + 1].start;
    if (times[i].end - times[i].start < MIN_DURATION) times[i].start = times[i].end - MIN_DURATION;
  }
  return segments.map((s, i) => ({ ...s, startTime: times[i].start, endTime: times[i].end }));
}

/** The phrase moved to [start, end] with its segments re-timed. */
export function retimePhrase(phrase: Phrase, start: number, end: number): Phrase {
  return {
    ...phrase,
    startTime: start,
    endTime: end,
    segments: retimeSegments(phrase.segments, [phrase.startTime, phrase.endTime], [start, end]),
  };
}

function splitRuns(runs: readonly TextRun[], at: number): [TextRun[], TextRun[]] {
  const left = runs.filter((r) => r.start < at).map((r) => ({ ...r, end: Math.min(r.end, at) }));
  const right = runs
    .filter((r) => r.end > at)
    .map((r) => ({ ...r, start: Math.max(r.start, at) - at, end: r.end - at }));
  return [left, right];
}

/** The segment cut at `time` with its text cut at character `offset`; runs follow the text. */
export function cutSegment(segment: Segment, time: number, offset: number): [Segment, Segment] {
  const at = Math.min(segment.text.length, Math.max(0, offset));
  const [leftRuns, rightRuns] = splitRuns(effectiveRuns(segment), at);
  const left = withRuns({ ...segment, text: segment.text.slice(0, at), endTime: time }, leftRuns);
  const right = withRuns({ ...segment, text: segment.text.slice(at), startTime: time }, rightRuns);
  return [left, right];
}

/** Segments i and i+1 joined: text and runs concatenated, spanning both. */
export function joinSegments(first: Segment, second: Segment): Segment {
  const shift = first.text.length;
  const runs = [
    ...effectiveRuns(first),
    ...effectiveRuns(second).map((r) => ({ ...r, start: r.start + shift, end: r.end + shift })),
  ];
  return withRuns({ ...first, text: first.text + second.text, endTime: second.endTime }, runs);
}

export function hasGapAfter(segments: readonly Segment[], i: number): boolean {
  return segments[i + 1].startTime - segments[i].endTime > GAP_TOLERANCE;
}

/**
 * The times of segments i and i+1 after opening a pause at their shared boundary: `width`
 * seconds, centred when both sides have room, else taken from the side that has it; null when
 * neither side can give anything.
 */
export function pauseAt(
  left: Segment,
  right: Segment,
  width: number,
): { leftEnd: number; rightStart: number } | null {
  const leftRoom = left.endTime - left.startTime - MIN_DURATION;
  const rightRoom = right.endTime - right.startTime - MIN_DURATION;
  const taken = Math.min(width, Math.max(0, leftRoom) + Math.max(0, rightRoom));
  if (taken <= GAP_TOLERANCE) return null;
  const fromRight = Math.min(taken - Math.min(taken / 2, Math.max(0, leftRoom)), rightRoom);
  return { leftEnd: left.endTime - (taken - fromRight), rightStart: right.startTime + fromRight };
}

/** Measures a text's width in a font (any unit: only ratios are used). */
export type TextMeasurer = (text: string, font: string, bold: boolean, italic: boolean) => number;

/** A measurer without a canvas: every character counts the same. */
export const countCharacters: TextMeasurer = (text) => [...text].length;

/**
 * The character offset at which to cut a segment's text for a cut at fraction `fraction` of its
 * span: the character boundary whose prefix width is nearest; the text length for texts of
 * fewer than 2 characters.
 */
export function cutOffset(
  segment: Segment,
  fraction: number,
  font: string,
  measure: TextMeasurer,
): number {
  const text = segment.text;
  if (text.length < 2) return text.length;
  const styles = runStyles(effectiveRuns(segment)[0] ?? {});
  const bold = styles.includes('bold');
  const italic = styles.includes('italic');
  const whole = measure(text, font, bold, italic);
  if (!(whole > 0)) return Math.round(fraction * text.length);
  let best = 0;
  let bestDistance = Infinity;
  for (let k = 0; k <= text.length; k++) {
    const distance = Math.abs(measure(text.slice(0, k), font, bold, italic) / whole - fraction);
    if (distance < bestDistance) [best, bestDistance] = [k, distance];
  }
  return best;
}
