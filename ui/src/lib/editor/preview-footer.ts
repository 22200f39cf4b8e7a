/*
 * The texts of the preview panel's export footer: the running export's progress, what the last
 * export left to say, and the summary of the last used export.
 */
import type { ExportResult } from '$lib/export/export-state.svelte';
import type { LastUsed } from '$lib/settings/export-settings';

export interface FooterProgress {
  currentFrame: number;
  totalFrames: number;
  currentFile: number;
  totalFiles: number;
}

/** "Fichier {i}/{n} · " when several files are written, then "Export {p}%" (at most 100). */
export function exportProgressText(progress: FooterProgress): string {
  const { currentFrame, totalFrames, currentFile, totalFiles } = progress;
  const percent =
    totalFrames > 0 ? Math.min(100, Math.round((currentFrame / totalFrames) * 100)) : 0;
  const file = totalFiles > 1 ? `Fichier ${currentFile}/${totalFiles} · ` : '';
  return `${file}Export ${percent}%`;
}

const QUALITY_LABELS: Record<string, string> = {
  low: '720p',
  medium: '1080p',
  high: '1080p HQ',
  ultra: '4K',
};

const BAND_FORMATS: Partial<Record<LastUsed['category'], string>> = {
  image: 'PNG',
  rtf: 'RTF',
  srt: 'SRT',
};

/**
 * The last used export as a few words: "Vidéo", its quality, frame rate and file format; or
 * "Bande zezera" and the band's format. Null for the exports the footer does not sum up.
 */
export function lastExportSummary(lastUsed: LastUsed): string | null {
  if (lastUsed.category === 'video') {
    const quality = QUALITY_LABELS[lastUsed.options.videoQuality] ?? QUALITY_LABELS.high;
    return ['Vidéo', quality, `${lastUsed.options.videoFps}fps`, 'MP4'].join(' · ');
  }
  const format = BAND_FORMATS[lastUsed.category];
  return format ? `Bande zezera · ${format}` : null;
}

/** What an image export left: its file, its tiles' folder, or its cancellation. */
export function imageExportInfo(result: ExportResult | null, cancelled: boolean): string | null {
  if (result && result.files.length > 1 && result.directory)
    return `${result.files.length} tuiles exportées dans : ${result.directory}`;
  if (result && result.files.length > 0) return `Image exportée : ${result.files[0].path}`;
  return cancelled ? 'Export annulé.' : null;
}
