/* The export presets section's texts: its heading and each preset's summary. */
import type { ExportPreset } from '$lib/settings';

export function presetsHeading(count: number, hasDefault: boolean): string {
  if (count === 0) return 'AUCUN PRESET';
  return `${count} PRESET${count > 1 ? 'S' : ''} · ${hasDefault ? '1 PAR DÉFAUT' : 'AUCUN DÉFAUT'}`;
}

const LANE_HEIGHT_PX = 56;

export function presetSummary(preset: ExportPreset): string {
  const laneScale = Math.min(4, Math.max(0.5, preset.previewLaneScale ?? 2));
  return [
    preset.previewTimelinePosition === 'top' ? 'Timeline en haut' : 'Timeline en bas',
    `ligne ${Math.round(LANE_HEIGHT_PX * laneScale)} px`,
    `tête de lecture ${preset.previewPlayheadPosition ?? 25} %`,
    ...(preset.previewOverlayBand ? ['par-dessus'] : []),
    ...(preset.previewShowTrackNames ? ['noms'] : []),
    ...(preset.previewShowTicks ? ['ticks'] : []),
  ].join(' · ');
}
