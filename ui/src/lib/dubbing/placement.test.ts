import { describe, expect, test } from 'vitest';
import {
  captureRanges,
  continuousStopTime,
  cutContinuous,
  keptRanges,
  recordStartTime,
  stallNotice,
  stallRanges,
  takeAnchor,
  takeWarning,
} from './placement';

const RATE = 1000;

describe('take placement', () => {
  test('the anchor comes from the first block and the picture start, plus the latency', () => {
    // Phrase 10–12 s, pre-roll 2 s, latency +0.05 s; first block 120 ms before the picture
    // started at 8.000 s.
    const anchor = takeAnchor(1000, { playingAt: 1120, videoTime: 8 }, 8, 0.05);
    expect(anchor).toBeCloseTo(7.93, 9);
    expect(takeAnchor(null, { playingAt: 1120, videoTime: 8 }, 8, 0.05)).toBeCloseTo(8.05, 9);
    expect(takeAnchor(1000, null, 8, -0.1)).toBeCloseTo(7.9, 9);
  });

  test.each([
    ['adr', 10, 8, 2, 8],
    ['continuous', 10, 5, 2, 5],
    ['continuous', 10, 9.96, 2, 8],
    ['continuous', 12, 0, 2, 10],
    ['adr', 1, 0, 2, 0],
  ] as const)(
    '%s take of a phrase at %d s, playhead %d s → starts at %d s',
    (mode, start, head, roll, at) => expect(recordStartTime(mode, start, head, roll)).toBe(at),
  );

  test('the automatic stop ends the run after its last phrase', () => {
    const phrases = [
      { id: 'a', startTime: 10, endTime: 12 },
      { id: 'b', startTime: 13, endTime: 15 },
      { id: 'c', startTime: 1, endTime: 2 },
    ];
    expect(continuousStopTime(phrases, 10, 2)).toBe(17.25);
    expect(continuousStopTime(phrases, 20, 2)).toBeNull();
  });
});

describe('stalls of the picture', () => {
  test('stall intervals become merged sample ranges that are cut out', () => {
    // First block at page 1000 ms; stalls 1500–1900, 1800–2100 (overlap), 5000–6000 (past the end).
    const removed = stallRanges(
      [
        [1800, 2100],
        [1500, 1900],
        [5000, 6000],
        [900, 900],
      ],
      1000,
      RATE,
      3000,
    );
    expect(removed).toEqual([[500, 1100]]);
    expect(keptRanges(3000, removed)).toEqual([
      [0, 500],
      [1100, 3000],
    ]);
    expect(keptRanges(3000, [])).toEqual([[0, 3000]]);
  });

  test('pieces of the kept recording map back to capture ranges across a cut', () => {
    const kept = [
      [0, 500],
      [1100, 3000],
    ] as const;
    expect(captureRanges(kept, [400, 700])).toEqual([
      [400, 500],
      [1100, 1300],
    ]);
    expect(captureRanges(kept, [600, 900])).toEqual([[1200, 1500]]);
    expect(captureRanges(kept, [2000, 9000])).toEqual([[2600, 3000]]);
  });

  test('the notice names the removed seconds in French from 0.05 s on', () => {
    expect(stallNotice(0.8)).toContain('La vidéo a calé 0,8 s pendant la prise');
    expect(stallNotice(0.049)).toBeNull();
  });

  test('warnings: a lost microphone first, then silence', () => {
    expect(takeWarning(true, 0.5)).toMatch(/^Le micro s'est coupé/);
    expect(takeWarning(false, 0.0004)).toMatch(/^Cette prise est silencieuse/);
    expect(takeWarning(false, 0.001)).toBeNull();
  });
});

describe('cutting a continuous recording', () => {
  const phrases = [
    { id: 'a', startTime: 10, endTime: 12 },
    { id: 'b', startTime: 13, endTime: 15 },
  ];
  const voiced = () => 0.5;

  test('two phrases give two overlapping takes whose trims meet at the midpoint', () => {
    // Recorded from 8 s to the automatic stop at 17.25 s.
    const pieces = cutContinuous(phrases, 8, 9.25 * RATE, RATE, 2, 2, voiced);
    expect(pieces).toEqual([
      {
        phraseId: 'a',
        range: [0, 6000],
        anchorTime: 8,
        trimStart: 0,
        trimEnd: 1.5,
        status: 'complete',
      },
      {
        phraseId: 'b',
        range: [3000, 9000],
        anchorTime: 11,
        trimStart: 1.5,
        trimEnd: 0,
        status: 'complete',
      },
    ]);
  });

  test('a recording stopped inside a phrase cuts it; a quiet phrase is silent', () => {
    const stopped = cutContinuous(phrases, 8, 6 * RATE, RATE, 2, 2, voiced);
    expect(stopped.map((piece) => piece.status)).toEqual(['complete', 'cut']);
    const late = cutContinuous(phrases, 10.2, 7 * RATE, RATE, 2, 2, voiced);
    expect(late[0].status).toBe('cut');
    const quiet = cutContinuous(phrases, 8, 9.25 * RATE, RATE, 2, 2, (from) =>
      from >= 5000 ? 0.01 : 0.5,
    );
    expect(quiet.map((piece) => piece.status)).toEqual(['complete', 'silent']);
  });
});
