import { hexOf, rgbOf } from './colours.svelte';

/*
 * Readability of a role colour on the band background (contrast ratio of relative luminances)
 * and its correction in OKLCH, keeping the hue and the relative chroma and changing only the
 * lightness.
 */

export const MIN_CONTRAST = 4.5;

type Rgb = [number, number, number];

/** An sRGB channel 0–1 to linear light. */
function linear(c: number): number {
  return c < 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function gamma(c: number): number {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
}

export function relativeLuminance(colour: string): number {
  const [r, g, b] = rgbOf(colour).map((c) => linear(c / 255));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: string, b: string): number {
  const [high, low] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

export function readsBadly(colour: string, background: string): boolean {
  return contrastRatio(colour, background) < MIN_CONTRAST;
}

interface Lch {
  l: number;
  c: number;
  h: number;
}

function linearToOklch([r, g, b]: Rgb): Lch {
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const L = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const A = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const B = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  return { l: L, c: Math.hypot(A, B), h: Math.atan2(B, A) };
}

function oklchToLinear({ l: L, c, h }: Lch): Rgb {
  const A = c * Math.cos(h);
  const B = c * Math.sin(h);
  const l = (L + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * B) ** 3;
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
}

export function oklchOf(colour: string): Lch {
  return linearToOklch(rgbOf(colour).map((c) => linear(c / 255)) as Rgb);
}

export function hexOfOklch(lch: Lch): string {
  return hexOf(oklchToLinear(lch).map((c) => gamma(Math.min(1, Math.max(0, c))) * 255));
}

const inGamut = (lch: Lch) => oklchToLinear(lch).every((c) => c >= -0.0001 && c <= 1.0001);

/** The largest in-gamut chroma at a lightness and hue, by 24 bisection steps in [0, 0.4]. */
function maxChroma(l: number, h: number): number {
  let [low, high] = [0, 0.4];
  for (let i = 0; i < 24; i++) {
    const middle = (low + high) / 2;
    if (inGamut({ l, c: middle, h })) low = middle;
    else high = middle;
  }
  return low;
}

const WHITE_END = 0.999;
const BLACK_END = 0.001;

/**
 * The colour made readable on `background`: its lightness moved (towards white first when white
 * contrasts more with the background) just far enough to reach the minimum ratio.
 */
export function correctedColour(colour: string, background: string): string {
  const start = oklchOf(colour);
  const ceiling = maxChroma(start.l, start.h);
  const relative = ceiling > 0 ? Math.min(1, start.c / ceiling) : 0;
  const at = (l: number) => hexOfOklch({ l, c: relative * maxChroma(l, start.h), h: start.h });
  const reaches = (l: number) => contrastRatio(at(l), background) >= MIN_CONTRAST;
  const whiteFirst = contrastRatio('#ffffff', background) > contrastRatio('#000000', background);
  const ends = whiteFirst ? [WHITE_END, BLACK_END] : [BLACK_END, WHITE_END];
  for (const end of ends) {
    if (!reaches(end)) continue;
    let [failing, passing] = [start.l, end];
    for (let i = 0; i < 30; i++) {
      const middle = (failing + passing) / 2;
      if (reaches(middle)) passing = middle;
      else failing = middle;
    }
    return at(passing);
  }
  const [white, black] = [at(WHITE_END), at(BLACK_END)];
  return contrastRatio(white, background) >= contrastRatio(black, background) ? white : black;
}
