import { describe, expect, it } from 'vitest';
import { durationText, minutesText } from './transport';

describe('time texts', () => {
  // The transport bar counts minutes past the hour; the editor's panel shows the hours.
  it.each([
    [0, '00:00', '00:00'],
    [65.9, '01:05', '01:05'],
    [3599.99, '59:59', '59:59'],
    [3725, '62:05', '1:02:05'],
    [7200, '120:00', '2:00:00'],
    [-3, '00:00', '00:00'],
    [Number.NaN, '00:00', '00:00'],
    [Number.POSITIVE_INFINITY, '00:00', '00:00'],
  ])('%s s: %s on the bar, %s in the panel', (seconds, bar, panel) => {
    expect(minutesText(seconds)).toBe(bar);
    expect(durationText(seconds)).toBe(panel);
  });
});
