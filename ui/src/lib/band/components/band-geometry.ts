import type { MarkerHit } from '../markers';

/** Where things are on the band, for what the editor lays over it (CSS px and seconds). */
export interface BandGeometry {
  /** Scroll offset of the content (px). */
  scroll: number;
  pixelsPerSecond: number;
  width: number;
  height: number;
  maxScroll: number;
  tracksTop: number;
  laneHeight: number;
  phraseHeight: number;
  phraseTopPadding: number;
  /** Y of each track below `tracksTop`, by track index; null for a track not shown. */
  offsets: readonly (number | null)[];
  /** Labels and heights of the rows above the tracks. */
  rows: readonly [string, number][];
  /** The loop or plan whose area (as last painted) is at this point, or null. */
  markerAt(x: number, y: number): MarkerHit | null;
}

/** What the waveform tiles are asked for at each paint. */
export interface WaveformView {
  scroll: number;
  width: number;
  pixelsPerSecond: number;
  /** Height of the waveform area (px). */
  height: number;
  /** Asks for another paint (a tile image became ready). */
  repaint: () => void;
}

/** Where the track rows of the name column go (CSS px from the column's top). */
export interface TrackColumnGeometry {
  tracksTop: number;
  laneHeight: number;
  offsets: readonly (number | null)[];
}
