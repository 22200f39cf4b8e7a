/* What the export screen shows of a foreground export: titles, counters, percent, times. */
import { fileName, type ExportProgress, type ExportResult } from './export-state.svelte';

/** "{s}s" under a minute, else "{m}m {s}s", or "{m}m" for whole minutes. */
export function shortDuration(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  if (total < 60) return `${total}s`;
  const m = Math.floor(total / 60);
  const s = total % 60;
  return s === 0 ? `${m}m` : `${m}m ${s}s`;
}

/** Minutes, a colon and two-digit seconds, from milliseconds. */
export function clockTime(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function screenTitle(progress: ExportProgress, audioFormat: string): string {
  return progress.kind === 'image'
    ? 'Rendu de la bande zezera'
    : `Export audio · ${audioFormat.toUpperCase()}`;
}

/** "fichier {i}/{n}" and "boucle {label}" joined by " · "; empty when neither applies. */
export function screenContext(progress: ExportProgress): string {
  const parts: string[] = [];
  if (progress.totalFiles > 1) parts.push(`fichier ${progress.currentFile}/${progress.totalFiles}`);
  if (progress.currentLoopLabel) parts.push(`boucle ${progress.currentLoopLabel}`);
  return parts.join(' · ');
}

export const stepLabel = (progress: ExportProgress): string =>
  progress.kind === 'image' ? 'Rendu de la bande zezera' : "Encodage de l'audio";

/** "tuile {t} / {n}", or the audio done and its total; null when the total is unknown. */
export function screenCounter(progress: ExportProgress): string | null {
  if (progress.kind === 'image') {
    return progress.prerenderTiles > 0
      ? `tuile ${progress.prerenderTile} / ${progress.prerenderTiles}`
      : null;
  }
  return progress.totalFrames > 0
    ? `${clockTime(progress.currentFrame)} / ${clockTime(progress.totalFrames)}`
    : null;
}

/** Percent done, 0 to 100; null for an audio export whose total is not known yet. */
export function screenPercent(progress: ExportProgress): number | null {
  if (progress.kind === 'image') {
    if (progress.prerenderTiles <= 0) return 0;
    return Math.round((progress.prerenderTile / progress.prerenderTiles) * 100);
  }
  if (progress.totalFrames <= 0) return null;
  return Math.round(Math.min(100, (progress.currentFrame / progress.totalFrames) * 100));
}

export interface RemainingInput {
  running: boolean;
  cancelling: boolean;
  percent: number | null;
  elapsedMs: number;
}

/** "~{time} restant" once past 1 % and 3 s; "Annulation…" or "Calcul…" before. */
export function remainingText(input: RemainingInput): string {
  const { percent, elapsedMs } = input;
  if (input.running && percent !== null && percent > 1 && elapsedMs >= 3000) {
    const elapsed = elapsedMs / 1000;
    const remaining = Math.max(0, elapsed / (percent / 100) - elapsed);
    return `~${shortDuration(remaining)} restant`;
  }
  return input.cancelling ? 'Annulation…' : 'Calcul…';
}

/** The result view's title for files; null without files. */
export function resultText(
  kind: ExportProgress['kind'],
  result: ExportResult | null,
  audioFormat: string,
): string | null {
  if (!result || result.files.length === 0) return null;
  const { files } = result;
  if (files.length > 1) {
    return kind === 'image'
      ? `${files.length} tuiles exportées`
      : `${files.length} fichiers exportés`;
  }
  const name = fileName(files[0].path);
  if (kind === 'image') return name;
  const duration = files[0].durationSec > 0 ? ` · ${shortDuration(files[0].durationSec)}` : '';
  return `${name}${duration} · ${audioFormat.toUpperCase()}`;
}

/** The desktop notification sent when files were written. */
export function completionNotification(
  kind: ExportProgress['kind'] | 'video',
  projectName: string,
  result: ExportResult,
): { title: string; body: string } {
  const title = `Export terminé : ${projectName}`;
  const count = result.files.length;
  if (count === 1) return { title, body: fileName(result.files[0].path) || 'Fichier exporté' };
  const body =
    kind === 'image'
      ? `${count} tuiles exportées`
      : kind === 'audio'
        ? `${count} fichiers audio exportés`
        : `${count} vidéos exportées`;
  return { title, body };
}

/** The label of the open-location button on this system. */
export function openLocationLabel(platform: string): string {
  if (platform === 'macos') return 'Ouvrir dans le Finder';
  if (platform === 'windows') return "Ouvrir dans l'Explorateur";
  return 'Ouvrir dans le dossier';
}

/** What the open-location button reveals: a folder for several files, else the file. */
export function revealTarget(result: ExportResult): string | null {
  const first = result.files[0]?.path ?? null;
  if (result.files.length > 1) return result.directory ?? first;
  return first ?? result.directory;
}

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 4;

export const clampZoom = (zoom: number): number =>
  Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(zoom * 1000) / 1000));

/** Ctrl or Cmd with the wheel: −delta × 0.001. */
export const wheelZoom = (zoom: number, deltaY: number): number => clampZoom(zoom - deltaY * 0.001);

/**
 * Placement of captured tiles on the stage: one scale so the captured strip fits, each tile at
 * its start column; placeholders as wide as the last tile stand for those still to come.
 */
export function stageLayout(
  tiles: readonly { startX: number; width: number; height: number }[],
  tileCount: number,
  stage: { width: number; height: number },
): {
  scale: number;
  placeholders: { number: number; x: number; width: number }[];
} {
  if (tiles.length === 0) return { scale: 1, placeholders: [] };
  const last = tiles[tiles.length - 1];
  const left = Math.min(...tiles.map((t) => t.startX));
  const captured = last.startX + last.width - left;
  const missing = Math.max(0, tileCount - tiles.length);
  const scale = Math.min(
    stage.width / Math.max(1, captured),
    stage.height / Math.max(1, last.height),
  );
  const placeholders = Array.from({ length: missing }, (_, i) => ({
    number: tiles.length + i + 1,
    x: last.startX + last.width * (i + 1) - left,
    width: last.width,
  }));
  return { scale, placeholders };
}
