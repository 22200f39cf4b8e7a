import { describe, expect, it } from 'vitest';
import { styledParts } from './runs';
import { phrase } from './testing/phrases';
import { fakeTextBox, fontSize } from './testing/recording-context';
import { BandTypesetter, segmentTexts, type TextMeasurer } from './text-layout';

function counting(measure: TextMeasurer = fakeTextBox) {
  const calls: string[] = [];
  const measurer: TextMeasurer = (font, text) => {
    calls.push(`${font}|${text}`);
    return measure(font, text);
  };
  return { calls, measurer };
}

describe('styled parts', () => {
  it('cuts a segment at its runs, or styles it whole from its own flags', () => {
    const parts = styledParts({
      text: 'Bonjour toi',
      startTime: 0,
      endTime: 1,
      runs: [{ start: 3, end: 7, underline: true }],
    });
    expect(parts.map((p) => [p.text, p.underline])).toEqual([
      ['Bon', false],
      ['jour', true],
      [' toi', false],
    ]);
    const whole = styledParts({ text: 'Oui', startTime: 0, endTime: 1, italic: true });
    expect(whole).toEqual([{ text: 'Oui', bold: false, italic: true, underline: false }]);
  });
});

describe('white space', () => {
  it.each([
    { segments: [{ text: '  Bonjour   à   toi  ' }], texts: [['Bonjour à toi']] },
    { segments: [{ text: ' \t\n ' }], texts: [[]] },
    // Contiguous segments: the second keeps its words apart but not a doubled space.
    { segments: [{ text: 'Oui ' }, { text: ' non ' }], texts: [['Oui '], ['non']] },
    {
      segments: [
        { text: ' Oui ', startTime: 0, endTime: 0.4 },
        { text: ' non ', startTime: 0.6, endTime: 1 },
      ],
      texts: [['Oui'], ['non']],
    },
    {
      segments: [{ text: 'Ah  bon', runs: [{ start: 0, end: 3, bold: true }] }],
      texts: [['Ah ', 'bon']],
    },
  ])('$segments reads $texts', ({ segments, texts }) => {
    const result = segmentTexts(phrase(segments), false).map((parts) => parts.map((p) => p.text));
    expect(result).toEqual(texts);
  });
});

describe('phrase text layout', () => {
  it('shares one size and baseline and places segments by their share of the duration', () => {
    const typesetter = new BandTypesetter(fakeTextBox);
    const layout = typesetter.layout(
      phrase([
        { text: 'Bonjour', startTime: 0, endTime: 0.2 },
        { text: 'à toi', startTime: 0.6, endTime: 1, runs: [{ start: 0, end: 1, italic: true }] },
      ]),
      51,
      'Arial',
      false,
    );
    expect(layout.hasText).toBe(true);
    expect(layout.fontSize).toBeCloseTo(44.625, 9);
    // Nominal baseline 51 × 50/64, within [1 + A, 51 − 1 − D].
    expect(layout.baselineY).toBeCloseTo(39.84375, 9);
    expect(layout.segments.map((s) => [s.segStartFrac, s.segEndFrac])).toEqual([
      [0, 0.2],
      [0.6, 1],
    ]);
    expect(layout.segments[1].pieces.map((p) => p.font)).toEqual([
      'italic 400 44.625px Arial',
      'normal 400 44.625px Arial',
    ]);
    const [a, b] = layout.segments[1].pieces;
    expect(layout.segments[1].fullNaturalWidth).toBeCloseTo(a.naturalWidth + b.naturalWidth, 9);
  });

  it('shrinks the text of a font taller than the phrase, keeping it inside the box', () => {
    const tall: TextMeasurer = (font, text) => ({
      ...fakeTextBox(font, text),
      actualBoundingBoxAscent: fontSize(font) * 1.2,
      actualBoundingBoxDescent: fontSize(font) * 0.4,
    });
    const layout = new BandTypesetter(tall).layout(phrase([{ text: 'Çà' }]), 51, 'X', false);
    const k = 49 / (44.625 * 1.6);
    expect(layout.fontSize).toBeCloseTo(0.875 * 51 * k, 9);
    expect(layout.baselineY).toBeCloseTo(Math.min(50 - 44.625 * 0.4 * k, 1 + 44.625 * 1.2 * k), 9);
  });

  it.each([
    { boldAll: false, fonts: ['italic 400', 'normal 800'] },
    { boldAll: true, fonts: ['italic 800', 'normal 800'] },
  ])('bold-all $boldAll gives weights $fonts', ({ boldAll, fonts }) => {
    const layout = new BandTypesetter(fakeTextBox).layout(
      phrase([
        {
          text: 'Oui non',
          runs: [
            { start: 0, end: 4, italic: true },
            { start: 4, end: 7, bold: true },
          ],
        },
      ]),
      51,
      'Arial',
      boldAll,
    );
    expect(layout.segments[0].pieces.map((p) => p.font.split(' ').slice(0, 2).join(' '))).toEqual(
      fonts,
    );
  });

  it('measures a phrase once, again only for a new key or after fonts load', () => {
    const { calls, measurer } = counting();
    const typesetter = new BandTypesetter(measurer);
    const p = phrase([{ text: 'Bonjour' }]);
    typesetter.layout(p, 51, 'Arial', false);
    const first = calls.length;
    expect(first).toBe(2);
    expect(typesetter.layout(p, 51, 'Arial', false)).toBe(typesetter.layout(p, 51, 'Arial', false));
    expect(calls.length).toBe(first);
    // A copy of the phrase reuses the measurements, not the layout object.
    typesetter.layout({ ...p }, 51, 'Arial', false);
    expect(calls.length).toBe(first);
    typesetter.layout(p, 40, 'Arial', false);
    expect(calls.length).toBe(first + 2);
    typesetter.fontsLoaded();
    typesetter.layout(p, 40, 'Arial', false);
    expect(calls.length).toBe(first + 4);
  });

  it('reports a phrase of blank segments as without text', () => {
    const layout = new BandTypesetter(fakeTextBox).layout(
      phrase([{ text: '  ' }, { text: '' }]),
      51,
      'Arial',
      false,
    );
    expect(layout.hasText).toBe(false);
    expect(layout.segments).toEqual([]);
  });
});

describe('badge labels', () => {
  it.each([
    { name: 'Paul', max: 144, label: 'Paul' },
    // 11 px characters of 6.05 px: 23 fit in 144 px, so 22 and the ellipsis.
    { name: 'Un nom de rôle beaucoup trop long', max: 144, label: 'Un nom de rôle beaucou…' },
    { name: 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', max: 144, label: 'ABCDEFGHIJKLMNOPQRSTUV…' },
  ])('$name is shown as $label', ({ name, max, label }) => {
    const result = new BandTypesetter(fakeTextBox).badgeLabel('600 11px mono', name, max);
    expect(result.text).toBe(label);
    expect(result.width).toBeLessThanOrEqual(max);
  });

  it('keeps at most 512 labels and measures again after fonts load', () => {
    const { calls, measurer } = counting();
    const typesetter = new BandTypesetter(measurer);
    for (let i = 0; i < 512; i++) typesetter.badgeLabel('11px m', `R${i}`, 144);
    typesetter.badgeLabel('11px m', 'R0', 144);
    expect(calls.length).toBe(512);
    typesetter.badgeLabel('11px m', 'R512', 144);
    typesetter.badgeLabel('11px m', 'R1', 144);
    expect(calls.length).toBe(514);
    typesetter.badgeLabel('11px m', 'R1', 144);
    typesetter.fontsLoaded();
    typesetter.badgeLabel('11px m', 'R1', 144);
    expect(calls.length).toBe(515);
  });
});
