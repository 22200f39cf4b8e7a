import { describe, expect, test } from 'vitest';
import { inputLatencyMs, renderTime, type RenderClock } from './mic-recorder';

const clock = (change: Partial<RenderClock>): RenderClock => ({
  arrivedAt: 10_030,
  frame: 48_000,
  frames: 128,
  sampleRate: 48_000,
  stamp: { contextTime: 0.95, performanceTime: 10_010 },
  outputLatency: 0.04,
  inputLatencyMs: 25,
  ...change,
});

describe('the capture time of a take', () => {
  test.each([
    // Frame 1 s is heard 50 ms after the stamp's frame, at 10,060, and rendered 40 ms before.
    ['by the render clock', {}, 10_020 - 25],
    ['a block that came late to the page keeps its render time', { arrivedAt: 10_300 }, 9_995],
    ['never after its arrival', { arrivedAt: 10_000 }, 10_000 - 25],
    ['without an output stamp, its arrival less the block', { stamp: {} }, 10_030 - 128 / 48 - 25],
    [
      'a context not heard yet',
      { stamp: { contextTime: 0, performanceTime: 0 } },
      10_030 - 128 / 48 - 25,
    ],
  ])('%s', (_, change, expected) => {
    expect(renderTime(clock(change))).toBeCloseTo(expected, 1);
  });
});

describe("the input's latency", () => {
  const track = (stats: object | undefined, latency?: number) =>
    ({ stats, getSettings: () => ({ latency }) }) as unknown as MediaStreamTrack;

  test.each([
    ['measured by the browser', track({ latency: 27.5 }, 0.023), 27.5],
    ['told by the settings when not measured yet', track({ latency: 0 }, 0.023), 23],
    ['told when the browser measures nothing', track(undefined, 0.01), 10],
    ['0 when nothing is told', track(undefined), 0],
    ['no track', undefined, 0],
  ])('%s', (_, given, expected) => {
    expect(inputLatencyMs(given)).toBeCloseTo(expected, 6);
  });
});
