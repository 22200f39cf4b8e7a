import { describe, expect, it } from 'vitest';
import { columnNameLines, wrapName } from './track-column-paint';

/** 10 px a character. */
const measure = (text: string) => text.length * 10;

describe('names in the exported track column', () => {
  it.each([
    // name, width, lines allowed, lines
    ['VOIX OFF', 100, 3, ['VOIX OFF']],
    ['LE NARRATEUR DU FILM', 100, 3, ['LE', 'NARRATEUR', 'DU FILM']],
    ['ABCDEFGHIJKLMNOP', 60, 3, ['ABCDEF', 'GHIJKL', 'MNOP']],
    ['UN DEUX TROIS QUATRE', 60, 2, ['UN', 'DEUX…']],
    ['UN DEUX TROIS QUATRE', 60, 1, ['UN…']],
  ])('%s in %i px on %i line(s): %j', (name, width, max, lines) => {
    const wrapped = wrapName(name, width, max, measure);
    expect(wrapped).toEqual(lines);
    expect(wrapped.every((line) => measure(line) <= width)).toBe(true);
  });

  it.each([
    [56, 3],
    [31, 1],
    [40, 2],
    [200, 3],
  ])('a row %i px high holds %i line(s)', (height, lines) => {
    expect(columnNameLines(height)).toBe(lines);
  });
});
