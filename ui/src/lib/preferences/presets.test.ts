import { describe, expect, it } from 'vitest';
import type { ExportPreset } from '$lib/settings';
import { presetMiniature, presetSummary, presetsHeading } from './presets';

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

describe('the preset miniature', () => {
  it('stacks the band below a wide picture by default, the playhead at its share', () => {
    const mini = presetMiniature(preset({}));
    expect(mini).toMatchObject({ width: 64, height: 48, picture: { y: 0, height: 36 } });
    expect(mini.band.y).toBe(36);
    expect(mini.playhead.x).toBe(16);
  });

  it.each([
    ['above', { previewTimelinePosition: 'top' as const }, { bandY: 0, pictureY: 12, h: 48 }],
    ['over the picture, below', { previewOverlayBand: true }, { bandY: 24, pictureY: 0, h: 36 }],
    [
      'over a square picture, above',
      {
        previewOverlayBand: true,
        previewTimelinePosition: 'top' as const,
        previewVideoFormat: '1:1',
      },
      { bandY: 0, pictureY: 0, h: 40 },
    ],
  ])('places the band %s', (_, look, { bandY, pictureY, h }) => {
    const mini = presetMiniature(preset(look));
    expect([mini.band.y, mini.picture.y, mini.height]).toEqual([bandY, pictureY, h]);
  });

  it('leaves room for the names and keeps the playhead after them', () => {
    const mini = presetMiniature(
      preset({
        previewVideoFormat: '9:16',
        previewShowTrackNames: true,
        previewPlayheadPosition: 100,
      }),
    );
    expect(mini.namesWidth).toBe(4);
    expect(mini.playhead.x).toBe(27);
  });
});
