/* Path helpers shared by the band's painters. */
import type { BandContext, BandFrame } from './frame';

/** X of a vertical line: a pixel centre while paused, only shifted by half while playing. */
export const lineX = (frame: Pick<BandFrame, 'playing'>, x: number) =>
  frame.playing ? x + 0.5 : Math.round(x) + 0.5;

export function roundedRectPath(
  ctx: BandContext,
  x: number,
  y: number,
  w: number,
  h: number,
  r: number,
): void {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + radius, y);
  ctx.arcTo(x + w, y, x + w, y + h, radius);
  ctx.arcTo(x + w, y + h, x, y + h, radius);
  ctx.arcTo(x, y + h, x, y, radius);
  ctx.arcTo(x, y, x + w, y, radius);
  ctx.closePath();
}
