import { describe, expect, it } from 'vitest';
import { SaveQueue } from './save-queue';
import { deferred, settle } from './test-world';

describe('save queue', () => {
  it('starts each operation once the previous one has settled, failed ones included', async () => {
    const queue = new SaveQueue();
    const events: string[] = [];
    const first = deferred();
    const second = deferred();
    const a = queue.run(async () => {
      events.push('a starts');
      await first.promise;
      events.push('a fails');
      throw new Error('disque plein');
    });
    const b = queue.run(async () => {
      events.push('b starts');
      await second.promise;
      events.push('b ends');
      return 'b';
    });
    const c = queue.run(async () => {
      events.push('c starts');
      return 'c';
    });
    await settle();
    expect(events).toEqual(['a starts']);
    first.resolve();
    await expect(a).rejects.toThrow('disque plein');
    await settle();
    expect(events).toEqual(['a starts', 'a fails', 'b starts']);
    second.resolve();
    expect([await b, await c]).toEqual(['b', 'c']);
    expect(events).toEqual(['a starts', 'a fails', 'b starts', 'b ends', 'c starts']);
  });

  it('joins a request to the waiting operation of the same key', async () => {
    const queue = new SaveQueue();
    const gate = deferred();
    const runs: string[] = [];
    const blocker = queue.run(() => gate.promise);
    const first = queue.run(async () => void runs.push('first'), 'internal:1');
    const joined = queue.run(async () => void runs.push('joined'), 'internal:1');
    const other = queue.run(async () => void runs.push('other key'), 'automatic:1');
    expect(joined).toBe(first);
    gate.resolve();
    await Promise.all([blocker, first, joined, other]);
    expect(runs).toEqual(['first', 'other key']);
  });

  it('queues a new operation once the one with its key has started', async () => {
    const queue = new SaveQueue();
    const gate = deferred();
    const runs: number[] = [];
    const started = queue.run(async () => {
      runs.push(1);
      await gate.promise;
    }, 'internal:1');
    await settle();
    const later = queue.run(async () => void runs.push(2), 'internal:1');
    expect(later).not.toBe(started);
    gate.resolve();
    await later;
    expect(runs).toEqual([1, 2]);
  });
});
