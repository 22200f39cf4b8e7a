/*
 * The stretched text of a phrase: font size, baseline and pieces, each segment's text spread
 * over its share of the phrase's duration. Measurements go through bounded caches that are
 * dropped together when web fonts finish loading (the font generation moves on).
 */
import type { Phrase } from '$lib/document/types';
import { LruMap } from './lru';
import { styledParts, type StyledText } from './runs';

/** The parts of a canvas text measurement the band uses (CSS pixels). */
export interface TextBox {
  width: number;
  actualBoundingBoxLeft: number;
  actualBoundingBoxRight: number;
  actualBoundingBoxAscent: number;
  actualBoundingBoxDescent: number;
}

/** Measures `text` in the CSS `font`; backed by a 2D context's `measureText`. */
export type TextMeasurer = (font: string, text: string) => TextBox;

/**
 * Measures on a context the painters share: the bounding box depends on the context's text
 * baseline and alignment, which the ruler and badges leave changed, so every measurement is
 * taken on the alphabetic baseline, aligned left, and the context's own settings put back.
 */
export function contextMeasurer(ctx: {
  font: string;
  textBaseline: CanvasTextBaseline;
  textAlign: CanvasTextAlign;
  measureText(text: string): TextBox;
}): TextMeasurer {
  return (font, text) => {
    const { textBaseline, textAlign } = ctx;
    ctx.font = font;
    ctx.textBaseline = 'alphabetic';
    ctx.textAlign = 'left';
    const box = ctx.measureText(text);
    ctx.textBaseline = textBaseline;
    ctx.textAlign = textAlign;
    return box;
  };
}

/** Reference text of a font's vertical metrics: accented capitals and descenders. */
export const METRICS_REFERENCE = 'ÀÂÉÈÊËÎÏÔÙÛÜÇ|[]{}()gjpqyçµ@';

export interface Piece {
  text: string;
  font: string;
  naturalWidth: number;
  /** Pixels the glyphs extend left of the drawing origin. */
  inkLeft: number;
  underline: boolean;
}

export interface SegmentLayout {
  segIndex: number;
  segStartFrac: number;
  segEndFrac: number;
  pieces: Piece[];
  fullNaturalWidth: number;
}

export interface PhraseTextLayout {
  hasText: boolean;
  fontSize: number;
  baselineY: number;
  segments: SegmentLayout[];
}

interface Ink {
  width: number;
  inkLeft: number;
  advance: number;
}

const CACHE_SIZE = 4096;
const BADGE_CACHE_SIZE = 512;

export interface BadgeLabel {
  text: string;
  width: number;
}
/** Two segments closer than this (seconds) follow each other without a pause. */
const CONTIGUOUS = 1e-7;

/** Font metrics, text measurements and phrase layouts, with their font generation. */
export class BandTypesetter {
  #generation = 0;
  readonly #metrics = new LruMap<string, { ascent: number; descent: number }>(256);
  readonly #ink = new LruMap<string, Ink>(CACHE_SIZE);
  #layouts = new WeakMap<Phrase, { key: string; layout: PhraseTextLayout }>();
  readonly #badges = new Map<string, BadgeLabel>();
  measure: TextMeasurer;

  constructor(measure: TextMeasurer) {
    this.measure = measure;
  }

  get generation(): number {
    return this.#generation;
  }

  /** Web fonts finished loading: every measurement may differ now. */
  fontsLoaded(): void {
    this.#generation++;
    this.#metrics.clear();
    this.#ink.clear();
    this.#layouts = new WeakMap();
    this.#badges.clear();
  }

  /**
   * A role name shortened with "…" to the longest prefix that fits `maxWidth` (binary search),
   * with its advance width. At most 512 labels are kept; the cache is emptied when full.
   */
  badgeLabel(font: string, name: string, maxWidth: number): BadgeLabel {
    const key = `${font}\n${maxWidth}\n${name}`;
    let label = this.#badges.get(key);
    if (!label) {
      label = this.#shorten(font, name, maxWidth);
      if (this.#badges.size >= BADGE_CACHE_SIZE) this.#badges.clear();
      this.#badges.set(key, label);
    }
    return label;
  }

  #shorten(font: string, name: string, maxWidth: number): BadgeLabel {
    const width = (text: string) => this.measure(font, text).width;
    const full = width(name);
    if (full <= maxWidth) return { text: name, width: full };
    const chars = Array.from(name);
    let low = 0;
    let high = chars.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >>> 1;
      if (width(chars.slice(0, mid).join('') + '…') <= maxWidth) low = mid;
      else high = mid - 1;
    }
    const text = chars.slice(0, low).join('') + '…';
    return { text, width: width(text) };
  }

  /** Actual ascent and descent of a font on the reference text, measured once per font. */
  fontMetrics(font: string): { ascent: number; descent: number } {
    let metrics = this.#metrics.get(font);
    if (!metrics) {
      const box = this.measure(font, METRICS_REFERENCE);
      metrics = { ascent: box.actualBoundingBoxAscent, descent: box.actualBoundingBoxDescent };
      this.#metrics.set(font, metrics);
    }
    return metrics;
  }

  /** Ink width (at least 1), ink left and advance of a text, measured once per font and text. */
  ink(font: string, text: string): Ink {
    const key = `${font}\n${text}`;
    let ink = this.#ink.get(key);
    if (!ink) {
      const box = this.measure(font, text);
      const inkLeft = Math.max(0, box.actualBoundingBoxLeft);
      const width = Math.max(1, inkLeft + Math.max(box.width, box.actualBoundingBoxRight));
      ink = { width, inkLeft, advance: box.width };
      this.#ink.set(key, ink);
    }
    return ink;
  }

  /** The phrase's layout for a phrase height, family and bold-all flag; cached per phrase. */
  layout(phrase: Phrase, phraseHeight: number, family: string, boldAll: boolean): PhraseTextLayout {
    const key = `${this.#generation}|${phraseHeight}|${family}|${boldAll}`;
    const cached = this.#layouts.get(phrase);
    if (cached?.key === key) return cached.layout;
    const layout = this.#build(phrase, phraseHeight, family, boldAll);
    this.#layouts.set(phrase, { key, layout });
    return layout;
  }

  #build(phrase: Phrase, h: number, family: string, boldAll: boolean): PhraseTextLayout {
    const texts = segmentTexts(phrase, boldAll);
    const hasText = texts.some((parts) => parts.length > 0);
    const nominal = (h * 56) / 64;
    const fontOf = (part: StyledText, size: number) =>
      `${part.italic ? 'italic' : 'normal'} ${part.bold ? '800' : '400'} ${size}px ${family}`;
    let ascent = 0;
    let descent = 0;
    for (const part of texts.flat()) {
      const metrics = this.fontMetrics(fontOf(part, nominal));
      ascent = Math.max(ascent, metrics.ascent);
      descent = Math.max(descent, metrics.descent);
    }
    const available = Math.max(1, h - 2);
    const k = ascent + descent > available ? available / (ascent + descent) : 1;
    const fontSize = 0.875 * h * k;
    const baselineY = Math.min(h - 1 - descent * k, Math.max(1 + ascent * k, (h * 50) / 64));
    const duration = phrase.endTime - phrase.startTime;
    const segments: SegmentLayout[] = [];
    texts.forEach((parts, segIndex) => {
      if (parts.length === 0 || !(duration > 0)) return;
      const segment = phrase.segments[segIndex];
      const pieces = parts.map((part) => {
        const font = fontOf(part, fontSize);
        const { width, inkLeft } = this.ink(font, part.text);
        return { text: part.text, font, naturalWidth: width, inkLeft, underline: part.underline };
      });
      segments.push({
        segIndex,
        segStartFrac: (segment.startTime - phrase.startTime) / duration,
        segEndFrac: (segment.endTime - phrase.startTime) / duration,
        pieces,
        fullNaturalWidth: pieces.reduce((sum, piece) => sum + piece.naturalWidth, 0),
      });
    });
    return { hasText, fontSize, baselineY, segments };
  }
}

/**
 * Each segment's styled parts after white-space normalisation: runs of white space become one
 * space; a part loses its leading space after a part that ended with one; a segment's first part
 * is left-trimmed at the phrase start or after a pause, its last part right-trimmed at the
 * phrase end or before a pause; parts left empty are dropped.
 */
export function segmentTexts(phrase: Phrase, boldAll: boolean): StyledText[][] {
  const segments = phrase.segments;
  let endedWithSpace = false;
  return segments.map((segment, index) => {
    const pauseBefore = index === 0 || segment.startTime - segments[index - 1].endTime > CONTIGUOUS;
    const pauseAfter =
      index === segments.length - 1 || segments[index + 1].startTime - segment.endTime > CONTIGUOUS;
    if (pauseBefore) endedWithSpace = false;
    const parts = styledParts(segment).map((part) => ({
      ...part,
      bold: part.bold || boldAll,
      text: part.text.replace(/\s+/g, ' '),
    }));
    const kept: StyledText[] = [];
    parts.forEach((part, i) => {
      let text = part.text;
      if (i === 0 && pauseBefore) text = text.trimStart();
      if (i === parts.length - 1 && pauseAfter) text = text.trimEnd();
      if (endedWithSpace && text.startsWith(' ')) text = text.slice(1);
      if (text.length === 0) return;
      endedWithSpace = text.endsWith(' ');
      kept.push({ ...part, text });
    });
    return kept;
  });
}
