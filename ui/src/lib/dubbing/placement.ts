/*
 * Where a recorded take sits on the timeline and what is kept of the recording: the anchor from
 * the moment the first microphone block arrived and the moment the picture started, the picture's
 * stalls cut out of the recording, and a continuous recording cut into one take per phrase.
 * Times: seconds on the timeline unless named "page ms" (the page's monotonic clock).
 */
import { frenchNumber } from '$lib/format/numbers';

/** Half-open sample ranges [from, to) of a recording. */
export type SampleRange = readonly [number, number];

/** The picture's start as seen by the take: page ms when it played, its time then. */
export interface PictureStart {
  playingAt: number;
  videoTime: number;
}

/**
 * Timeline time of a take's first sample: the picture time at start, moved back by how long the
 * microphone ran before the picture, plus the microphone latency. Without those moments, the
 * planned start.
 */
export function takeAnchor(
  firstBlockAt: number | null,
  picture: PictureStart | null,
  plannedStart: number,
  latency: number,
): number {
  if (firstBlockAt === null || picture === null) return plannedStart + latency;
  return picture.videoTime - (picture.playingAt - firstBlockAt) / 1000 + latency;
}

/** "Latence micro" is entered in ms and kept in seconds, within [−200, 500] ms. */
export function clampLatencyMs(ms: number): number {
  return Math.min(500, Math.max(-200, Math.round(ms)));
}

/**
 * The sample ranges of the picture's stalls (page ms intervals) in a recording whose first block
 * arrived at `firstBlockAt`: rounded, clamped to the recording, sorted and merged when they touch.
 */
export function stallRanges(
  stalls: readonly (readonly [number, number])[],
  firstBlockAt: number,
  sampleRate: number,
  length: number,
): SampleRange[] {
  const toSample = (pageMs: number) =>
    Math.min(length, Math.max(0, Math.round(((pageMs - firstBlockAt) / 1000) * sampleRate)));
  const ranges = stalls
    .map(([start, end]) => [toSample(start), toSample(end)] as [number, number])
    .filter(([from, to]) => to > from)
    .sort((a, b) => a[0] - b[0]);
  const merged: [number, number][] = [];
  for (const range of ranges) {
    const last = merged.at(-1);
    if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
    else merged.push([...range]);
  }
  return merged;
}

/** What is left of [0, length) once `removed` (sorted, disjoint) is cut out. */
export function keptRanges(length: number, removed: readonly SampleRange[]): SampleRange[] {
  const kept: SampleRange[] = [];
  let at = 0;
  for (const [from, to] of removed) {
    if (from > at) kept.push([at, from]);
    at = Math.max(at, to);
  }
  if (at < length) kept.push([at, length]);
  return kept;
}

/** The samples of `within` (in the kept recording's numbering) as ranges of the capture. */
export function captureRanges(kept: readonly SampleRange[], within: SampleRange): SampleRange[] {
  const ranges: SampleRange[] = [];
  let offset = 0;
  for (const [from, to] of kept) {
    const start = Math.max(within[0], offset);
    const end = Math.min(within[1], offset + (to - from));
    if (end > start) ranges.push([from + (start - offset), from + (end - offset)]);
    offset += to - from;
  }
  return ranges;
}

export const rangesLength = (ranges: readonly SampleRange[]): number =>
  ranges.reduce((sum, [from, to]) => sum + (to - from), 0);

/** The stall notice, once at least 0.05 s of frozen picture was cut out. */
export function stallNotice(removedSeconds: number): string | null {
  if (removedSeconds < 0.05) return null;
  const seconds = frenchNumber(removedSeconds, 1);
  return (
    `La vidéo a calé ${seconds} s pendant la prise : le passage figé a été retiré de ` +
    "l'enregistrement pour garder la synchronisation. Vérifiez la prise, ou réenregistrez-la."
  );
}

export const TAKE_SILENCE = 0.0005;
export const PHRASE_SILENCE = 0.02;

/** The warning about a take: the microphone went away, or nothing was heard. */
export function takeWarning(deviceLost: boolean, peak: number): string | null {
  if (deviceLost) {
    return "Le micro s'est coupé pendant la prise : elle s'arrête à cet instant. Vérifiez son branchement.";
  }
  if (peak < TAKE_SILENCE) {
    return (
      "Cette prise est silencieuse : le micro n'a capté aucun son. Vérifiez son gain, son " +
      "bouton muet et le micro choisi dans l'onglet Réglages."
    );
  }
  return null;
}

export interface TimedPhrase {
  id: string;
  startTime: number;
  endTime: number;
}

export type PieceStatus = 'complete' | 'cut' | 'silent';

export interface TakePiece {
  phraseId: string;
  /** Samples of the kept recording, [from, to). */
  range: SampleRange;
  anchorTime: number;
  trimStart: number;
  trimEnd: number;
  status: PieceStatus;
}

const ms = (seconds: number) => Math.round(seconds * 1000) / 1000;

/**
 * A continuous recording from `s0` (timeline seconds of its first kept sample) of `length`
 * samples, cut over the role's phrases: each piece runs from the pre-roll before its phrase to
 * the post-roll after it, and its trims hide what lies past the midpoints to its neighbours, so
 * a take sounds only over its own phrase yet can be slid without a gap. `peakOf(from, to)` is the
 * largest |sample| in a range of the kept recording.
 */
export function cutContinuous(
  phrases: readonly TimedPhrase[],
  s0: number,
  length: number,
  sampleRate: number,
  preRoll: number,
  postRoll: number,
  peakOf: (from: number, to: number) => number,
): TakePiece[] {
  const sorted = [...phrases].sort((a, b) => a.startTime - b.startTime);
  const e0 = s0 + length / sampleRate;
  const sample = (time: number) =>
    Math.min(length, Math.max(0, Math.round((time - s0) * sampleRate)));
  const pieces: TakePiece[] = [];
  sorted.forEach((phrase, i) => {
    if (phrase.startTime >= e0) return;
    const h = Math.max(s0, phrase.startTime - preRoll);
    const m = Math.min(e0, phrase.endTime + postRoll);
    if (m <= h) return;
    const range: SampleRange = [sample(h), sample(m)];
    if (range[1] <= range[0]) return;
    const previous = sorted[i - 1];
    const next = sorted[i + 1];
    const f = previous ? Math.min(phrase.startTime, (previous.endTime + phrase.startTime) / 2) : h;
    const n = next ? Math.max(phrase.endTime, (phrase.endTime + next.startTime) / 2) : m;
    const cut = e0 < phrase.endTime || s0 > phrase.startTime + 0.05;
    const silent =
      !cut && peakOf(sample(phrase.startTime), sample(phrase.endTime)) < PHRASE_SILENCE;
    pieces.push({
      phraseId: phrase.id,
      range,
      anchorTime: h,
      trimStart: ms(Math.max(0, f - h)),
      trimEnd: ms(Math.max(0, m - n)),
      status: cut ? 'cut' : silent ? 'silent' : 'complete',
    });
  });
  return pieces;
}

/**
 * Where a take starts: "adr" from the phrase's pre-roll; "continuous" from the playhead when the
 * phrase starts 0.05 s to 10 s after it (no jump back), else from the pre-roll.
 */
export function recordStartTime(
  mode: 'adr' | 'continuous',
  phraseStart: number,
  playhead: number,
  preRoll: number,
): number {
  const preRollStart = Math.max(0, phraseStart - preRoll);
  if (mode === 'adr') return preRollStart;
  const ahead = phraseStart - playhead;
  return ahead >= 0.05 && ahead <= 10 ? playhead : preRollStart;
}

/**
 * "Plus de réplique après ce point": in continuous mode, with the cursor on the role's last
 * phrase, no phrase holds or follows the playhead, so a continuous take has nothing to record.
 */
export function noPhraseAhead(
  mode: 'adr' | 'continuous',
  queue: readonly { endTime: number }[],
  cursorIndex: number,
  playhead: number,
): boolean {
  return (
    mode === 'continuous' &&
    queue.length > 0 &&
    cursorIndex >= queue.length - 1 &&
    queue.every((phrase) => phrase.endTime <= playhead)
  );
}

/** The automatic end of a continuous take: the last phrase of the run, its post-roll, 0.25 s. */
export function continuousStopTime(
  phrases: readonly TimedPhrase[],
  fromTime: number,
  postRoll: number,
): number | null {
  const run = phrases.filter((phrase) => phrase.startTime >= fromTime);
  if (run.length === 0) return null;
  return Math.max(...run.map((phrase) => phrase.endTime)) + postRoll + 0.25;
}

/** Pre- and post-roll preferences: within [0, 5] s. */
export const clampRoll = (seconds: number): number =>
  Number.isFinite(seconds) ? Math.min(5, Math.max(0, seconds)) : 0;
