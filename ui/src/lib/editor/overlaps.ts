/** Tolerance of the overlap rules, seconds: touching phrases do not overlap. */
export const OVERLAP_EPSILON = 0.000001;

export interface Span {
  startTime: number;
  endTime: number;
}

export interface PlacedSpan extends Span {
  id: string;
  roleId: string;
}

export function overlaps(a: Span, b: Span): boolean {
  return a.startTime < b.endTime - OVERLAP_EPSILON && b.startTime < a.endTime - OVERLAP_EPSILON;
}

/** Overlapping once both are widened by `gap` seconds on one side. */
export function inProximity(a: Span, b: Span, gap: number): boolean {
  return (
    a.startTime < b.endTime + gap - OVERLAP_EPSILON &&
    b.startTime < a.endTime + gap - OVERLAP_EPSILON
  );
}

export function spanDuration(span: Span): number {
  return Math.max(0, span.endTime - span.startTime);
}

/** By start, then end, then id. */
export function canonicalOrder(a: PlacedSpan, b: PlacedSpan): number {
  return (
    a.startTime - b.startTime || a.endTime - b.endTime || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
  );
}

const NOTHING = 1e9;

/** The phrases of one track in canonical order, queried around a phrase by binary search. */
export class TrackIndex<T extends PlacedSpan = PlacedSpan> {
  readonly items: T[] = [];
  #longest = 0;

  constructor(items: readonly T[] = []) {
    for (const item of items) this.add(item);
  }

  add(item: T): void {
    let low = 0;
    let high = this.items.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (canonicalOrder(this.items[middle], item) < 0) low = middle + 1;
      else high = middle;
    }
    this.items.splice(low, 0, item);
    this.#longest = Math.max(this.#longest, spanDuration(item));
  }

  /** Items that may lie within `gap` of `span`, in canonical order. */
  *around(span: Span, gap: number): Generator<T> {
    const from = span.startTime - gap - this.#longest;
    let low = 0;
    let high = this.items.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.items[middle].startTime < from) low = middle + 1;
      else high = middle;
    }
    for (let i = low; i < this.items.length; i++) {
      if (this.items[i].startTime >= span.endTime + gap) return;
      yield this.items[i];
    }
  }

  fits(span: Span): boolean {
    for (const item of this.around(span, 0)) if (overlaps(item, span)) return false;
    return true;
  }

  overlapsOther(span: PlacedSpan): boolean {
    for (const item of this.around(span, 0)) {
      if (item.id !== span.id && overlaps(item, span)) return true;
    }
    return false;
  }

  /** Phrases of other roles within `gap` of `span`. */
  interlocutors(span: PlacedSpan, gap: number): number {
    let count = 0;
    for (const item of this.around(span, gap)) {
      if (item.roleId !== span.roleId && inProximity(item, span, gap)) count++;
    }
    return count;
  }

  /** Free time before and after `span` on this track (1e9 for a side with nothing). */
  slack(span: Span): number {
    let latestEnd = -Infinity;
    let earliestStart = Infinity;
    for (const item of this.items) {
      if (item.endTime <= span.startTime + OVERLAP_EPSILON)
        latestEnd = Math.max(latestEnd, item.endTime);
      if (item.startTime >= span.endTime - OVERLAP_EPSILON) {
        earliestStart = Math.min(earliestStart, item.startTime);
      }
    }
    const before = latestEnd === -Infinity ? NOTHING : span.startTime - latestEnd;
    const after = earliestStart === Infinity ? NOTHING : earliestStart - span.endTime;
    return before + after;
  }
}

/**
 * The track a short phrase added over others goes to so that both stay readable: `preferred`
 * when it overlaps nothing there, else the nearest visible, unlocked track where it fits (the
 * lower one on a tie), else "new" while fewer than `maxTracks` exist, else `preferred` (the
 * overlap is then the user's to resolve).
 */
export function readableTrack(
  tracks: readonly { isVisible: boolean; isLocked: boolean }[],
  phrases: readonly (Span & { trackId: number })[],
  span: Span,
  preferred: number,
  maxTracks: number,
): number | 'new' {
  const fits = (track: number) =>
    !phrases.some((phrase) => phrase.trackId === track && overlaps(phrase, span));
  if (fits(preferred)) return preferred;
  const free = tracks
    .map((track, index) => ({ track, index }))
    .filter(({ track, index }) => track.isVisible && !track.isLocked && fits(index))
    .sort(
      (a, b) => Math.abs(a.index - preferred) - Math.abs(b.index - preferred) || b.index - a.index,
    );
  if (free.length > 0) return free[0].index;
  return tracks.length < maxTracks ? 'new' : preferred;
}
