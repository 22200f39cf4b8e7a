import { describe, expect, it } from 'vitest';
import {
  nearestCharacterBoundary,
  nearJoint,
  SegmentDrag,
  segmentJoints,
  timeOfX,
  xOfTime,
  type SegmentGrip,
} from './segment-gestures';

// A phrase of 2 s drawn 208 px wide: 100 px per second inside its 4 px insets.
const block = { startTime: 10, endTime: 12, width: 208 };
const touching = [
  { text: 'Bon', startTime: 10, endTime: 11 },
  { text: 'jour', startTime: 11, endTime: 12 },
];
const paused = [
  { text: 'Bon', startTime: 10, endTime: 10.8 },
  { text: 'jour', startTime: 11.2, endTime: 12 },
];

describe('segment joints on a block', () => {
  it('maps times to block pixels and back, within the phrase', () => {
    expect([xOfTime(10, block), xOfTime(11, block), xOfTime(12, block)]).toEqual([4, 104, 204]);
    expect([timeOfX(54, block), timeOfX(-20, block), timeOfX(500, block)]).toEqual([10.5, 10, 12]);
  });

  it('finds a boundary where segments touch and a pause where they do not', () => {
    expect(segmentJoints(touching, block)).toEqual([{ kind: 'boundary', index: 0, x: 104 }]);
    const [pause] = segmentJoints(paused, block);
    expect(pause.kind).toBe('pause');
    expect(pause.kind === 'pause' && [pause.left, pause.right].map(Math.round)).toEqual([84, 124]);
  });
});

describe('dragging a joint', () => {
  const cases: [string, SegmentGrip, typeof touching, number, number[], unknown[]][] = [
    [
      'a boundary follows the pointer, unsnapped',
      { kind: 'boundary', index: 0, openPause: false },
      touching,
      104,
      [110, 63.3],
      [
        { op: 'boundary', time: 11.06 },
        { op: 'boundary', time: 10.593 },
      ],
    ],
    [
      'Alt waits 2 px, then opens the pause on the side moved to',
      { kind: 'boundary', index: 0, openPause: true },
      touching,
      104,
      [105, 124],
      [null, { op: 'edge', side: 'right', time: 11.2 }],
    ],
    [
      'Alt to the left moves the left segment end',
      { kind: 'boundary', index: 0, openPause: true },
      touching,
      104,
      [90],
      [{ op: 'edge', side: 'left', time: 10.86 }],
    ],
    [
      'within 6 px of the opposite edge the pause closes',
      { kind: 'boundary', index: 0, openPause: true },
      touching,
      104,
      [115, 109],
      [
        { op: 'edge', side: 'right', time: 11.11 },
        { op: 'edge', side: 'right', time: 11 },
      ],
    ],
    [
      'a pause edge closes onto the other edge',
      { kind: 'pause-edge', index: 0, side: 'left' },
      paused,
      84,
      [100, 119],
      [
        { op: 'edge', side: 'left', time: 10.96 },
        { op: 'edge', side: 'left', time: 11.2 },
      ],
    ],
    [
      'the body moves the pause as a whole',
      { kind: 'pause-body', index: 0 },
      paused,
      100,
      [130],
      [{ op: 'gap', delta: 0.3 }],
    ],
  ];

  it.each(cases)('%s', (_, grip, segments, startX, xs, expected) => {
    const drag = new SegmentDrag(grip, segments, block, startX);
    const got = xs.map((x) => {
      const change = drag.move(x);
      if (!change) return null;
      return 'time' in change
        ? { ...change, time: Math.round(change.time * 1000) / 1000 }
        : { ...change, delta: Math.round(change.delta * 1000) / 1000 };
    });
    expect(got).toEqual(expected);
  });
});

describe('the split tool', () => {
  const phrase = [{ text: 'iiWW', startTime: 10, endTime: 12 }];
  // "i" is 1 wide and "W" 3 wide: the text is 8 wide.
  const width = (text: string) => [...text].reduce((sum, c) => sum + (c === 'i' ? 1 : 3), 0);

  it.each([
    // [x in block px, measured?, expected index, expected time]
    [4 + 25, true, 1, 10.25], // an eighth of the span: after the first "i" (1/8)
    [4 + 100, true, 3, 11.25], // half: "iiW" is 5/8, nearer than "ii" (2/8)
    [4 + 100, false, 2, 11], // without widths: the share of characters
  ])('at %s px (measured %s) cuts at character %i', (x, measured, index, time) => {
    const cut = nearestCharacterBoundary(phrase, block, x, measured ? width : () => 0);
    expect(cut?.index).toBe(index);
    expect(cut?.time).toBeCloseTo(time);
  });

  it('offers nothing on a one-character or very short segment, and keeps off joints', () => {
    const short = [
      { text: 'a', startTime: 10, endTime: 11 },
      { text: 'bonjour', startTime: 11, endTime: 11.08 },
    ];
    expect(nearestCharacterBoundary(short, block, 50, width)).toBeNull();
    expect(nearestCharacterBoundary(short, block, 200, width)).toBeNull();
    expect([nearJoint(touching, block, 101), nearJoint(touching, block, 110)]).toEqual([
      true,
      false,
    ]);
  });
});
