import { createCanvas } from '@napi-rs/canvas';
import { describe, expect, it } from 'vitest';
import type { BandContext, BandFrame } from './frame';
import { paintBandContent } from './painter';
import { TextBitmaps } from './text-bitmaps';
import { testFrame } from './testing/frames';
import { phrase } from './testing/phrases';
import { fakeTextBox, RecordingContext } from './testing/recording-context';
import { BandTypesetter, contextMeasurer } from './text-layout';

/** Bitmaps on recording surfaces: each surface's image is its recording. */
function recordingBitmaps(budget?: number) {
  const surfaces: { width: number; height: number; recording: RecordingContext }[] = [];
  const bitmaps = new TextBitmaps((width, height) => {
    const recording = new RecordingContext();
    surfaces.push({ width, height, recording });
    return { ctx: recording.ctx, finish: () => recording };
  }, budget);
  // One typesetter across frames, as in a band: its layouts are what the bitmaps are keyed on.
  return { bitmaps, surfaces, text: new BandTypesetter(fakeTextBox) };
}

const phrases = [
  phrase([{ text: 'Oui' }], 0.5, 1.5, { id: 'a' }),
  phrase([{ text: 'Non merci' }], 2, 3, { id: 'b', trackId: 1, roleId: 's' }),
];

function paintWith(
  { bitmaps, text }: ReturnType<typeof recordingBitmaps>,
  overrides: Partial<BandFrame> = {},
) {
  const recording = new RecordingContext();
  const frame = testFrame(phrases, fakeTextBox, {
    textBitmaps: bitmaps,
    text,
    dpr: 2,
    ...overrides,
  });
  paintBandContent(recording.ctx, frame);
  return { recording, frame };
}

const blits = (recording: RecordingContext) =>
  recording.calls.filter((c) => c.op === 'drawImage').map((c) => c.args.slice(1));

describe('text bitmaps', () => {
  it('draws each phrase text once and then copies it at whole device pixels', () => {
    const world = recordingBitmaps();
    const { bitmaps, surfaces } = world;
    const first = paintWith(world);
    expect(surfaces.length).toBe(2);
    expect(surfaces[0].recording.calls.some((c) => c.op === 'fillText')).toBe(true);
    // 12 px of room around each box, at dpr 2.
    expect(surfaces.map((s) => [s.width, s.height])).toEqual([
      [(200 + 24) * 2, (51 + 24) * 2],
      [(200 + 24) * 2, (51 + 24) * 2],
    ]);
    expect(blits(first.recording)).toEqual([
      [(100 - 12) * 2, (26 - 12) * 2],
      [(400 - 12) * 2, (82 - 12) * 2],
    ]);
    const scrolled = paintWith(world, {
      viewport: { pixelsPerSecond: 200, scrollOffset: 3.3 } as never,
    });
    expect(surfaces.length).toBe(2);
    expect(bitmaps.rendered).toBe(2);
    expect(blits(scrolled.recording)).toEqual([
      [Math.round((100 - 3.3 - 12) * 2), (26 - 12) * 2],
      [Math.round((400 - 3.3 - 12) * 2), (82 - 12) * 2],
    ]);
    const texts = scrolled.recording.calls.filter(
      (c) => c.op === 'fillText' && /^(Oui|Non merci)$/.test(c.args[0] as string),
    );
    expect(texts).toEqual([]);
  });

  it.each([
    { what: 'a new zoom', overrides: { viewport: { pixelsPerSecond: 300, scrollOffset: 0 } } },
    { what: 'new role colours', overrides: { roleColorHex: new Map([['r', '#00ff00']]) } },
    { what: 'another pixel ratio', overrides: { dpr: 1 } },
  ])('draws the texts again for $what', ({ overrides }) => {
    const world = recordingBitmaps();
    paintWith(world);
    paintWith(world);
    expect(world.bitmaps.rendered).toBe(2);
    paintWith(world, overrides as Partial<BandFrame>);
    expect(world.bitmaps.rendered).toBe(4);
  });

  it('draws a phrase too wide for a bitmap directly', () => {
    const world = recordingBitmaps();
    const { recording } = paintWith(world, {
      viewport: { pixelsPerSecond: 1000, scrollOffset: 0 } as never,
    });
    expect(world.surfaces.length).toBe(0);
    expect(recording.calls.some((c) => c.op === 'fillText' && c.args[0] === 'Oui')).toBe(true);
  });

  it('drops the least recently used bitmaps beyond its pixel budget', () => {
    const world = recordingBitmaps(448 * 150 + 1);
    paintWith(world);
    paintWith(world);
    // Only one phrase's bitmap fits: each evicts the other, so both are drawn again.
    expect(world.bitmaps.rendered).toBe(4);
    const roomy = recordingBitmaps(2 * 448 * 150);
    paintWith(roomy);
    paintWith(roomy);
    expect(roomy.bitmaps.rendered).toBe(2);
  });
});

describe('text bitmaps on a real canvas', () => {
  it('give the same pixels as drawing directly at whole device pixels', () => {
    const render = (withBitmaps: boolean) => {
      const canvas = createCanvas(2000, 400);
      const ctx = canvas.getContext('2d') as unknown as BandContext;
      const bitmaps = new TextBitmaps((width, height) => {
        const surface = createCanvas(width, height);
        return { ctx: surface.getContext('2d') as unknown as BandContext, finish: () => surface };
      });
      const frame = testFrame(
        [
          phrase([{ text: 'Bonjour à toi', runs: [{ start: 0, end: 7, italic: true }] }], 0.5, 2),
          phrase([{ text: 'Ça va ?', underline: true }], 2.5, 3.5, { trackId: 1, roleId: 's' }),
        ],
        contextMeasurer(ctx),
        { dpr: 2, showTicks: false, ...(withBitmaps ? { textBitmaps: bitmaps } : {}) },
      );
      paintBandContent(ctx, frame);
      return canvas.getContext('2d').getImageData(0, 0, 2000, 400).data;
    };
    const direct = render(false);
    const copied = render(true);
    let differing = 0;
    for (let i = 0; i < direct.length; i += 4) {
      if (Math.abs(direct[i] - copied[i]) > 2 || Math.abs(direct[i + 1] - copied[i + 1]) > 2) {
        differing++;
      }
    }
    expect(differing).toBe(0);
  });
});
