/*
 * The picture of the export range: where the phrases, loops and ruler ticks of the project
 * stand across its duration, and the time under the pointer or after a key.
 */
import type { ZezeraProject } from '$lib/document/types';
import { frameRate } from '$lib/settings/export-range';

/** A span of the strip in percent of its width. */
export interface StripSpan {
  left: number;
  width: number;
}

export const spanOf = (start: number, end: number, duration: number): StripSpan =>
  duration > 0
    ? {
        left: (Math.max(0, start) / duration) * 100,
        width: (Math.max(0, Math.min(end, duration) - Math.max(0, start)) / duration) * 100,
      }
    : { left: 0, width: 0 };

/** The phrases of visible roles as blocks of their role's colour, each on its track's row. */
export function phraseBlocks(project: ZezeraProject, duration: number) {
  const roles = new Map(project.roles.map((role) => [role.id, role]));
  const tracks = project.timeline.tracks.map((track, i) => track.id ?? i);
  return project.phrases
    .filter((phrase) => roles.get(phrase.roleId)?.isVisible !== false)
    .map((phrase) => ({
      id: phrase.id,
      text: phrase.text,
      color: roles.get(phrase.roleId)?.color ?? '#888888',
      row: Math.max(0, tracks.indexOf(phrase.trackId)),
      ...spanOf(phrase.startTime, phrase.endTime, duration),
    }));
}

/** The time at `clientX` over a strip spanning `left` … `left + width` pixels. */
export function timeAtPointer(clientX: number, left: number, width: number, duration: number) {
  if (!(width > 0)) return 0;
  return Math.min(1, Math.max(0, (clientX - left) / width)) * duration;
}

/** The time an arrow key moves an edge by: a frame, a second with Shift; null for other keys. */
export function keyDelta(key: string, shift: boolean, fps: number): number | null {
  const step = shift ? 1 : 1 / frameRate(fps);
  if (key === 'ArrowRight' || key === 'ArrowUp') return step;
  if (key === 'ArrowLeft' || key === 'ArrowDown') return -step;
  return null;
}
