/*
 * The Dialogues tab following playback: the rows under the playhead, the one the list brings
 * to its middle, and when it may (not while the user scrolls it, never back to an earlier line).
 */
import type { Phrase } from '$lib/document';

/** The user's own scroll keeps the list where it is this long (ms). */
export const USER_SCROLL_HOLD_MS = 1500;
/** Scroll events this long after the list's own smooth (or instant) scroll are its own (ms). */
export const SMOOTH_SCROLL_MS = 800;
export const INSTANT_SCROLL_MS = 80;

/** The listed phrases with start ≤ t < end, and the latest to start among them (the first on a tie). */
export function underPlayhead(
  phrases: readonly Phrase[],
  time: number,
): { ids: Set<string>; target: Phrase | null } {
  const ids = new Set<string>();
  let target: Phrase | null = null;
  for (const phrase of phrases) {
    if (phrase.startTime > time || time >= phrase.endTime) continue;
    ids.add(phrase.id);
    if (!target || phrase.startTime > target.startTime) target = phrase;
  }
  return { ids, target };
}

/** When the list scrolls to the phrase under the playhead. */
export class DialogueFollow {
  #userScrollAt = -Infinity;
  #ownScrollUntil = -Infinity;
  #lastStart = -Infinity;

  /** Playback starts: any later line may be brought to the middle again. */
  reset(): void {
    this.#lastStart = -Infinity;
  }

  /** A row was clicked: the list is at its line. */
  clicked(start: number): void {
    this.#lastStart = start;
  }

  /** A scroll event of the list at `now` (ms): the user's unless the list just scrolled itself. */
  scrolled(now: number): void {
    if (now > this.#ownScrollUntil) this.#userScrollAt = now;
  }

  /** Whether to bring `target` to the middle now, while the video plays. */
  shouldScroll(target: Phrase | null, now: number): boolean {
    if (!target || now - this.#userScrollAt < USER_SCROLL_HOLD_MS) return false;
    return target.startTime > this.#lastStart;
  }

  /** The list scrolls itself to `target` at `now`, smoothly or at once. */
  scrolling(target: Phrase, now: number, smooth: boolean): void {
    this.#lastStart = target.startTime;
    this.#ownScrollUntil = now + (smooth ? SMOOTH_SCROLL_MS : INSTANT_SCROLL_MS);
  }
}
