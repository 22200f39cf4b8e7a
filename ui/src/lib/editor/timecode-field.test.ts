import { describe, expect, it } from 'vitest';
import {
  clampPart,
  partLimits,
  splitTimecode,
  stepTimecode,
  typedDigits,
  wholeTimecode,
} from './timecode-field';

describe('the timecode field', () => {
  it('bounds each part, frames by the rate rounded', () => {
    expect(partLimits(25)).toEqual([99, 59, 59, 24]);
    expect(partLimits(29.97)).toEqual([99, 59, 59, 29]);
    expect(partLimits(23.976)).toEqual([99, 59, 59, 23]);
    expect(partLimits(NaN)).toEqual([99, 59, 59, 24]);
  });

  it.each([
    ['7', 0, '07'],
    ['', 1, '00'],
    ['75', 1, '59'],
    ['61', 2, '59'],
    ['30', 3, '24'],
    ['a9', 3, '09'],
  ])('pads and clamps %s in part %d to %s', (text, part, expected) => {
    expect(clampPart(text, part, 25)).toBe(expected);
  });

  it.each([
    ['1a2', '12'],
    ['123', '12'],
    ['x', ''],
  ])('keeps two digits of %s', (text, expected) => {
    expect(typedDigits(text)).toBe(expected);
  });

  it.each([
    // [typed, parts or null]
    ['12', null],
    ['01:00:01:12', ['01', '00', '01', '12']],
    ['1:2:3:4', ['01', '02', '03', '04']],
    ['10:00', ['00', '00', '10', '00']],
    ['00:75:99:30', ['00', '59', '59', '24']],
    ['1234', ['00', '00', '12', '24']],
    ['010203', ['00', '01', '02', '03']],
    ['9901020304', ['01', '02', '03', '04']],
  ] as [string, string[] | null][])('reads %s as a whole timecode', (text, parts) => {
    expect(wholeTimecode(text, 25)).toEqual(parts);
  });

  it.each([
    // [parts, part, delta, result]
    [['00', '00', '00', '24'], 3, 1, ['00', '00', '01', '00']],
    [['00', '00', '00', '00'], 3, -1, ['00', '00', '00', '00']],
    [['00', '00', '00', '10'], 2, -1, ['00', '00', '00', '00']],
    [['00', '59', '30', '00'], 1, 1, ['01', '00', '30', '00']],
    [['01', '00', '00', '00'], 2, -1, ['00', '59', '59', '00']],
    [['', '', '', ''], 0, 1, ['01', '00', '00', '00']],
  ] as [string[], number, number, string[]][])(
    'steps %j in part %d by %d',
    (parts, part, delta, result) => {
      expect(stepTimecode(parts, part, delta, 25)).toEqual(result);
    },
  );

  it('splits a stored value, empty parts for none', () => {
    expect(splitTimecode('01:02:03:04')).toEqual(['01', '02', '03', '04']);
    expect(splitTimecode('')).toEqual(['', '', '', '']);
  });
});
