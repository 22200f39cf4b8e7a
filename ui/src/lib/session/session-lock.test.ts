import { describe, expect, it, vi } from 'vitest';
import { MemoryFileSystem } from '$lib/files/memory-file-system';
import { SessionLock } from './session-lock.svelte';

const LOCK = '$APPDATA/zezera-session.lock';
const NOW = new Date(Date.UTC(2024, 4, 1, 9, 30));

function lockOn(fs: MemoryFileSystem, appVersion: string | null = '1.13.1') {
  const log = vi.fn();
  return { lock: new SessionLock({ fs, appVersion, now: () => NOW, log }), log };
}

describe('session start', () => {
  it.each([
    ['no lock: a clean previous session', undefined, false, null],
    [
      'a lock from a session that did not end',
      '{\n  "startedAt": "2024-04-30T08:00:00.000Z",\n  "appVersion": "1.12.0"\n}',
      true,
      { startedAt: '2024-04-30T08:00:00.000Z', appVersion: '1.12.0' },
    ],
    ['an unreadable lock still means a crash', '\u0000garbage', true, null],
    ['a lock without startedAt gives no record', '{"appVersion":"1.12.0"}', true, null],
  ])('%s', async (_case, existing, crashed, previous) => {
    const fs = new MemoryFileSystem();
    if (existing !== undefined) fs.put(LOCK, existing);
    const { lock } = lockOn(fs);
    await lock.start('main');
    expect(lock.crashed).toBe(crashed);
    expect(lock.previous).toEqual(previous);
    expect(fs.text(LOCK)).toBe(
      '{\n  "startedAt": "2024-05-01T09:30:00.000Z",\n  "appVersion": "1.13.1"\n}',
    );
  });

  it('records "unknown" when the version cannot be read', async () => {
    const fs = new MemoryFileSystem();
    await lockOn(fs, null).lock.start('main');
    expect(JSON.parse(fs.text(LOCK)!)).toEqual({
      startedAt: NOW.toISOString(),
      appVersion: 'unknown',
    });
  });

  it('only logs a lock that cannot be written', async () => {
    const fs = new MemoryFileSystem();
    fs.failOn = (kind) => kind === 'write';
    const { lock, log } = lockOn(fs);
    await expect(lock.start('main')).resolves.toBeUndefined();
    expect(log).toHaveBeenCalledWith(expect.stringMatching(/^\[session-lock\] /));
  });

  it('clears the crash once the recovery dialog is answered', async () => {
    const fs = new MemoryFileSystem().put(LOCK, '{"startedAt":"2024-04-30T08:00:00.000Z"}');
    const { lock } = lockOn(fs);
    await lock.start('main');
    lock.clearCrashed();
    expect([lock.crashed, lock.previous]).toEqual([false, null]);
  });
});

describe('ownership', () => {
  it('leaves the file to the main window: the splash neither reads, writes nor deletes it', async () => {
    const fs = new MemoryFileSystem();
    const main = lockOn(fs).lock;
    await main.start('main');
    const written = fs.text(LOCK);
    const splash = lockOn(fs).lock;
    fs.operations.length = 0;

    await splash.start('splashscreen');
    await splash.end();

    expect(fs.operations).toEqual([]);
    expect(fs.text(LOCK)).toBe(written);
    expect(splash.crashed).toBe(false);
  });

  it('deletes the lock when the main window ends its session', async () => {
    const fs = new MemoryFileSystem();
    const { lock } = lockOn(fs);
    await lock.start('main');
    await lock.end();
    expect(fs.text(LOCK)).toBeUndefined();
  });

  it('lets the next start see a crash when the session never ended', async () => {
    const fs = new MemoryFileSystem();
    await lockOn(fs).lock.start('main');
    const next = lockOn(fs).lock;
    await next.start('main');
    expect(next.crashed).toBe(true);
  });

  it('only logs a lock that cannot be deleted', async () => {
    const fs = new MemoryFileSystem();
    const { lock, log } = lockOn(fs);
    await lock.start('main');
    fs.failOn = (kind) => kind === 'remove';
    await expect(lock.end()).resolves.toBeUndefined();
    expect(log).toHaveBeenCalledOnce();
  });
});
