import { describe, expect, it } from 'vitest';
import { paintBandContent, paintPlayhead } from './painter';
import type { BandFrame } from './frame';
import { testFrame } from './testing/frames';
import { phrase } from './testing/phrases';
import { fakeTextBox, RecordingContext } from './testing/recording-context';
import type { TextMeasurer } from './text-layout';

function paint(
  phrases = [phrase([{ text: 'Bonjour' }])],
  overrides: Partial<BandFrame> = {},
  measure: TextMeasurer = fakeTextBox,
) {
  const recording = new RecordingContext();
  const frame = testFrame(phrases, measure, overrides);
  paintBandContent(recording.ctx, frame);
  return { recording, frame };
}

/** The transform in force at each fillText: [text, x scale, x origin, drawn x]. */
function textDraws(recording: RecordingContext) {
  let transform = [1, 0, 0, 1, 0, 0];
  const draws: { text: string; scale: number; origin: number; x: number }[] = [];
  for (const call of recording.calls) {
    if (call.op === 'setTransform') transform = call.args as number[];
    if (call.op === 'fillText') {
      const [text, x] = call.args as [string, number];
      draws.push({ text, scale: transform[0], origin: transform[4], x });
    }
  }
  // Ruler labels are texts too; the phrases' and badges' are the others.
  return draws.filter((draw) => !/^\d+:\d\d/.test(draw.text));
}

/** Screen extent of the phrase texts drawn, from their transforms and measured widths. */
function inkExtent(recording: RecordingContext, font: (text: string) => string) {
  const draws = textDraws(recording).filter((d) => !['Paul', 'Marie'].includes(d.text));
  const lefts = draws.map((d) => d.origin);
  const rights = draws.map((d) => d.origin + fakeTextBox(font(d.text), d.text).width * d.scale);
  return [Math.min(...lefts), Math.max(...rights)];
}

describe('stretched text', () => {
  const wide: TextMeasurer = (font, text) => {
    const box = fakeTextBox(font, text);
    return { ...box, width: box.width * 2.3, actualBoundingBoxRight: box.width * 2.3 };
  };
  it.each([
    { end: 1, measure: fakeTextBox, extent: [4, 196] },
    { end: 1, measure: wide, extent: [4, 196] },
    { end: 0.5, measure: fakeTextBox, extent: [4, 96] },
  ])(
    '"Bonjour" over [0, $end] s covers $extent px whatever the font',
    ({ end, measure, extent }) => {
      const { recording } = paint([phrase([{ text: 'Bonjour' }], 0, end)], {}, measure);
      const draw = textDraws(recording).find((d) => d.text === 'Bonjour')!;
      const natural = measure('normal 400 44.625px sans-serif', 'Bonjour').width;
      expect(draw.origin).toBeCloseTo(extent[0], 9);
      expect(draw.origin + natural * draw.scale).toBeCloseTo(extent[1], 9);
      expect(
        recording.calls.find((c) => c.op === 'font=' && String(c.args[0]).includes('44.625')),
      ).toBeDefined();
    },
  );

  it('spreads each segment over its own share and leaves the pause empty', () => {
    const { recording } = paint([
      phrase([
        { text: 'Oui', startTime: 0, endTime: 0.2 },
        { text: 'non', startTime: 0.6, endTime: 1 },
      ]),
    ]);
    const [first, second] = textDraws(recording);
    const width = (d: { text: string; scale: number }) =>
      fakeTextBox('normal 400 44.625px x', d.text).width * d.scale;
    expect(first.origin).toBeCloseTo(4, 9);
    expect(width(first)).toBeCloseTo(0.2 * 192, 9);
    expect(second.origin).toBeCloseTo(4 + 0.6 * 192, 9);
    expect(width(second)).toBeCloseTo(0.4 * 192, 9);
  });

  it('lays the pieces of a segment end to end under one scale', () => {
    const { recording } = paint([
      phrase([{ text: 'Ah bon', runs: [{ start: 0, end: 3, underline: true }] }], 1, 2),
    ]);
    const font = 'normal 400 44.625px sans-serif';
    const draws = textDraws(recording);
    expect(draws.map((d) => d.text)).toEqual(['Ah ', 'bon']);
    expect(draws[0].scale).toBe(draws[1].scale);
    expect(draws[1].origin - draws[0].origin).toBeCloseTo(
      fakeTextBox(font, 'Ah ').width * draws[0].scale,
      9,
    );
    expect(inkExtent(recording, () => font)[1]).toBeCloseTo(200 + 196 - 0, 9);
    // The underline is a bar of the piece's natural width under its transform.
    const bar = recording.calls.find(
      (c) => c.op === 'fillRect' && (c.args as number[])[2] === fakeTextBox(font, 'Ah ').width,
    );
    expect(bar?.args[1]).toBeCloseTo(39.84375 + 0.14 * 44.625, 9);
  });

  it('splits a piece wider than the draw limit into seamless chunks', () => {
    const text = 'abcdefghij'.repeat(20);
    const font = 'normal 400 44.625px sans-serif';
    // 200 characters over 100 s at 1000 px/s, dpr 2: b ≈ 20, limit ≈ 205 px of 4908.
    const { recording } = paint([phrase([{ text }], 0, 100)], {
      dpr: 2,
      width: 200_000,
      viewport: { pixelsPerSecond: 1000, scrollOffset: 0 } as never,
    });
    const draws = textDraws(recording);
    const natural = fakeTextBox(font, text).width;
    const b = draws[0].scale / 2;
    const limit = 8192 / (b * 2);
    expect(draws.length).toBe(Math.ceil(natural / limit));
    expect(draws.map((d) => d.text).join('')).toBe(text);
    let advance = 0;
    for (const d of draws) {
      expect(d.x).toBeCloseTo(advance, 9);
      advance += fakeTextBox(font, d.text).width;
    }
    expect(draws.every((d) => fakeTextBox(font, d.text).width * b * 2 <= 8192 + 1e-6)).toBe(true);
  });

  it('skips chunks outside the canvas', () => {
    const text = 'abcdefghij'.repeat(20);
    const { recording } = paint([phrase([{ text }], 0, 100)], {
      dpr: 2,
      viewport: { pixelsPerSecond: 1000, scrollOffset: 50_000 } as never,
    });
    const draws = textDraws(recording);
    expect(draws.length).toBeGreaterThan(0);
    expect(draws.length).toBeLessThan(3);
  });
});

describe('phrase boxes', () => {
  it('draws a phrase without text as a light hatched box', () => {
    const { recording } = paint([phrase([{ text: '  ' }], 1, 2)]);
    const ops = recording.ops();
    const from = ops.indexOf('fillStyle=', ops.indexOf('arcTo') - 8);
    const fills = recording.calls.filter((c) => c.op === 'fillStyle=').map((c) => c.args[0]);
    expect(fills).toContain('rgba(255, 0, 0, 0.12)');
    const strokes = recording.calls.filter((c) => c.op === 'strokeStyle=').map((c) => c.args[0]);
    expect(strokes).toContain('rgba(255, 0, 0, 0.4)');
    expect(ops.slice(from)).toEqual(
      expect.arrayContaining(['fill', 'save', 'clip', 'stroke', 'restore']),
    );
    // 45° lines every 12 px across a 200 × 51 box.
    const hatch = recording.calls.filter(
      (c) => c.op === 'lineTo' && (c.args as number[])[1] === 26 + 51,
    );
    expect(hatch.length).toBe(Math.ceil((200 + 51) / 12));
    expect(textDraws(recording)).toEqual([]);
  });

  it.each([
    { focus: undefined, alphas: [1, 1] },
    { focus: 'r', alphas: [1, 0.45] },
    { focus: 's', alphas: [0.45, 1] },
  ])('focus on $focus paints the phrases at $alphas', ({ focus, alphas }) => {
    const { recording } = paint(
      [
        phrase([{ text: 'Oui' }], 0, 1, { id: 'a', roleId: 'r' }),
        phrase([{ text: 'Non' }], 1, 2, { id: 'b', roleId: 's' }),
      ],
      { focusRoleId: focus },
    );
    let alpha = 1;
    const seen: number[] = [];
    for (const call of recording.calls) {
      if (call.op === 'globalAlpha=') alpha = call.args[0] as number;
      if (call.op === 'fillText' && /^(Oui|Non)$/.test(call.args[0] as string)) seen.push(alpha);
    }
    expect(seen).toEqual(alphas);
  });

  it.each([
    { end: 1, ring: true },
    { end: 0.01, ring: false },
  ])('a lock ring on a phrase ending at $end s: $ring', ({ end, ring }) => {
    const { recording } = paint([phrase([{ text: 'Oui' }], 0, end)], {
      lockRingById: new Map([['p', '#00ff00']]),
    });
    expect(recording.calls.some((c) => c.op === 'strokeStyle=' && c.args[0] === '#00ff00')).toBe(
      ring,
    );
  });

  it('skips the phrase in the inline editor, empty spans and tracks without a lane', () => {
    const { recording } = paint(
      [
        phrase([{ text: 'Edité' }], 0, 1, { id: 'e' }),
        phrase([{ text: 'Vide' }], 2, 2, { id: 'z' }),
        phrase([{ text: 'Ailleurs' }], 3, 4, { id: 'x', trackId: 5 }),
        phrase([{ text: 'Vu' }], 4, 4.5, { id: 'v', trackId: 1 }),
      ],
      { editingCueId: 'e' },
    );
    expect(textDraws(recording).map((d) => d.text)).toEqual(['Vu']);
  });

  it('paints a dragged phrase at its dragged place, track and role colour', () => {
    const { recording } = paint([phrase([{ text: 'Oui' }], 0, 1)], {
      cueDragState: new Map([['p', { visualStart: 2, visualEnd: 3, trackId: 1, roleId: 's' }]]),
    });
    const draw = textDraws(recording)[0];
    expect(draw.origin).toBeCloseTo(404, 9);
    expect(
      recording.calls.some((c) => c.op === 'fillStyle=' && c.args[0] === 'rgba(255, 255, 0, 1)'),
    ).toBe(true);
    const ys = recording.calls.filter((c) => c.op === 'setTransform').map((c) => c.args[5]);
    expect(ys).toContain(24 + 56 + 2);
  });

  it('re-times the segments of a phrase dragged to another length', () => {
    const { recording } = paint(
      [
        phrase([
          { text: 'Oui', startTime: 0, endTime: 0.5 },
          { text: 'non', startTime: 0.5, endTime: 1 },
        ]),
      ],
      {
        cueDragState: new Map([['p', { visualStart: 0, visualEnd: 2, trackId: 0, roleId: 'r' }]]),
      },
    );
    // The last segment takes the new end: [0, 0.5] and [0.5, 2] of a 392 px inner width.
    const [first, second] = textDraws(recording);
    expect(first.origin).toBeCloseTo(4, 9);
    expect(second.origin).toBeCloseTo(4 + 0.25 * 392, 9);
  });
});

describe('role badges', () => {
  it.each([
    { gap: 4.9, mode: 'smart' as const, badges: 1 },
    { gap: 5.1, mode: 'smart' as const, badges: 2 },
    { gap: 4.9, mode: 'always' as const, badges: 2 },
  ])(
    'two phrases of one role $gap s apart in mode $mode: $badges badge(s)',
    ({ gap, mode, badges }) => {
      const { recording } = paint(
        [
          phrase([{ text: 'Oui' }], 1, 2, { id: 'a' }),
          phrase([{ text: 'Non' }], 2 + gap, 3 + gap, { id: 'b' }),
        ],
        {
          showRoleBadges: true,
          roleBadgeMode: mode,
          viewport: { pixelsPerSecond: 100, scrollOffset: 0 } as never,
        },
      );
      expect(textDraws(recording).filter((d) => d.text === 'Paul').length).toBe(badges);
    },
  );

  it('puts the pill left of the phrase start with ink chosen for its fill', () => {
    const { recording } = paint([phrase([{ text: 'Oui' }], 2, 3, { roleId: 's' })], {
      showRoleBadges: true,
    });
    const labelIndex = recording.calls.findIndex(
      (c) => c.op === 'fillText' && c.args[0] === 'Marie',
    );
    const before = recording.calls.slice(0, labelIndex);
    const width = Math.ceil(5 * 11 * 0.55 + 16);
    const moveTo = before.filter((c) => c.op === 'moveTo').at(-1)!;
    // The path starts at the left edge plus the corner radius of 5.
    expect(moveTo.args).toEqual([400 - 2 - width + 5, 26]);
    expect(before.filter((c) => c.op === 'fillStyle=').at(-1)!.args[0]).toBe('#000000');
    expect(recording.calls[labelIndex].args).toEqual(['Marie', 400 - 2 - width + 8, 26 + 9.5]);
  });
  it.each([
    { name: 'at time 0, over its start', start: 0, scroll: 0, text: 'Marie', left: 0 },
    {
      name: 'too close to time 0 for it, from time 0',
      start: 0.2,
      scroll: 0,
      text: 'Marie',
      left: 0,
    },
    {
      name: 'with the band scrolled, at time 0 still',
      start: 0.2,
      scroll: -50,
      text: 'Marie',
      left: 50,
    },
    { name: 'with room for part of it, shortened', start: 0.23, scroll: 0, text: 'Mar…', left: 3 },
    { name: 'with just the room for it', start: 0.25, scroll: 0, text: 'Marie', left: 1 },
    {
      name: 'with room, left of its start',
      start: 1,
      scroll: 0,
      text: 'Marie',
      left: 200 - 2 - 47,
    },
  ])('puts the pill of a block starting $name', ({ start, scroll, text, left }) => {
    const { recording } = paint([phrase([{ text: 'Oui' }], start, start + 1, { roleId: 's' })], {
      showRoleBadges: true,
      viewport: { pixelsPerSecond: 200, scrollOffset: scroll } as never,
    });
    const label = recording.calls.find((c) => c.op === 'fillText' && c.args[0] !== 'Oui');
    expect(label?.args.slice(0, 2)).toEqual([text, left + 8]);
  });
});

describe('chrome', () => {
  it('paints in the content order: background, grid, tracks, separators, texts, badges, marquee, ruler, range', () => {
    const { recording } = paint([phrase([{ text: 'Oui' }], 1, 2)], {
      showRoleBadges: true,
      marquee: { x: 10, y: 30, w: 40, h: 20 },
      range: { start: 0.5, end: 3 },
    });
    const marks = recording.calls
      .filter((c) => c.op === 'fillStyle=' || c.op === 'strokeStyle=' || c.op === 'fillText')
      .map((c) => String(c.args[0]));
    const order = [
      '#0d0e14',
      'rgba(255, 255, 255, 0.07)',
      'rgba(255, 255, 255, 0.022)',
      'rgba(255, 0, 0, 1)',
      'Oui',
      'Paul',
      'rgba(124, 58, 237, 0.12)',
      'rgba(255, 255, 255, 0.2)',
      '00:01',
      'rgba(5, 5, 10, 0.28)',
      'rgba(139, 92, 246, 0.22)',
    ];
    const positions = order.map((mark) => marks.indexOf(mark));
    expect(positions.every((p) => p >= 0)).toBe(true);
    expect([...positions].sort((a, b) => a - b)).toEqual(positions);
  });

  it.each([
    { background: '#ffffff', light: true, grid: 'rgba(0, 0, 0, 0.08)' },
    { background: '#0d0e14', light: false, grid: 'rgba(255, 255, 255, 0.07)' },
  ])('uses $grid lines on $background', ({ background, light, grid }) => {
    const { recording } = paint([], { background, bgIsLight: light });
    expect(recording.calls.some((c) => c.op === 'strokeStyle=' && c.args[0] === grid)).toBe(true);
  });

  it.each([
    { playing: false, scroll: 100.3, x: 100.5 },
    { playing: true, scroll: 100.3, x: 100.2 },
  ])('snaps grid lines while playing $playing', ({ playing, scroll, x }) => {
    const { recording } = paint([], {
      playing,
      viewport: { pixelsPerSecond: 200, scrollOffset: scroll } as never,
    });
    // The first grid line is the 1 s step at 200 − scroll px.
    const first = recording.calls.find((c) => c.op === 'moveTo' && c.args[1] === 24)!;
    expect(first.args[0]).toBeCloseTo(x, 9);
  });

  it.each([
    { pps: 50, ticks: 0 },
    { pps: 1000, ticks: 126 - 5 },
  ])('draws $ticks frame ticks over 5 s shown at $pps px/s', ({ pps, ticks }) => {
    const { recording } = paint([], {
      width: 5 * pps - 1,
      viewport: { pixelsPerSecond: pps, scrollOffset: 0 } as never,
    });
    const frameTicks = recording.calls.filter((c) => c.op === 'moveTo' && c.args[1] === 16);
    expect(frameTicks.length).toBe(ticks);
  });

  it('keeps draw calls to what is visible', () => {
    const many = Array.from({ length: 30 }, (_, i) =>
      phrase([{ text: `Réplique ${i}` }], i * 2, i * 2 + 1, { id: `p${i}` }),
    );
    const { recording } = paint(many);
    expect(textDraws(recording).length).toBe(3);
  });
});

describe('playhead layer', () => {
  it.each([
    { time: 1, ticks: true, drawn: true, top: 23 },
    { time: 1, ticks: false, drawn: true, top: 0 },
    { time: -0.069, ticks: true, drawn: true, top: 23 },
    { time: -0.071, ticks: true, drawn: false, top: 0 },
    { time: 5.071, ticks: true, drawn: false, top: 0 },
  ])('at $time s with ticks $ticks: drawn $drawn from y $top', ({ time, ticks, drawn, top }) => {
    const recording = new RecordingContext();
    paintPlayhead(
      recording.ctx,
      testFrame([], fakeTextBox, { playheadTime: time, showTicks: ticks }),
    );
    expect(recording.ops()[1]).toBe('clearRect');
    const line = recording.calls.filter((c) => c.op === 'fillRect').at(-1);
    if (!drawn) {
      expect(line).toBeUndefined();
      return;
    }
    const x = time * 200;
    expect(line!.args).toEqual([x - 1, top, 2, 200 - top]);
    expect(recording.count('arcTo')).toBe(ticks ? 4 : 0);
  });
});
