import type { Phrase } from '$lib/document/types';
import { normaliseBandMarkerStyle } from '$lib/settings/export-settings';
import { blockStarts } from '../blocks';
import type { BandFrame } from '../frame';
import { BandViewport } from '../geometry';
import { BandTypesetter, type TextMeasurer } from '../text-layout';

/**
 * A frame of a 1000 × 200 CSS px editor band at 200 px/s and dpr 1: a 24 px ruler, two tracks
 * of 56 px, role "r" in red named "Paul" and role "s" in yellow named "Marie".
 */
export function testFrame(
  phrases: Phrase[],
  measure: TextMeasurer,
  overrides: Partial<BandFrame> = {},
): BandFrame {
  const viewport = new BandViewport(overrides.viewport?.pixelsPerSecond ?? 200, 600);
  viewport.vpWidth = overrides.width ?? 1000;
  viewport.scrollOffset = overrides.viewport?.scrollOffset ?? 0;
  return {
    mode: 'editor',
    dpr: 1,
    width: 1000,
    height: 200,
    background: '#0d0e14',
    bgIsLight: false,
    chromeScale: 1,
    fps: 25,
    tcOffsetSec: 0,
    playing: false,
    showTicks: true,
    showLoops: false,
    showBookmarks: false,
    showWaveform: false,
    showPlayhead: true,
    showTrackNames: true,
    showRoleBadges: false,
    roleBadgeMode: 'smart',
    playheadTime: 1,
    rulerHeight: 24,
    tracksTop: 24,
    bookmarkBandTop: 24,
    loopBandTop: 24,
    bookmarksBandHeight: 0,
    loopsBandHeight: 0,
    waveformTiles: [],
    waveformTop: 24,
    waveformHeight: 176,
    visiblePhrases: phrases,
    roleColorHex: new Map([
      ['r', '#ff0000'],
      ['s', '#ffff00'],
    ]),
    roleFont: new Map([
      ['r', 'sans-serif'],
      ['s', 'serif'],
    ]),
    roleNameMap: new Map([
      ['r', 'Paul'],
      ['s', 'Marie'],
    ]),
    trackYOffsets: [0, 56],
    laneHeight: 56,
    phraseHeight: 51,
    phraseTopPadding: 2,
    firstOfBlockSet: blockStarts(phrases),
    forceBoldAll: false,
    loops: [],
    bookmarks: [],
    loopLaneMap: new Map(),
    bandMarkerStyle: normaliseBandMarkerStyle(undefined),
    text: new BandTypesetter(measure),
    ...overrides,
    viewport,
  };
}
