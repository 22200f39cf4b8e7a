import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listen, once, type ListenOptions } from './events';
import { FakeRuntime, uninstallRuntime } from './fake-runtime';
import { currentWindowLabel, isNativeShell, onCloseRequested, platform } from './window';

let shell: FakeRuntime;

beforeEach(() => {
  shell = new FakeRuntime('main').install();
});
afterEach(uninstallRuntime);

describe('listen', () => {
  it('delivers event, subscription id and payload until unlistened', async () => {
    const handler = vi.fn();
    const stop = await listen('render:progress', handler);
    const [id] = shell.listeners.keys();

    shell.fire('render:progress', { percent: 10 });
    shell.fire('other', 'ignored');
    stop();
    shell.fire('render:progress', { percent: 20 });

    expect(handler.mock.calls).toEqual([
      [{ event: 'render:progress', id, payload: { percent: 10 } }],
    ]);
    expect(shell.listeners.size).toBe(0);
  });

  it.each<[string, ListenOptions | undefined, string | null, boolean]>([
    ['no target filter hears a targeted event', undefined, 'splashscreen', true],
    ['no target filter hears a broadcast', undefined, null, true],
    ['a target filter hears its own label', { target: 'main' }, 'main', true],
    ['a target filter hears a broadcast', { target: 'main' }, null, true],
    ['a target filter ignores another label', { target: 'main' }, 'splashscreen', false],
  ])('%s', async (_name, options, target, heard) => {
    const handler = vi.fn();
    await listen('ping', handler, options);
    shell.fire('ping', 1, target);
    expect(handler).toHaveBeenCalledTimes(heard ? 1 : 0);
  });

  it('resolves to a harmless unlisten outside the shell', async () => {
    uninstallRuntime();
    const stop = await listen('ping', vi.fn());
    expect(stop).not.toThrow();
  });
});

describe('once', () => {
  it('hears only the first matching event and unsubscribes', async () => {
    const handler = vi.fn();
    await once('ping', handler, { target: 'main' });

    shell.fire('ping', 'elsewhere', 'splashscreen');
    shell.fire('ping', 'first', 'main');
    shell.fire('ping', 'second', null);

    expect(handler.mock.calls.map(([message]) => message.payload)).toEqual(['first']);
    expect(shell.listeners.size).toBe(0);
  });
});

describe('window', () => {
  it('describes the shell', () => {
    expect([isNativeShell(), platform(), currentWindowLabel()]).toEqual([true, 'linux', 'main']);
  });

  it("is 'web' without the runtime", () => {
    uninstallRuntime();
    expect([isNativeShell(), platform(), currentWindowLabel()]).toEqual([false, 'web', null]);
  });

  it('awaits close handlers until removed', async () => {
    const order: string[] = [];
    const stop = onCloseRequested(async () => {
      await Promise.resolve();
      order.push('saved');
    });

    await shell.requestClose();
    stop();
    await shell.requestClose();

    expect(order).toEqual(['saved']);
  });
});
