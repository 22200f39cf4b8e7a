import type { Phrase } from '$lib/document/types';

/** Seconds of silence after which the same role starts a new block. */
export const BLOCK_GAP_SECONDS = 5;

/**
 * Ids of the phrases that start a block: per track, by start time, the first phrase, a change
 * of role, or a start more than 5 s after the previous phrase's end.
 */
export function blockStarts(phrases: readonly Phrase[]): Set<string> {
  const byTrack = new Map<number, Phrase[]>();
  for (const phrase of phrases) {
    const list = byTrack.get(phrase.trackId);
    if (list) list.push(phrase);
    else byTrack.set(phrase.trackId, [phrase]);
  }
  const starts = new Set<string>();
  for (const list of byTrack.values()) {
    list.sort((a, b) => a.startTime - b.startTime);
    list.forEach((phrase, i) => {
      const previous = list[i - 1];
      if (
        !previous ||
        previous.roleId !== phrase.roleId ||
        phrase.startTime - previous.endTime > BLOCK_GAP_SECONDS
      ) {
        starts.add(phrase.id);
      }
    });
  }
  return starts;
}
