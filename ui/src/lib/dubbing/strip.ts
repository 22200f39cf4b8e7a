/*
 * The dubbing strip's geometry: the span of the timeline it shows and where each phrase's text
 * is written, so that the actor reads every line to its end, while recording too.
 */

/** Seconds a continuous take's strip shows around the picture, as the phrase view does. */
export const RECORDING_WINDOW = 10;
/** Where the picture stands in that window once the take is under way. */
const PLAYHEAD_SHARE = 0.25;

export interface StripSpanInput {
  time: number;
  preRoll: number;
  postRoll: number;
  current: { startTime: number; endTime: number } | null;
  /** The take being recorded: from its start to its stop, when it has one. */
  take: { from: number; stopAt: number | null } | null;
}

/**
 * The timeline span shown: the current phrase with its rolls; while a take records, the take
 * from its start to its stop, or, for a take longer than the window (a continuous run), a window
 * of `RECORDING_WINDOW` seconds that scrolls with the picture, at the scale the phrases had.
 */
export function stripSpan({
  time,
  preRoll,
  postRoll,
  current,
  take,
}: StripSpanInput): [number, number] {
  if (take) {
    const end = Math.max(take.from + 4, take.stopAt ?? time + 2);
    if (end - take.from <= RECORDING_WINDOW) return [take.from, end];
    const start = Math.max(take.from, time - RECORDING_WINDOW * PLAYHEAD_SHARE);
    return [start, start + RECORDING_WINDOW];
  }
  if (!current) return [time - 2, time + 6];
  return [Math.max(0, current.startTime - preRoll), current.endTime + postRoll];
}

export const LABEL_SIZE = 14;
export const SMALL_LABEL_SIZE = 11;
/** A text may be narrowed down to this share of its width before it goes on two lines. */
const NARROWEST = 0.7;
const PADDING = 4;

export interface LabelPlace {
  x: number;
  /** Font size in px. */
  size: number;
  lines: string[];
  /** The width each line is drawn within (narrowed when longer), or null at its own width. */
  maxWidth: number | null;
}

/**
 * Where a phrase's text goes on a strip `width` px wide, its box starting at `left` and the next
 * phrase's at `nextLeft` (null when none follows): from the box's start (kept in view) over the
 * box and on into the free space before the next phrase; a longer text is narrowed (to 70 % at
 * most), then set on two smaller lines. Null when there is no room to write at all.
 */
export function placeLabel(
  text: string,
  measure: (text: string, size: number) => number,
  left: number,
  nextLeft: number | null,
  width: number,
): LabelPlace | null {
  const x = Math.max(left, 0) + PADDING;
  const room = Math.min(nextLeft ?? width, width) - x - PADDING;
  if (!text || room < 12) return null;
  const full = measure(text, LABEL_SIZE);
  if (full <= room) return { x, size: LABEL_SIZE, lines: [text], maxWidth: null };
  if (full * NARROWEST <= room) return { x, size: LABEL_SIZE, lines: [text], maxWidth: room };
  return { x, size: SMALL_LABEL_SIZE, lines: twoLines(text, measure), maxWidth: room };
}

/** The words in two lines of widths as even as they can be (one line for a single word). */
function twoLines(text: string, measure: (text: string, size: number) => number): string[] {
  const words = text.split(/\s+/);
  let best = [text];
  let widest = Infinity;
  for (let cut = 1; cut < words.length; cut++) {
    const lines = [words.slice(0, cut).join(' '), words.slice(cut).join(' ')];
    const wider = Math.max(...lines.map((line) => measure(line, SMALL_LABEL_SIZE)));
    if (wider < widest) [best, widest] = [lines, wider];
  }
  return best;
}
