/* Colour rules of the band painter. */

export const DEFAULT_ACCENT = '#8b5cf6';
export const DEFAULT_BAND_BACKGROUND = '#0d0e14';

export const BAND_BACKGROUND_LABEL = 'Couleur de fond de la bande';
export const BAND_BACKGROUND_PRESETS = [
  { name: 'Ardoise', color: '#0d0e14' },
  { name: 'Graphite', color: '#1a1d24' },
  { name: 'Crème', color: '#ebe3d6' },
  { name: 'Blanc', color: '#ffffff' },
] as const;

export type Rgb = [number, number, number];

const SHORT_HEX = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i;
const LONG_HEX = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i;

/** The channels of "#rgb" or "#rrggbb", else null. */
export function parseHex(color: string): Rgb | null {
  const long = LONG_HEX.exec(color);
  if (long) return [1, 2, 3].map((i) => parseInt(long[i], 16)) as Rgb;
  const short = SHORT_HEX.exec(color);
  if (short) return [1, 2, 3].map((i) => parseInt(short[i] + short[i], 16)) as Rgb;
  return null;
}

/** A hex colour with an alpha as CSS rgba(); an unparsable colour counts as the accent. */
export function hexToRgba(color: string, alpha: number): string {
  const [r, g, b] = parseHex(color) ?? (parseHex(DEFAULT_ACCENT) as Rgb);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

/** True for a light background: (299R + 587G + 114B) / 1000 > 128; other forms are dark. */
export function isLightBackground(color: string): boolean {
  const rgb = parseHex(color);
  if (!rgb) return false;
  const [r, g, b] = rgb;
  return (299 * r + 587 * g + 114 * b) / 1000 > 128;
}

/** Text colour on a role badge: black on light fills. */
export function badgeInk(fill: string): string {
  const [r, g, b] = parseHex(fill) ?? (parseHex(DEFAULT_ACCENT) as Rgb);
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.55 ? '#000000' : '#ffffff';
}

/** The chrome's colours on a given background: white-based on dark, black-based on light. */
export interface ChromeColors {
  grid: string;
  stripe: string;
  separator: string;
  frameTick: string;
  majorTick: string;
  label: string;
}

export function chromeColors(light: boolean): ChromeColors {
  const ink = light ? '0, 0, 0' : '255, 255, 255';
  const [line, stripe, frameTick, majorTick, label] = light
    ? [0.08, 0.025, 0.12, 0.25, 0.55]
    : [0.07, 0.022, 0.1, 0.2, 0.52];
  return {
    grid: `rgba(${ink}, ${line})`,
    stripe: `rgba(${ink}, ${stripe})`,
    separator: `rgba(${ink}, ${line})`,
    frameTick: `rgba(${ink}, ${frameTick})`,
    majorTick: `rgba(${ink}, ${majorTick})`,
    label: `rgba(${ink}, ${label})`,
  };
}

export const ACTIVE_TRACK_TINT = {
  fill: 'rgba(139, 92, 246, 0.18)',
  line: 'rgba(139, 92, 246, 0.55)',
};
