import type { ContextEntry } from './context-menus';

/*
 * Other members' playheads on the band of a shared project: the collaboration room installs
 * these hooks; a local project leaves them empty and the band draws none.
 */

export interface BandMarkerAvatar {
  userId: string;
  name: string;
  colour: string;
}

export interface BandMarker {
  /** The member drawn at its playhead (the pilot of its group). */
  key: string;
  /** Pixels from the band's start. */
  x: number;
  row: 0 | 1;
  width: number;
  /** The pilot's name; empty on the signed-in member's own playhead. */
  label: string;
  title: string;
  avatars: BandMarkerAvatar[];
  more: number;
}

export const MARKER_ROW_PX = 26;

export const peerMarkerHooks: {
  markers?: (pixelsPerSecond: number) => BandMarker[];
  /** What a marker's menu offers. */
  menu?: (key: string) => ContextEntry[];
} = {};
