import { describe, expect, it } from 'vitest';
import type { ExportPreset } from '$lib/settings';
import { presetSummary, presetsHeading } from './presets';

const preset = (look: Partial<ExportPreset>): ExportPreset => ({
  id: 'p',
  name: 'Studio',
  createdAt: '2026-01-01T00:00:00Z',
  ...look,
});

describe('the export presets section', () => {
  it.each([
    [0, false, 'AUCUN PRESET'],
    [1, true, '1 PRESET · 1 PAR DÉFAUT'],
    [3, false, '3 PRESETS · AUCUN DÉFAUT'],
  ])('%i presets, default %s: %s', (count, hasDefault, text) => {
    expect(presetsHeading(count, hasDefault)).toBe(text);
  });

  it.each([
    [{}, 'Timeline en bas · ligne 112 px · tête de lecture 25 %'],
    [
      {
        previewTimelinePosition: 'top' as const,
        previewLaneScale: 9,
        previewPlayheadPosition: 40,
        previewOverlayBand: true,
        previewShowTrackNames: true,
        previewShowTicks: true,
      },
      'Timeline en haut · ligne 224 px · tête de lecture 40 % · par-dessus · noms · ticks',
    ],
    [{ previewLaneScale: 0.1 }, 'Timeline en bas · ligne 28 px · tête de lecture 25 %'],
  ])('summarises %o', (look, text) => expect(presetSummary(preset(look))).toBe(text));
});
