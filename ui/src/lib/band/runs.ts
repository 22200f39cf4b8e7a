/* A segment's effective style runs and its pieces of text. */
import type { Segment, TextRun } from '$lib/document/types';

export interface Style {
  bold: boolean;
  italic: boolean;
  underline: boolean;
}

export interface StyledText extends Style {
  text: string;
}

const styleOf = (run: Partial<Style>): Style => ({
  bold: run.bold === true,
  italic: run.italic === true,
  underline: run.underline === true,
});
const styled = (style: Style) => style.bold || style.italic || style.underline;
const sameStyle = (a: Style, b: Style) =>
  a.bold === b.bold && a.italic === b.italic && a.underline === b.underline;

interface Range extends Style {
  start: number;
  end: number;
}

/**
 * The normalised runs of a text: offsets clamped and ordered, empty or unstyled ranges dropped,
 * overlaps resolved into a partition carrying the union of their styles, equal neighbours merged.
 */
export function normalizeRuns(runs: readonly TextRun[], length: number): Range[] {
  const ranges = runs
    .map((run) => {
      const a = Math.min(length, Math.max(0, run.start));
      const b = Math.min(length, Math.max(0, run.end));
      return { start: Math.min(a, b), end: Math.max(a, b), ...styleOf(run) };
    })
    .filter((range) => range.end > range.start && styled(range));
  const cuts = [...new Set(ranges.flatMap((range) => [range.start, range.end]))].sort(
    (a, b) => a - b,
  );
  const parts: Range[] = [];
  for (let i = 0; i + 1 < cuts.length; i++) {
    const [start, end] = [cuts[i], cuts[i + 1]];
    const covering = ranges.filter((range) => range.start <= start && range.end >= end);
    if (covering.length === 0) continue;
    const style = {
      bold: covering.some((range) => range.bold),
      italic: covering.some((range) => range.italic),
      underline: covering.some((range) => range.underline),
    };
    const last = parts.at(-1);
    if (last && last.end === start && sameStyle(last, style)) last.end = end;
    else parts.push({ start, end, ...style });
  }
  return parts;
}

/** The segment's runs, or one run over its text from the segment-level flags, or none. */
export function effectiveRuns(segment: Segment): Range[] {
  const length = segment.text.length;
  if (segment.runs && segment.runs.length > 0) return normalizeRuns(segment.runs, length);
  const whole = styleOf(segment);
  return styled(whole) && length > 0 ? [{ start: 0, end: length, ...whole }] : [];
}

/** The segment's text cut at its run boundaries, each part with its style. */
export function styledParts(segment: Segment): StyledText[] {
  const plain = styleOf({});
  const parts: StyledText[] = [];
  let at = 0;
  const push = (end: number, style: Style) => {
    if (end > at) parts.push({ text: segment.text.slice(at, end), ...style });
    at = end;
  };
  for (const run of effectiveRuns(segment)) {
    push(run.start, plain);
    push(run.end, styleOf(run));
  }
  push(segment.text.length, plain);
  return parts;
}
