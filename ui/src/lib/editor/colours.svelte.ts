/*
 * The colour picker's palette, colour texts ("#" and six lower-case hex digits), HSV
 * conversions, and the recent and saved colours remembered in the page's local storage.
 */

export const PALETTE = [
  '#FFFFFF',
  '#000000',
  '#9CA3AF',
  '#EF4444',
  '#F97316',
  '#EAB308',
  '#84CC16',
  '#22C55E',
  '#14B8A6',
  '#06B6D4',
  '#3B82F6',
  '#8B5CF6',
  '#A855F7',
  '#EC4899',
] as const;

/** The palette without black: the colours new roles take in turn. */
export const ROLE_PALETTE = PALETTE.filter((colour) => colour !== '#000000');

export const RECENT_COLOURS_KEY = 'velmiran:color-history';
export const SAVED_COLOURS_KEY = 'velmiran:saved-colors';
export const MAX_RECENT_COLOURS = 12;
export const MAX_SAVED_COLOURS = 24;

/** "#rrggbb" of a text of six or three hex digits, with or without "#"; null otherwise. */
export function normaliseColour(text: string): string | null {
  const digits = text.trim().replace(/^#/, '').toLowerCase();
  if (/^[0-9a-f]{6}$/.test(digits)) return `#${digits}`;
  if (/^[0-9a-f]{3}$/.test(digits)) return `#${[...digits].map((d) => d + d).join('')}`;
  return null;
}

/** Channels 0–255 of a colour; black for an invalid one. */
export function rgbOf(colour: string): [number, number, number] {
  const hex = normaliseColour(colour) ?? '#000000';
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

export function hexOf(channels: readonly number[]): string {
  return `#${channels
    .map((c) =>
      Math.min(255, Math.max(0, Math.round(c)))
        .toString(16)
        .padStart(2, '0'),
    )
    .join('')}`;
}

export interface Hsv {
  /** Degrees, 0 to 360. */
  hue: number;
  /** 0 to 1. */
  saturation: number;
  /** 0 to 1. */
  value: number;
}

export function toHsv(colour: string): Hsv {
  const [r, g, b] = rgbOf(colour).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const delta = max - Math.min(r, g, b);
  let hue = 0;
  if (delta > 0) {
    if (max === r) hue = 60 * (((g - b) / delta) % 6);
    else if (max === g) hue = 60 * ((b - r) / delta + 2);
    else hue = 60 * ((r - g) / delta + 4);
  }
  return { hue: (hue + 360) % 360, saturation: max === 0 ? 0 : delta / max, value: max };
}

export function fromHsv({ hue, saturation, value }: Hsv): string {
  const h = (((hue % 360) + 360) % 360) / 60;
  const c = value * saturation;
  const x = c * (1 - Math.abs((h % 2) - 1));
  const sector: [number, number, number][] = [
    [c, x, 0],
    [x, c, 0],
    [0, c, x],
    [0, x, c],
    [x, 0, c],
    [c, 0, x],
  ];
  const m = value - c;
  return hexOf(sector[Math.floor(h) % 6].map((channel) => (channel + m) * 255));
}

/** The valid colours of a stored JSON list; [] for anything unreadable. */
export function readColourList(stored: string | null): string[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored ?? '');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.flatMap((entry) => {
    const colour = typeof entry === 'string' ? normaliseColour(entry) : null;
    return colour ? [colour] : [];
  });
}

/** Where the lists are kept; `localStorage` in the page. */
export type ColourStorage = Pick<Storage, 'getItem' | 'setItem'>;

function pageStorage(): ColourStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The recent and saved colours of the picker; a storage that fails keeps them in memory. */
export class ColourMemory {
  recent: string[] = $state.raw([]);
  saved: string[] = $state.raw([]);
  readonly #storage: ColourStorage | null;

  constructor(storage: ColourStorage | null = pageStorage()) {
    this.#storage = storage;
    this.recent = readColourList(this.#read(RECENT_COLOURS_KEY)).slice(0, MAX_RECENT_COLOURS);
    this.saved = readColourList(this.#read(SAVED_COLOURS_KEY)).slice(-MAX_SAVED_COLOURS);
  }

  rememberRecent(colour: string): void {
    const normal = normaliseColour(colour);
    if (!normal) return;
    this.recent = [normal, ...this.recent.filter((c) => c !== normal)].slice(0, MAX_RECENT_COLOURS);
    this.#write(RECENT_COLOURS_KEY, this.recent);
  }

  /** Removes a saved colour, else saves it at the end (the last 24 kept). */
  toggleSaved(colour: string): void {
    const normal = normaliseColour(colour);
    if (!normal) return;
    this.saved = this.saved.includes(normal)
      ? this.saved.filter((c) => c !== normal)
      : [...this.saved, normal].slice(-MAX_SAVED_COLOURS);
    this.#write(SAVED_COLOURS_KEY, this.saved);
  }

  removeSaved(colour: string): void {
    const normal = normaliseColour(colour);
    this.saved = this.saved.filter((c) => c !== normal);
    this.#write(SAVED_COLOURS_KEY, this.saved);
  }

  #read(key: string): string | null {
    try {
      return this.#storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  #write(key: string, colours: string[]): void {
    try {
      this.#storage?.setItem(key, JSON.stringify(colours));
    } catch {
      // The lists then live in memory only.
    }
  }
}

let shared: ColourMemory | null = null;

/** The one memory of every picker of the page. */
export function sharedColourMemory(): ColourMemory {
  return (shared ??= new ColourMemory());
}

/** Stacking order of the picker's pop-up: above every numbered ancestor, at least 50. */
export function popupStackingOrder(ancestorOrders: readonly (string | number)[]): number {
  const numbers = ancestorOrders.map(Number).filter((n) => Number.isFinite(n));
  return Math.max(50, ...numbers.map((n) => n + 1));
}
