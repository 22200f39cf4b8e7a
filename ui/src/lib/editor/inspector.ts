/* The phrase inspector's figures: a phrase's duration and speed, and the band's overview. */
import type { ZezeraProject } from '$lib/document/types';
import { frenchNumber } from '$lib/format/numbers';

/** Reading speed above this many characters per second is flagged. */
export const FAST_RATE = 16;
const OVERVIEW_ROWS = 6;

export function inspectorFigures(text: string, entry: number, exit: number) {
  const seconds = Math.max(0, exit - entry);
  const rate = seconds > 0 ? text.length / seconds : 0;
  return {
    duration: `${frenchNumber(seconds, 2)} s`,
    rate: frenchNumber(rate, 1),
    fast: rate > FAST_RATE,
  };
}

function clock(seconds: number): string {
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

/** The overview of the band, or null without phrases. */
export function overview(project: Pick<ZezeraProject, 'phrases'>) {
  const phrases = project.phrases;
  if (phrases.length === 0) return null;
  const counts = new Map<string, number>();
  let spoken = 0;
  let characters = 0;
  for (const p of phrases) {
    counts.set(p.roleId, (counts.get(p.roleId) ?? 0) + 1);
    spoken += Math.max(0, p.endTime - p.startTime);
    characters += p.text.length;
  }
  const sorted = [...counts].sort((a, b) => b[1] - a[1]);
  const largest = sorted[0][1];
  const rate = spoken > 0 ? characters / spoken : 0;
  return {
    count: phrases.length,
    characters: counts.size,
    spoken: clock(spoken),
    rate: frenchNumber(rate, 1),
    fast: rate > FAST_RATE,
    rows: sorted
      .slice(0, OVERVIEW_ROWS)
      .map(([roleId, count]) => ({ roleId, count, share: count / largest })),
    more: Math.max(0, sorted.length - OVERVIEW_ROWS),
  };
}
