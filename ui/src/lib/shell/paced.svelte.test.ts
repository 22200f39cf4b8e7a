import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paced } from './paced.svelte';

let stop = () => {};
beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
afterEach(() => {
  stop();
  vi.useRealTimers();
});

describe('paced', () => {
  it('shows a fast-moving count a few times, always ending on its latest value', async () => {
    let source = $state(0);
    const shown: number[] = [];
    stop = $effect.root(() => {
      const view = paced(() => source, 60);
      $effect(() => {
        shown.push(view.current);
      });
    });
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 1; i <= 40; i++) {
      source = i;
      await vi.advanceTimersByTimeAsync(5);
    }
    expect(shown.at(-1)).not.toBe(40);
    await vi.advanceTimersByTimeAsync(60);
    expect(shown[0]).toBe(0);
    expect(shown.at(-1)).toBe(40);
    // 200 ms of changes every 5 ms, shown at most every 60 ms: at 0, 60, 120, 180 and the last.
    expect(shown.length).toBeLessThanOrEqual(5);
    expect(shown).toEqual([...shown].sort((a, b) => a - b));
  });
});
