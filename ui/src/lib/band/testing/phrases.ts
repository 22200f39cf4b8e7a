import type { Phrase, Segment } from '$lib/document/types';

/**
 * A phrase of role "r" on track 0 from `start` to `end` seconds; segments without times share
 * the span equally.
 */
export function phrase(
  segments: Partial<Segment>[],
  start = 0,
  end = 1,
  fields: Partial<Phrase> = {},
): Phrase {
  const full = segments.map((s, i) => ({
    text: '',
    startTime: start + ((end - start) * i) / segments.length,
    endTime: start + ((end - start) * (i + 1)) / segments.length,
    ...s,
  }));
  return {
    id: 'p',
    startTime: start,
    endTime: end,
    startTC: '',
    endTC: '',
    text: full.map((s) => s.text).join(''),
    roleId: 'r',
    trackId: 0,
    formatting: { isBold: false, isItalic: false, hasUnderline: false },
    segments: full,
    ...fields,
  };
}
