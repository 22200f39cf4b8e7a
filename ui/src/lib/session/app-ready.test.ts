import { describe, expect, it, vi } from 'vitest';
import { AppReady, runCriticalInit } from './app-ready';
import { deferred, settle } from './test-world';

describe('critical start-up', () => {
  it('starts every task at once and is ready only once all have settled', async () => {
    const lock = deferred();
    const settings = deferred();
    const started: string[] = [];
    const ready = new AppReady();
    const readyAt = vi.fn();
    void ready.whenReady().then(readyAt);

    const init = runCriticalInit(
      [
        () => (started.push('lock'), lock.promise),
        () => (started.push('settings'), settings.promise),
      ],
      ready,
    );
    expect(started).toEqual(['lock', 'settings']);
    lock.resolve();
    await settle();
    expect([ready.ready, readyAt.mock.calls.length]).toEqual([false, 0]);
    settings.resolve();
    await init;
    await settle();
    expect([ready.ready, readyAt.mock.calls.length]).toEqual([true, 1]);
  });

  it('is ready even when tasks fail, each failure written on the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const ready = new AppReady();
    await runCriticalInit(
      [
        () => Promise.reject(new Error('préférences illisibles')),
        () => {
          throw new Error('verrou');
        },
        async () => {},
      ],
      ready,
    );
    expect(ready.ready).toBe(true);
    expect(error.mock.calls.map(([lead, reason]) => [lead, (reason as Error).message])).toEqual([
      ['[app-ready] critical init failed, continuing anyway:', 'préférences illisibles'],
      ['[app-ready] critical init failed, continuing anyway:', 'verrou'],
    ]);
    error.mockRestore();
  });
});
