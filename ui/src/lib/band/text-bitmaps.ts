/*
 * Stretched phrase texts kept as device-pixel bitmaps, so that a scrolling band copies them
 * instead of drawing their glyphs again: every phrase has its own horizontal scale, and a
 * software rasteriser would otherwise render each glyph anew in every frame. Bounded by a pixel
 * budget, least recently used first. Page thread only.
 */
import type { Phrase } from '$lib/document/types';
import type { BandContext } from './frame';
import type { PhraseTextLayout } from './text-layout';

export interface TextSurface {
  ctx: BandContext;
  /** What `drawImage` accepts, once drawn: the surface's canvas or a bitmap of it. */
  finish(): unknown;
}

/** Makes a surface of `width` × `height` device pixels (an off-screen canvas in the page). */
export type SurfaceFactory = (width: number, height: number) => TextSurface;

export interface TextBitmap {
  image: unknown;
}

/** CSS pixels of room around the box for glyphs that overhang it (italics, accents). */
export const BITMAP_PAD = 12;
/** Widest bitmap in device pixels; longer phrases are drawn directly. */
export const BITMAP_MAX_WIDTH = 1200;
/** Device pixels kept: about two screens of phrases at zoom 1 on a 4K band (48 MB). */
const DEFAULT_BUDGET = 12_000_000;

interface Entry {
  layout: PhraseTextLayout;
  width: number;
  height: number;
  color: string;
  dpr: number;
  bitmap: TextBitmap;
  pixels: number;
}

export class TextBitmaps {
  readonly #create: SurfaceFactory;
  readonly #budget: number;
  readonly #entries = new Map<Phrase, Entry>();
  #pixels = 0;
  /** Bitmaps drawn since the start (for tests and benchmarks). */
  rendered = 0;

  constructor(create: SurfaceFactory, budget = DEFAULT_BUDGET) {
    this.#create = create;
    this.#budget = budget;
  }

  /**
   * The bitmap of a phrase's text in a box of `width` × `height` CSS px, drawn by `draw` with
   * the box's top-left at (BITMAP_PAD, BITMAP_PAD) CSS px; null when too wide.
   */
  get(
    phrase: Phrase,
    layout: PhraseTextLayout,
    size: { width: number; height: number; color: string; dpr: number },
    draw: (ctx: BandContext) => void,
  ): TextBitmap | null {
    const { width, height, color, dpr } = size;
    const deviceWidth = Math.ceil((width + 2 * BITMAP_PAD) * dpr);
    if (deviceWidth > BITMAP_MAX_WIDTH) return null;
    const found = this.#entries.get(phrase);
    if (
      found &&
      found.layout === layout &&
      found.width === width &&
      found.height === height &&
      found.color === color &&
      found.dpr === dpr
    ) {
      this.#entries.delete(phrase);
      this.#entries.set(phrase, found);
      return found.bitmap;
    }
    if (found) this.#drop(phrase, found);
    const deviceHeight = Math.ceil((height + 2 * BITMAP_PAD) * dpr);
    const surface = this.#create(deviceWidth, deviceHeight);
    draw(surface.ctx);
    this.rendered++;
    const bitmap = { image: surface.finish() };
    const entry = { layout, width, height, color, dpr, bitmap, pixels: deviceWidth * deviceHeight };
    this.#entries.set(phrase, entry);
    this.#pixels += entry.pixels;
    for (const [oldest, old] of this.#entries) {
      if (this.#pixels <= this.#budget || oldest === phrase) break;
      this.#drop(oldest, old);
    }
    return bitmap;
  }

  clear(): void {
    for (const [phrase, entry] of this.#entries) this.#drop(phrase, entry);
  }

  /** Forgets a bitmap and frees its pixels at once when it can be closed (image bitmaps). */
  #drop(phrase: Phrase, entry: Entry): void {
    this.#entries.delete(phrase);
    this.#pixels -= entry.pixels;
    (entry.bitmap.image as { close?: () => void }).close?.();
  }
}
