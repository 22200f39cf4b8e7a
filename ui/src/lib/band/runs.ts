/* A segment's text cut into styled parts at its effective style runs. */
import type { Segment } from '$lib/document/types';
import { effectiveRuns } from '$lib/editor/segments';

export interface StyledText {
  text: string;
  bold: boolean;
  italic: boolean;
  underline: boolean;
}

/** The segment's text cut at its run boundaries, each part with its style. */
export function styledParts(segment: Segment): StyledText[] {
  const parts: StyledText[] = [];
  let at = 0;
  const push = (end: number, run: { bold?: boolean; italic?: boolean; underline?: boolean }) => {
    if (end > at) {
      parts.push({
        text: segment.text.slice(at, end),
        bold: run.bold === true,
        italic: run.italic === true,
        underline: run.underline === true,
      });
    }
    at = end;
  };
  for (const run of effectiveRuns(segment)) {
    push(run.start, {});
    push(run.end, run);
  }
  push(segment.text.length, {});
  return parts;
}
