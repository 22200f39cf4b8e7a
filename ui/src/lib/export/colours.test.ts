import { describe, expect, it } from 'vitest';
import { fromOklab, isLight, toRgb } from './colours';

describe('colours of the export', () => {
  it.each([
    ['oklab(1 0 0)', 'rgba(255, 255, 255, 1)'],
    ['oklab(0 0 0 / 50%)', 'rgba(0, 0, 0, 0.5)'],
    ['oklch(0.628 0.2577 29.23)', 'rgba(255, 0, 0, 1)'],
    ['oklab(0.5 0.1)', 'rgba(0, 0, 0, 1)'],
    ['#123456', '#123456'],
  ])('%s → %s', (css, rgba) => {
    expect(fromOklab(css)).toBe(rgba);
  });

  it('reads hex, rgb() and OKLab forms, and asks the page for others', () => {
    expect(toRgb('#0d0e14')).toEqual([13, 14, 20]);
    expect(toRgb('#fa0')).toEqual([255, 170, 0]);
    expect(toRgb('rgb(1, 2, 3)')).toEqual([1, 2, 3]);
    expect(toRgb('oklab(1 0 0)')).toEqual([255, 255, 255]);
    expect(toRgb('rebeccapurple', () => [102, 51, 153])).toEqual([102, 51, 153]);
    expect(toRgb('rebeccapurple')).toEqual([0, 0, 0]);
  });

  it('tells light backgrounds', () => {
    expect(isLight('#ebe3d6')).toBe(true);
    expect(isLight('#0d0e14')).toBe(false);
  });
});
