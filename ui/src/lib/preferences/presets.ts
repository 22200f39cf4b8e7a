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

export interface Miniature {
  width: number;
  height: number;
  picture: { y: number; height: number };
  band: { y: number; height: number; fill: string };
  /** The names column of the band, 0 when hidden. */
  namesWidth: number;
  ticks: boolean;
  playhead: { x: number; width: number; color: string };
}

const MINIATURE_SIZES: Record<string, [number, number]> = {
  '16:9': [64, 36],
  '9:16': [27, 48],
  '1:1': [40, 40],
};
const MINIATURE_BAND = 12;

/**
 * A preset's layout in a few pixels: the picture at its format, the band above or below it (or
 * over it), the names column, the ticks and the playhead line.
 */
export function presetMiniature(preset: ExportPreset): Miniature {
  const [width, pictureHeight] =
    MINIATURE_SIZES[preset.previewVideoFormat ?? '16:9'] ?? MINIATURE_SIZES['16:9'];
  const overlay = preset.previewOverlayBand === true;
  const top = preset.previewTimelinePosition === 'top';
  const height = overlay ? pictureHeight : pictureHeight + MINIATURE_BAND;
  const bandY = top ? 0 : height - MINIATURE_BAND;
  const pictureY = overlay || !top ? 0 : MINIATURE_BAND;
  const namesWidth = preset.previewShowTrackNames ? Math.round(width * 0.15) : 0;
  const position = Math.min(100, Math.max(0, preset.previewPlayheadPosition ?? 25));
  return {
    width,
    height,
    picture: { y: pictureY, height: pictureHeight },
    band: { y: bandY, height: MINIATURE_BAND, fill: preset.previewTimelineBgColor ?? '#0d0e14' },
    namesWidth,
    ticks: preset.previewShowTicks === true,
    playhead: {
      x: namesWidth + ((width - namesWidth) * position) / 100,
      width: Math.max(0.5, (preset.previewPlayheadWidth ?? 4) / 4),
      color: preset.previewPlayheadColor ?? '#8b5cf6',
    },
  };
}
