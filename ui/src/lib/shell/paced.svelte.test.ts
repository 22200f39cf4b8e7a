import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paced } from './paced.svelte';

let stop = () => {};
beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
afterEach(() => {
  stop();
  vi.useRealTimers();
});

/** A paced view of a source set by the test, and every value the view showed. */
function follow(intervalMs: number) {
  const source = $state<{ value: number | null }>({ value: null });
  const shown: (number | null)[] = [];
  stop = $effect.root(() => {
    const view = paced(() => source.value, intervalMs);
    $effect(() => {
      shown.push(view.current);
    });
  });
  return { source, shown };
}

describe('paced', () => {
  it('shows a fast-moving count a few times, always ending on its latest value', async () => {
    const { source, shown } = follow(60);
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i <= 40; i++) {
      source.value = i;
      await vi.advanceTimersByTimeAsync(5);
    }
    expect(shown.at(-1)).not.toBe(40);
    await vi.advanceTimersByTimeAsync(60);
    expect(shown.at(-1)).toBe(40);
    // Shown at once when it appears, then at most every 60 ms over the 205 ms of changes.
    expect(shown.slice(0, 2)).toEqual([null, 0]);
    expect(shown.length).toBeLessThanOrEqual(6);
    expect(shown.slice(1)).toEqual([...shown.slice(1)].sort((a, b) => a! - b!));
  });

  it('shows a value that appears or goes at once, however soon after a change', async () => {
    const { source, shown } = follow(1000);
    await vi.advanceTimersByTimeAsync(0);
    source.value = 1;
    await vi.advanceTimersByTimeAsync(1);
    source.value = 2;
    await vi.advanceTimersByTimeAsync(1);
    source.value = null;
    await vi.advanceTimersByTimeAsync(1);
    expect(shown).toEqual([null, 1, null]);
  });
});
