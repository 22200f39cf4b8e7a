import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { START_LEAD_MS, StartTogether } from './start-together';

describe('StartTogether', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A start set now for a picture at 3 s; answers when the picture was asked to start (ms). */
  function start(together: StartTogether, transitMs = 0): { age: number; asked: () => number } {
    const t0 = Date.now();
    let asked = -1;
    const age = together.schedule(3, transitMs, () => (asked = Date.now() - t0));
    return { age, asked: () => asked };
  }

  it('sets the start 45 ms ahead and asks the picture that much earlier than its own start', () => {
    const together = new StartTogether(() => Date.now());
    const { age, asked } = start(together, 5);
    expect(age).toBe(-START_LEAD_MS / 1000);
    expect(together.active).toBe(true);
    vi.advanceTimersByTime(29);
    expect(asked()).toBe(-1);
    vi.advanceTimersByTime(1);
    // 45 ms ahead, 5 ms of transit, less the 20 ms a picture is first thought to take.
    expect(asked()).toBe(30);
  });

  it('learns how long the picture takes to start, and how far its gap said it was off', () => {
    const together = new StartTogether(() => Date.now());
    start(together);
    vi.advanceTimersByTime(25);
    // The picture ran from 40 ms on: 15 ms after it was asked, 5 ms before the instant set.
    vi.advanceTimersByTime(35);
    expect(together.frame({ mediaTime: 3.02, displayMs: Date.now() }, 1)).toBe(-5);
    together.settle();
    expect(together.active).toBe(false);
    // Estimate 20 → 17.5 ms; a picture 10 ms ahead of its sound starts 5 ms later next time.
    together.learnGap(0.01);
    together.learnGap(0.03);
    const next = start(together);
    vi.advanceTimersByTime(40);
    // 45 − 17.5 + 5 = 32.5 ms.
    expect(next.asked()).toBeGreaterThanOrEqual(32);
    expect(next.asked()).toBeLessThanOrEqual(33);
  });

  it('asks nothing of a start cancelled before its instant', () => {
    const together = new StartTogether(() => Date.now());
    const { asked } = start(together);
    together.cancel();
    vi.advanceTimersByTime(100);
    expect(asked()).toBe(-1);
    expect(together.active).toBe(false);
  });

  it('is overdue when the picture asked shows no running frame within 500 ms', () => {
    const together = new StartTogether(() => Date.now());
    start(together);
    vi.advanceTimersByTime(25);
    expect(together.overdue).toBe(false);
    vi.advanceTimersByTime(501);
    expect(together.overdue).toBe(true);
    expect(together.frame({ mediaTime: 3.001, displayMs: Date.now() }, 1)).toBeNull();
  });
});
