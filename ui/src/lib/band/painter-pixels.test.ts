// The painters on a real 2D canvas (Skia through @napi-rs/canvas) with the system's fonts:
// where the ink lands, not golden images.
import { createCanvas } from '@napi-rs/canvas';
import { describe, expect, it } from 'vitest';
import type { Phrase } from '$lib/document/types';
import type { BandContext, BandFrame } from './frame';
import { paintBandContent } from './painter';
import { testFrame } from './testing/frames';
import { phrase } from './testing/phrases';
import { contextMeasurer } from './text-layout';

function render(phrases: Phrase[], overrides: Partial<BandFrame> = {}) {
  const probe = testFrame(
    [],
    () => {
      throw new Error('unused');
    },
    overrides,
  );
  const dpr = probe.dpr;
  const canvas = createCanvas(Math.round(probe.width * dpr), Math.round(probe.height * dpr));
  const ctx = canvas.getContext('2d') as unknown as BandContext;
  const frame = testFrame(phrases, contextMeasurer(ctx), { showTicks: false, ...overrides });
  paintBandContent(ctx, frame);
  const { data, width, height } = canvas
    .getContext('2d')
    .getImageData(0, 0, canvas.width, canvas.height);
  const pixel = (x: number, y: number) => {
    const i = (y * width + x) * 4;
    return [data[i], data[i + 1], data[i + 2]];
  };
  return { pixel, width, height };
}

/** Columns and rows (device pixels) holding red ink in the rows [y0, y1). */
function redInk(image: ReturnType<typeof render>, y0: number, y1: number) {
  const columns: number[] = [];
  const rows = new Set<number>();
  for (let x = 0; x < image.width; x++) {
    let hit = false;
    for (let y = y0; y < y1; y++) {
      const [r, g, b] = image.pixel(x, y);
      if (r > 100 && g < 60 && b < 60) {
        hit = true;
        rows.add(y);
      }
    }
    if (hit) columns.push(x);
  }
  return { left: Math.min(...columns), right: Math.max(...columns) + 1, columns, rows };
}

describe('stretched text on a real canvas', () => {
  const probe = createCanvas(1, 1).getContext('2d');
  it.each([
    { end: 1, family: 'sans-serif' },
    { end: 1, family: 'serif' },
    { end: 1, family: 'monospace' },
    { end: 0.5, family: 'sans-serif' },
  ])(
    '"Bonjour" over [0, $end] s in $family inks its span from the phrase start',
    ({ end, family }) => {
      const image = render([phrase([{ text: 'Bonjour' }], 0, end)], {
        roleFont: new Map([['r', family]]),
      });
      const ink = redInk(image, 0, 200);
      // The measured box (origin to the larger of advance and ink right) covers the inner
      // width exactly; the glyphs' own side bearings stay inside it.
      probe.font = `normal 400 44.625px ${family}`;
      const box = probe.measureText('Bonjour');
      const b = (end * 200 - 8) / Math.max(box.width, box.actualBoundingBoxRight);
      const left = 4 + Math.max(0, -box.actualBoundingBoxLeft) * b;
      const right = 4 + box.actualBoundingBoxRight * b;
      // Skia reports whole-pixel bounds: one pixel of error, stretched by b, plus antialiasing.
      expect(Math.abs(ink.left - left)).toBeLessThanOrEqual(b + 0.5);
      expect(Math.abs(ink.right - right)).toBeLessThanOrEqual(b + 0.5);
      expect(ink.right).toBeLessThanOrEqual(end * 200 - 4 + 1);
    },
  );

  it('keeps the letter height when the phrase is shorter', () => {
    const heights = [1, 0.5, 0.25].map((end) => {
      const ink = redInk(render([phrase([{ text: 'Bonjour' }], 0, end)]), 0, 200);
      return Math.max(...ink.rows) - Math.min(...ink.rows);
    });
    expect(new Set(heights).size).toBe(1);
    expect(heights[0]).toBeGreaterThan(25);
  });

  it('draws a long piece in chunks that match one unlimited draw at dpr 2', () => {
    const text = 'Il était une fois, dans une forêt lointaine, un château oublié de tous.';
    // 60 s at 500 px/s on a 700 px canvas at dpr 2: every draw is limited to ~8192 device px.
    const overrides = {
      dpr: 2,
      width: 700,
      height: 100,
      viewport: { pixelsPerSecond: 500, scrollOffset: 2000 } as never,
    };
    const long = phrase([{ text }], 0, 60);
    const chunked = redInk(render([long], overrides), 2 * 26, 2 * 77);

    const canvas = createCanvas(1400, 200);
    const ctx = canvas.getContext('2d');
    const frame = testFrame([], contextMeasurer(ctx as unknown as BandContext), overrides);
    const layout = frame.text.layout(long, 51, 'sans-serif', false);
    const [piece] = layout.segments[0].pieces;
    const b = (60 * 500 - 8) / piece.naturalWidth;
    ctx.fillStyle = '#0d0e14';
    ctx.fillRect(0, 0, 1400, 200);
    ctx.setTransform(2 * b, 0, 0, 2, 2 * (4 - 2000), 2 * 26);
    ctx.font = piece.font;
    ctx.fillStyle = '#ff0000';
    ctx.fillText(piece.text, piece.inkLeft, layout.baselineY);
    const data = ctx.getImageData(0, 0, 1400, 200).data;
    const whole = redInk(
      {
        width: 1400,
        height: 200,
        pixel: (x, y) => Array.from(data.slice((y * 1400 + x) * 4, (y * 1400 + x) * 4 + 3)),
      },
      2 * 26,
      2 * 77,
    );
    expect(chunked.columns.length).toBeGreaterThan(300);
    const a = new Set(chunked.columns);
    const differing =
      whole.columns.filter((x) => !a.has(x)).length +
      chunked.columns.filter((x) => !whole.columns.includes(x)).length;
    expect(differing).toBeLessThanOrEqual(4);
  });
});

describe('chrome on a real canvas', () => {
  it.each([
    { background: '#ffffff', light: true, darker: true },
    { background: '#0d0e14', light: false, darker: false },
  ])('grid lines on $background are darker: $darker', ({ background, light, darker }) => {
    const image = render([], { background, bgIsLight: light, showTicks: true });
    // The 1 s grid line sits at x = 200 (drawn at 200.5), the background next to it.
    const line = image.pixel(200, 150)[0];
    const plain = image.pixel(205, 150)[0];
    expect(line === plain).toBe(false);
    expect(line < plain).toBe(darker);
  });

  it('hatches a phrase without text inside its box only', () => {
    const image = render([phrase([{ text: '' }], 1, 2)]);
    let inside = 0;
    let outside = 0;
    for (let x = 150; x < 450; x++) {
      const [r, g] = image.pixel(x, 50);
      const red = r > 40 && r > g + 20;
      if (x >= 201 && x < 399) inside += red ? 1 : 0;
      else if (x < 199 || x >= 401) outside += red ? 1 : 0;
    }
    expect(inside).toBeGreaterThan(100);
    expect(outside).toBe(0);
  });
});

describe('text measured on the painters’ own context', () => {
  it.each([
    ['top', 'left'],
    ['middle', 'left'],
    ['hanging', 'center'],
    ['bottom', 'right'],
  ] as const)(
    'with the context left at %s / %s, measures as on the alphabetic baseline and puts it back',
    (baseline, align) => {
      const ctx = createCanvas(10, 10).getContext('2d');
      const measure = contextMeasurer(ctx as unknown as BandContext);
      const font = 'normal 400 40px sans-serif';
      const reference = measure(font, 'Àgjpq');
      ctx.textBaseline = baseline;
      ctx.textAlign = align;
      const box = measure(font, 'Àgjpq');
      expect([box.actualBoundingBoxAscent, box.actualBoundingBoxDescent]).toEqual([
        reference.actualBoundingBoxAscent,
        reference.actualBoundingBoxDescent,
      ]);
      expect([box.actualBoundingBoxLeft, box.actualBoundingBoxRight]).toEqual([
        reference.actualBoundingBoxLeft,
        reference.actualBoundingBoxRight,
      ]);
      expect([ctx.textBaseline, ctx.textAlign]).toEqual([baseline, align]);
    },
  );

  it('draws the text at the same height when fonts load between two frames', () => {
    // Fonts loading drops the measurements; the next frame measures again on the context the
    // ruler and badges of the previous frame left changed.
    const canvas = createCanvas(700, 200);
    const ctx = canvas.getContext('2d') as unknown as BandContext;
    const frame = testFrame([phrase([{ text: 'Bonjour' }], 0, 1)], contextMeasurer(ctx), {
      showTicks: true,
      showRoleBadges: true,
    });
    const inkRows = () => {
      paintBandContent(ctx, frame);
      const { data } = canvas.getContext('2d').getImageData(0, 0, 700, 200);
      const image = {
        width: 700,
        height: 200,
        pixel: (x: number, y: number) =>
          Array.from(data.slice((y * 700 + x) * 4, (y * 700 + x) * 4 + 3)),
      };
      return [...redInk(image, 0, 200).rows].sort((a, b) => a - b);
    };
    const first = inkRows();
    frame.text.fontsLoaded();
    const second = inkRows();
    expect(first.length).toBeGreaterThan(25);
    expect(second).toEqual(first);
  });
});
