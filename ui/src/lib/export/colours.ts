/* Colours of the export settings as the painter and the native side take them. */
import { parseHex, type Rgb } from '$lib/band/colors';

const OKLAB = /^oklab\(\s*([^)]*)\)$/i;
const OKLCH = /^oklch\(\s*([^)]*)\)$/i;
const BLACK = 'rgba(0, 0, 0, 1)';

/** One component: a number, or a percentage of `percentOf`. */
function component(text: string, percentOf: number): number {
  const value = parseFloat(text);
  return text.trim().endsWith('%') ? (value / 100) * percentOf : value;
}

const linearToSrgb = (v: number): number =>
  v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055;

const channel = (v: number): number => Math.round(Math.min(1, Math.max(0, linearToSrgb(v))) * 255);

/** OKLab (L, a, b) to sRGB 0 … 255. */
export function oklabToRgb(l: number, a: number, b: number): Rgb {
  const l_ = l + 0.3963377774 * a + 0.2158037573 * b;
  const m_ = l - 0.1055613458 * a - 0.0638541728 * b;
  const s_ = l - 0.0894841775 * a - 1.291485548 * b;
  const [L, M, S] = [l_ ** 3, m_ ** 3, s_ ** 3];
  return [
    channel(4.0767416621 * L - 3.3077115913 * M + 0.2309699292 * S),
    channel(-1.2684380046 * L + 2.6097574011 * M - 0.3413193965 * S),
    channel(-0.0041960863 * L - 0.7034186147 * M + 1.707614701 * S),
  ];
}

/** "oklab(…)" and "oklch(…)" rewritten as "rgba(r, g, b, a)"; other texts unchanged. */
export function fromOklab(css: string): string {
  const text = css.trim();
  const lab = OKLAB.exec(text);
  const lch = OKLCH.exec(text);
  const body = lab?.[1] ?? lch?.[1];
  if (body === undefined) return css;
  const [values, alphaText] = body.split('/');
  const parts = values
    .trim()
    .split(/[\s,]+/)
    .filter(Boolean);
  if (parts.length < 3) return BLACK;
  const l = component(parts[0], 1);
  let a: number;
  let b: number;
  if (lab) {
    a = component(parts[1], 0.4);
    b = component(parts[2], 0.4);
  } else {
    const chroma = component(parts[1], 0.4);
    const hue = (parseFloat(parts[2]) * Math.PI) / 180;
    a = chroma * Math.cos(hue);
    b = chroma * Math.sin(hue);
  }
  const alpha = alphaText === undefined ? 1 : component(alphaText.trim(), 1);
  const [r, g, bl] = oklabToRgb(l, a, b);
  const clamped = Math.min(1, Math.max(0, Number.isFinite(alpha) ? alpha : 1));
  return `rgba(${r}, ${g}, ${bl}, ${clamped})`;
}

const RGBA = /^rgba?\(\s*(\d+(?:\.\d+)?)[\s,]+(\d+(?:\.\d+)?)[\s,]+(\d+(?:\.\d+)?)/i;

/**
 * [r, g, b] of a CSS colour: hex and rgb() forms directly, OKLab forms converted, anything else
 * through `paint` (a 1 × 1 canvas in the page); black when nothing reads it.
 */
export function toRgb(css: string, paint?: (css: string) => Rgb | null): Rgb {
  const text = fromOklab(css.trim());
  const hex = parseHex(text);
  if (hex) return hex;
  const rgb = RGBA.exec(text);
  if (rgb) return [1, 2, 3].map((i) => Math.min(255, Math.round(Number(rgb[i])))) as Rgb;
  return paint?.(text) ?? [0, 0, 0];
}

/** Light background: 0.299 R + 0.587 G + 0.114 B above 128. */
export function isLight(css: string): boolean {
  const [r, g, b] = toRgb(css);
  return 0.299 * r + 0.587 * g + 0.114 * b > 128;
}

/** Reads a CSS colour by painting it on a 1 × 1 canvas of the page. */
export function paintedRgb(css: string): Rgb | null {
  if (typeof document === 'undefined') return null;
  const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.fillStyle = '#000000';
  ctx.fillStyle = css;
  ctx.fillRect(0, 0, 1, 1);
  const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
  return [r, g, b];
}
