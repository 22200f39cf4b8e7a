/*
 * The track-name column as exports and previews paint it beside the band: the "TIMELINE"
 * caption over the ruler, a tint on every second track, a bar at each track's left edge and a
 * line under it, the names in capitals in the track colour, wrapped on up to three lines.
 */
import type { Track } from '$lib/document';
import type { BandContext } from './frame';
import { CHROME_FONT_FAMILY } from './frame';

/** Where the column's rows are, in CSS px of the column (the chrome scale applied already). */
export interface ColumnLayout {
  width: number;
  height: number;
  rulerHeight: number;
  tracksTop: number;
  laneHeight: number;
  /** Y of each track below `tracksTop`; null for a track not shown. */
  trackYOffsets: readonly (number | null)[];
  chromeScale: number;
}

/** The lines a name takes in `maxWidth` px: by words, a word too long by characters. */
export function wrapName(
  text: string,
  maxWidth: number,
  maxLines: number,
  measure: (text: string) => number,
): string[] {
  const lines: string[] = [];
  let line = '';
  const push = (next: string) => {
    lines.push(next);
    line = '';
  };
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const joined = line ? `${line} ${word}` : word;
    if (measure(joined) <= maxWidth) {
      line = joined;
      continue;
    }
    if (line) push(line);
    // A word wider than the column is cut where it no longer fits.
    let rest = word;
    while (measure(rest) > maxWidth && rest.length > 1) {
      let cut = rest.length - 1;
      while (cut > 1 && measure(rest.slice(0, cut)) > maxWidth) cut--;
      push(rest.slice(0, cut));
      rest = rest.slice(cut);
    }
    line = rest;
  }
  if (line) lines.push(line);
  if (lines.length <= maxLines) return lines;
  const kept = lines.slice(0, maxLines);
  let last = kept[maxLines - 1];
  while (last.length > 0 && measure(`${last}…`) > maxWidth) last = last.slice(0, -1);
  kept[maxLines - 1] = `${last.trimEnd()}…`;
  return kept;
}

/** Lines of a name in a row `height` px high: up to 3, fewer in a low row (14 px a line). */
export function columnNameLines(height: number): number {
  return Math.max(1, Math.min(3, Math.floor((height - 4) / 14)));
}

/** Paints the column at the context's origin; `light` tells the band background's kind. */
export function paintTrackColumn(
  ctx: BandContext & { letterSpacing?: string },
  layout: ColumnLayout,
  tracks: readonly Track[],
  background: string,
  light: boolean,
): void {
  const c = layout.chromeScale;
  const ink = light ? '0, 0, 0' : '255, 255, 255';
  const spaced = (px: number) => {
    if ('letterSpacing' in ctx) ctx.letterSpacing = `${px * c}px`;
  };
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, layout.width, layout.height);
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  if (layout.rulerHeight > 0) {
    ctx.font = `500 ${9 * c}px ${CHROME_FONT_FAMILY}`;
    spaced(1.1);
    ctx.fillStyle = `rgba(${ink}, 0.55)`;
    ctx.fillText('TIMELINE', 14 * c, layout.rulerHeight / 2);
  }
  const fontSize = 11 * c;
  ctx.font = `600 ${fontSize}px ${CHROME_FONT_FAMILY}`;
  spaced(0.35);
  const textWidth = Math.max(1, layout.width - 14 * c - 6 * c);
  const measure = (text: string) => ctx.measureText(text).width + text.length * 0.35 * c;
  tracks.forEach((track, index) => {
    const offset = layout.trackYOffsets[index];
    if (offset === null || offset === undefined) return;
    const top = layout.tracksTop + offset;
    const height = layout.laneHeight;
    if (index % 2 === 1) {
      ctx.fillStyle = `rgba(${ink}, 0.035)`;
      ctx.fillRect(0, top, layout.width, height);
    }
    const colour = track.color ?? (light ? 'rgba(0, 0, 0, 0.85)' : 'rgba(255, 255, 255, 0.75)');
    ctx.fillStyle = colour;
    ctx.fillRect(0, top, 3 * c, height);
    ctx.fillStyle = `rgba(${ink}, 0.08)`;
    ctx.fillRect(0, top + height - 1, layout.width, 1);
    const name = (track.name || `Piste ${index + 1}`).toUpperCase();
    const lines = wrapName(name, textWidth, columnNameLines(height / c), measure);
    const lineHeight = 14 * c;
    const first = top + height / 2 - ((lines.length - 1) * lineHeight) / 2;
    ctx.fillStyle = colour;
    lines.forEach((line, i) => ctx.fillText(line, 14 * c, first + i * lineHeight));
  });
  spaced(0);
  ctx.fillStyle = `rgba(${ink}, 0.12)`;
  ctx.fillRect(layout.width - 1, 0, 1, layout.height);
}
