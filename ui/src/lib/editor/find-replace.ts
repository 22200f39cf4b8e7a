/*
 * "Rechercher et remplacer": the occurrences of a text in the band, in reading order, and
 * where the current one goes after a replacement.
 */
import type { Phrase } from '$lib/document';
import { occurrences } from './phrases';

export interface TextMatch {
  phraseId: string;
  segmentIndex: number;
  offset: number;
}

/** Case-insensitive, non-overlapping occurrences: phrases by start, segments in order. */
export function findMatches(phrases: readonly Phrase[], search: string): TextMatch[] {
  if (search.length === 0) return [];
  const sorted = [...phrases].sort((a, b) => a.startTime - b.startTime);
  return sorted.flatMap((phrase) =>
    phrase.segments.flatMap((segment, segmentIndex) =>
      occurrences(segment.text, search).map((offset) => ({
        phraseId: phrase.id,
        segmentIndex,
        offset,
      })),
    ),
  );
}

/** The index kept within a list of `count` matches (0 when empty). */
export function clampMatchIndex(index: number, count: number): number {
  return count === 0 ? 0 : Math.min(Math.max(0, index), count - 1);
}

/** One step forward or back, wrapping. */
export function stepMatchIndex(index: number, count: number, step: 1 | -1): number {
  return count === 0 ? 0 : (index + step + count) % count;
}

/**
 * The current index once match `replacedIndex` was replaced by `inserted` characters, in the
 * new list `matches`: past the matches of the same segment that start before the end of the
 * inserted text, wrapping. The matches before it are those that were before it.
 */
export function indexAfterReplace(
  matches: readonly TextMatch[],
  replacedIndex: number,
  replaced: TextMatch,
  inserted: number,
): number {
  if (matches.length === 0) return 0;
  let index = Math.min(replacedIndex, matches.length);
  while (
    index < matches.length &&
    matches[index].phraseId === replaced.phraseId &&
    matches[index].segmentIndex === replaced.segmentIndex &&
    matches[index].offset < replaced.offset + inserted
  ) {
    index++;
  }
  return index % matches.length;
}

export function matchStatus(index: number, count: number, replacedAll: number | null): string {
  if (replacedAll !== null) return `${replacedAll} remplacement(s) effectué(s)`;
  return count === 0 ? 'Aucune correspondance' : `${index + 1} / ${count} correspondances`;
}

export const PANEL_WIDTH = 340;
/** Until the panel is measured. */
export const PANEL_HEIGHT = 320;

/** The panel's place, kept inside the window (in CSS pixels of the page). */
export function clampPanelPosition(
  position: { x: number; y: number },
  window: { width: number; height: number },
  height = PANEL_HEIGHT,
): { x: number; y: number } {
  const maxX = Math.max(12, window.width - PANEL_WIDTH - 12);
  const maxY = Math.max(12, window.height - height - 12);
  return {
    x: Math.min(Math.max(12, position.x), maxX),
    y: Math.min(Math.max(12, position.y), maxY),
  };
}

/** Where the panel opens the first time: 12 px from the right edge, 96 px from the top. */
export function initialPanelPosition(window: { width: number; height: number }) {
  return clampPanelPosition({ x: window.width - PANEL_WIDTH - 12, y: 96 }, window);
}
