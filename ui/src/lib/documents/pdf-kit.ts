/*
 * What the printed documents share: A4 pages in points, the standard Helvetica fonts, the
 * colours, the reduction of texts to the fonts' character set, wrapping and truncation.
 */
import { PDFDocument, rgb, StandardFonts, type PDFFont, type RGB } from 'pdf-lib';

export const A4 = { width: 595.28, height: 841.89 };
export const MARGIN = 48;
export const HEADER_GAP = 24;
export const BOTTOM_RESERVE = 24;
export const TEXT_WIDTH = A4.width - 2 * MARGIN;

export const INK = rgb(0.1, 0.1, 0.12);
export const MUTED = rgb(0.38, 0.38, 0.42);
export const RULE = rgb(0.82, 0.82, 0.85);
export const ZEBRA = rgb(0.955, 0.955, 0.965);
export const BAND = rgb(0.93, 0.93, 0.945);
export const GREY = rgb(0.45, 0.45, 0.45);

/** Windows-1252 characters of 0x80–0x9F that the standard fonts carry. */
const CP1252_EXTRAS = new Set(
  '€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ'.split('').map((c) => c.codePointAt(0)!),
);

/**
 * The text as the standard fonts can draw it: printable ASCII, U+00A0–U+00FF and the
 * typographic characters of Windows-1252 kept; line breaks and tabs as spaces; others "?".
 */
export function winAnsiText(text: string): string {
  let out = '';
  for (const char of text) {
    const code = char.codePointAt(0)!;
    if (char === '\n' || char === '\r' || char === '\t') out += ' ';
    else if ((code >= 0x20 && code <= 0x7e) || (code >= 0xa0 && code <= 0xff)) out += char;
    else if (CP1252_EXTRAS.has(code)) out += char;
    else if (code === 0x202f) out += '\u00a0';
    else out += '?';
  }
  return out;
}

/** A role colour from six or three hexadecimal digits ("#" optional, any case), else grey. */
export function roleRgb(color: string | undefined): RGB {
  const hex = (color ?? '').trim().replace(/^#/, '');
  const full = /^[0-9a-f]{3}$/i.test(hex)
    ? hex
        .split('')
        .map((c) => c + c)
        .join('')
    : hex;
  if (!/^[0-9a-f]{6}$/i.test(full)) return GREY;
  const n = parseInt(full, 16);
  return rgb(((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255);
}

/** The text cut with "…" until it fits `width` (unchanged when it already fits). */
export function truncated(text: string, font: PDFFont, size: number, width: number): string {
  const safe = winAnsiText(text);
  if (font.widthOfTextAtSize(safe, size) <= width) return safe;
  let chars = [...safe];
  while (chars.length > 0 && font.widthOfTextAtSize(chars.join('') + '…', size) > width) {
    chars = chars.slice(0, -1);
  }
  return chars.join('') + '…';
}

/** Longest runs of characters that fit `width`, for a word wider than the line. */
function splitWord(word: string, font: PDFFont, size: number, width: number): string[] {
  const parts: string[] = [];
  let current = '';
  for (const char of word) {
    if (current && font.widthOfTextAtSize(current + char, size) > width) {
      parts.push(current);
      current = char;
    } else {
      current += char;
    }
  }
  if (current) parts.push(current);
  return parts;
}

/** The text wrapped to `width`: words added while the line fits, too-wide words split. */
export function wrapped(text: string, font: PDFFont, size: number, width: number): string[] {
  const lines: string[] = [];
  let line = '';
  for (const word of winAnsiText(text).split(' ').filter(Boolean)) {
    const candidate = line ? `${line} ${word}` : word;
    if (font.widthOfTextAtSize(candidate, size) <= width) {
      line = candidate;
      continue;
    }
    if (line) lines.push(line);
    if (font.widthOfTextAtSize(word, size) <= width) {
      line = word;
    } else {
      const parts = splitWord(word, font, size, width);
      lines.push(...parts.slice(0, -1));
      line = parts[parts.length - 1] ?? '';
    }
  }
  if (line) lines.push(line);
  return lines.length > 0 ? lines : [''];
}

export interface Fonts {
  regular: PDFFont;
  bold: PDFFont;
  italic: PDFFont;
  boldItalic: PDFFont;
}

/** A new document with its title and producer, and the four Helvetica faces. */
export async function newDocument(title: string): Promise<{ doc: PDFDocument; fonts: Fonts }> {
  const doc = await PDFDocument.create();
  doc.setTitle(winAnsiText(title));
  doc.setProducer('Velmiran');
  doc.setCreator('Velmiran');
  const [regular, bold, italic, boldItalic] = await Promise.all([
    doc.embedFont(StandardFonts.Helvetica),
    doc.embedFont(StandardFonts.HelveticaBold),
    doc.embedFont(StandardFonts.HelveticaOblique),
    doc.embedFont(StandardFonts.HelveticaBoldOblique),
  ]);
  return { doc, fonts: { regular, bold, italic, boldItalic } };
}

/** dd/mm/yyyy. */
export function frenchDate(date: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getDate())}/${two(date.getMonth() + 1)}/${date.getFullYear()}`;
}
