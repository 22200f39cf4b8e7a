import { afterEach, describe, expect, it } from 'vitest';
import { paced } from './paced.svelte';

let stop = () => {};
afterEach(() => stop());

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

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
    await sleep(0);
    for (let i = 1; i <= 40; i++) {
      source = i;
      await sleep(5);
    }
    for (let waited = 0; shown.at(-1) !== 40 && waited < 2000; waited += 20) await sleep(20);
    expect(shown[0]).toBe(0);
    expect(shown.at(-1)).toBe(40);
    // 200 ms of changes every 5 ms, shown at most every 60 ms.
    expect(shown.length).toBeLessThanOrEqual(6);
    expect(shown).toEqual([...shown].sort((a, b) => a - b));
  });
});
