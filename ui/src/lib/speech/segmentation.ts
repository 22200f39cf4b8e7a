/*
 * Recognised words turned into phrases and segments: dictation and imported transcripts share
 * it. Times are milliseconds from the start of the audio.
 */

export interface SpokenWord {
  text: string;
  startMs: number;
  endMs: number;
  /** 0 when the service gave none. */
  confidence: number;
  speakerId: string;
}

export interface SpokenSegment {
  text: string;
  startMs: number;
  endMs: number;
}

export interface SpokenPhrase {
  speakerId: string;
  startMs: number;
  endMs: number;
  text: string;
  words: SpokenWord[];
  segments: SpokenSegment[];
}

export type CutMode = 'phrase' | 'precise';

/** Silence that starts a new phrase. */
export const PHRASE_GAP_MS = 400;
/** Shortest phrase. */
export const MIN_PHRASE_MS = 300;
/** Pauses longer than this are always cut in precise mode. */
export const FORCED_CUT_PAUSE_MS = 250;
/** Each side of a precise cut keeps at least this much within its segment. */
export const MIN_SIDE_MS = 250;
export const MAX_SEGMENT_MS = 2_500;
export const MAX_SEGMENT_WORDS = 7;
const MIN_CUT_SCORE = 0.2;
const MAX_WANTED_CUTS = 12;

const UNSPACED_LANGUAGES = new Set(['ja', 'zh', 'yue', 'th', 'lo', 'my', 'km']);
const SENTENCE_END = /[.?!][)»"'”’\]]?$/u;
const CLAUSE_END = /[,;:]$/;
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/gu;

/** Whether words of `language` are written with spaces between them. */
export function usesSpaces(language: string | null | undefined): boolean {
  const base = (language ?? '').split(/[-_]/)[0].toLowerCase();
  return !UNSPACED_LANGUAGES.has(base);
}

function joined(words: readonly SpokenWord[], spaced: boolean): string {
  return words.map((w) => w.text).join(spaced ? ' ' : '');
}

/** Words grouped into phrases by silence, sentence ends and speaker changes. */
function groupWords(words: readonly SpokenWord[]): SpokenWord[][] {
  const groups: SpokenWord[][] = [];
  let previous: SpokenWord | null = null;
  for (const word of words) {
    const starts =
      previous === null ||
      word.startMs - previous.endMs > PHRASE_GAP_MS ||
      SENTENCE_END.test(previous.text) ||
      word.speakerId !== previous.speakerId;
    if (starts) groups.push([]);
    groups[groups.length - 1].push({ ...word });
    previous = word;
  }
  return groups;
}

/** A phrase shorter than the minimum grows, up to the next phrase of the same speaker. */
function lengthenShort(groups: SpokenWord[][]): void {
  const nextStart = new Map<string, number>();
  for (let index = groups.length - 1; index >= 0; index--) {
    const group = groups[index];
    const first = group[0];
    const last = group[group.length - 1];
    if (last.endMs - first.startMs < MIN_PHRASE_MS) {
      const limit = nextStart.get(first.speakerId) ?? Infinity;
      last.endMs = Math.max(last.endMs, Math.min(first.startMs + MIN_PHRASE_MS, limit));
    }
    nextStart.set(first.speakerId, first.startMs);
  }
}

function perLetter(word: SpokenWord): number {
  const letters = word.text.match(LETTER_OR_DIGIT)?.length ?? 0;
  return (word.endMs - word.startMs) / Math.max(1, letters);
}

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** How much the boundary after word `i` looks like a place to cut. */
function boundaryScores(words: readonly SpokenWord[]): number[] {
  const rates = words.map(perLetter);
  const typical = median(rates);
  const scores: number[] = [];
  for (let i = 0; i + 1 < words.length; i++) {
    const pause = Math.max(0, words[i + 1].startMs - words[i].endMs);
    const slowness = typical > 0 ? Math.max(rates[i], rates[i + 1]) / typical : 1;
    scores.push(
      Math.min(pause / 300, 1.5) +
        0.7 * Math.min(Math.max(0, slowness - 1), 1.5) +
        (CLAUSE_END.test(words[i].text) ? 0.3 * 0.5 : 0),
    );
  }
  return scores;
}

/** The number of cuts aimed at for a phrase of `seconds`, before the forced ones. */
export function wantedCuts(seconds: number, density: number): number {
  const perSegment = 1.4 - 0.9 * Math.min(1, Math.max(0, density));
  return Math.min(MAX_WANTED_CUTS, Math.max(0, Math.round(seconds / perSegment) - 1));
}

/**
 * The boundaries (index of the word before the cut) of a precise cut of one phrase's words.
 */
export function preciseCuts(words: readonly SpokenWord[], density: number): number[] {
  if (words.length < 2) return [];
  const scores = boundaryScores(words);
  const cuts = new Set<number>();
  scores.forEach((_, i) => {
    if (words[i + 1].startMs - words[i].endMs > FORCED_CUT_PAUSE_MS) cuts.add(i);
  });
  /** Whether a cut at `b` keeps 250 ms on each side within the segment first … last. */
  const fits = (b: number, first: number, last: number): boolean =>
    words[b].endMs - words[first].startMs >= MIN_SIDE_MS &&
    words[last].endMs - words[b + 1].startMs >= MIN_SIDE_MS;
  /** The segment around boundary `b` (its first and last word), between the sorted cuts. */
  const around = (b: number, sorted: readonly number[]): [number, number] => {
    let low = 0;
    let high = sorted.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (sorted[mid] < b) low = mid + 1;
      else high = mid;
    }
    return [
      low > 0 ? sorted[low - 1] + 1 : 0,
      low < sorted.length ? sorted[low] : words.length - 1,
    ];
  };
  /** How far boundary `b` is from the middle of the segment first … last (ms). */
  const offCentre = (b: number, first: number, last: number) =>
    Math.abs(
      (words[b].endMs + words[b + 1].startMs) / 2 - (words[first].startMs + words[last].endMs) / 2,
    );
  /**
   * The allowed boundary of first … last (or of the whole phrase's current segments) with the
   * best score at least `floor`; equal scores go to the one nearest its segment's middle, so
   * even pauses give even parts.
   */
  const bestBoundary = (from: number, to: number, floor: number, bounds?: [number, number]) => {
    const sorted = bounds ? [] : [...cuts].sort((x, y) => x - y);
    let best = -1;
    let bestOff = 0;
    for (let b = from; b < to; b++) {
      if (cuts.has(b) || scores[b] < floor) continue;
      const [first, last] = bounds ?? around(b, sorted);
      if (!fits(b, first, last)) continue;
      const off = offCentre(b, first, last);
      const gain = best < 0 ? 1 : scores[b] - scores[best];
      if (gain > 1e-9 || (gain > -1e-9 && off < bestOff)) {
        best = b;
        bestOff = off;
      }
    }
    return best;
  };
  const seconds = (words[words.length - 1].endMs - words[0].startMs) / 1000;
  for (let wanted = wantedCuts(seconds, density) - cuts.size; wanted > 0; wanted--) {
    const b = bestBoundary(0, words.length - 1, MIN_CUT_SCORE);
    if (b < 0) break;
    cuts.add(b);
  }
  // Segments still too long or too wordy are cut at their best allowed boundary, then each
  // side is looked at again.
  const split = (first: number, last: number): void => {
    const tooLong = words[last].endMs - words[first].startMs > MAX_SEGMENT_MS;
    if (!tooLong && last - first + 1 <= MAX_SEGMENT_WORDS) return;
    const best = bestBoundary(first, last, -Infinity, [first, last]);
    if (best < 0) return;
    cuts.add(best);
    split(first, best);
    split(best + 1, last);
  };
  const bounds = [...cuts].sort((x, y) => x - y);
  [0, ...bounds.map((b) => b + 1)].forEach((first, i) =>
    split(first, i < bounds.length ? bounds[i] : words.length - 1),
  );
  return [...cuts].sort((x, y) => x - y);
}

function segmentsOf(
  words: readonly SpokenWord[],
  cuts: readonly number[],
  spaced: boolean,
): SpokenSegment[] {
  const starts = [0, ...cuts.map((b) => b + 1)];
  const ends = [...cuts, words.length - 1];
  return starts.map((first, i) => {
    const part = words.slice(first, ends[i] + 1);
    const last = i === starts.length - 1;
    return {
      text: joined(part, spaced) + (spaced && !last ? ' ' : ''),
      startMs: part[0].startMs,
      endMs: part[part.length - 1].endMs,
    };
  });
}

/**
 * Phrases of `words` (sorted by start): a new phrase after 400 ms of silence, a sentence end
 * or a change of speaker; segments one per phrase, or cut by pauses, slowness and punctuation.
 */
export function segmentWords(
  words: readonly SpokenWord[],
  language: string | null | undefined,
  cutMode: CutMode,
  density: number,
): SpokenPhrase[] {
  const spaced = usesSpaces(language);
  const groups = groupWords(words);
  lengthenShort(groups);
  return groups.map((group) => {
    const startMs = group[0].startMs;
    const endMs = group[group.length - 1].endMs;
    const text = joined(group, spaced);
    const segments =
      cutMode === 'precise'
        ? segmentsOf(group, preciseCuts(group, density), spaced)
        : [{ text, startMs, endMs }];
    return { speakerId: group[0].speakerId, startMs, endMs, text, words: group, segments };
  });
}
