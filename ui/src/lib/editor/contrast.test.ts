import { describe, expect, it } from 'vitest';
import { contrastRatio, correctedColour, MIN_CONTRAST, oklchOf, readsBadly } from './contrast';

const hueDegrees = (colour: string) => (oklchOf(colour).h * 180) / Math.PI;

describe('readability of a role colour on the band background', () => {
  it.each([
    ['#8b5cf6', '#0d0e14', 4.55, false],
    ['#8b5cf6', '#ffffff', 4.23, true],
    ['#22c55e', '#ffffff', 2.28, true],
  ])('%s on %s: ratio %f, reads badly %s', (colour, background, ratio, bad) => {
    expect(contrastRatio(colour, background)).toBeCloseTo(ratio, 2);
    expect(readsBadly(colour, background)).toBe(bad);
  });

  it.each([
    ['#22c55e', '#ffffff', 'darker'],
    ['#8b5cf6', '#ffffff', 'darker'],
    ['#1e3a8a', '#0d0e14', 'lighter'],
    ['#444444', '#1a1d24', 'lighter'],
  ])('%s on %s becomes %s, same hue, and reads well', (colour, background, way) => {
    const corrected = correctedColour(colour, background);
    expect(corrected).toMatch(/^#[0-9a-f]{6}$/);
    expect(contrastRatio(corrected, background)).toBeGreaterThanOrEqual(MIN_CONTRAST);
    const [before, after] = [oklchOf(colour).l, oklchOf(corrected).l];
    expect(way === 'darker' ? after < before : after > before).toBe(true);
    if (oklchOf(colour).c > 0.02) {
      const drift = Math.abs(((hueDegrees(corrected) - hueDegrees(colour) + 540) % 360) - 180);
      expect(drift).toBeLessThan(2);
    }
  });

  it('only changes the lightness as far as needed', () => {
    const corrected = correctedColour('#22c55e', '#ffffff');
    expect(contrastRatio(corrected, '#ffffff')).toBeLessThan(MIN_CONTRAST + 0.15);
  });
});
