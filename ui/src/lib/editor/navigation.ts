/* The editor's navigation fields: the go-to-timecode entry and the custom zoom percentage. */
import { clampZoom } from '$lib/band/geometry';

export const INVALID_TIMECODE = 'Format invalide (attendu : hh:mm:ss:ff)';

const TIMECODE = /^(\d{1,2}):(\d{2}):(\d{2}):(\d{2})$/;

/**
 * The time a go-to entry stands for: the start offset is taken off without clamping at 0, so a
 * timecode before the project's start is refused instead of silently reading as 0; a time after
 * the end reads as the end.
 */
export function goToTime(
  entry: string,
  fps: number,
  startOffset: number,
  totalDuration: number,
): { ok: true; time: number } | { ok: false; error: string } {
  const match = TIMECODE.exec(entry.trim());
  if (!match) return { ok: false, error: INVALID_TIMECODE };
  const [h, m, s, f] = match.slice(1).map(Number);
  const time = h * 3600 + m * 60 + s + f / fps - startOffset;
  if (!Number.isFinite(time) || time < -1e-9) return { ok: false, error: INVALID_TIMECODE };
  const clamped =
    totalDuration > 0 ? Math.min(Math.max(0, time), totalDuration) : Math.max(0, time);
  return { ok: true, time: clamped };
}

/** The zoom of a custom percentage, clamped and whole; null restores the field. */
export function zoomFromPercent(entry: string): number | null {
  const value = Number(entry.trim().replace(',', '.'));
  if (entry.trim() === '' || !Number.isFinite(value) || value <= 0) return null;
  const zoom = clampZoom(value / 100);
  return zoom === null ? null : Math.round(zoom * 100) / 100;
}
