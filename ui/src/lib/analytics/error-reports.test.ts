import { describe, expect, it, vi } from 'vitest';
import {
  cleanReportText,
  clientErrorProps,
  drainPendingPanic,
  installErrorReporting,
  maskHomeFolders,
  rejectionProps,
  routeOf,
  type PanicFiles,
} from './error-reports';
import { NATIVE_FAULT_EVENT } from './events';

describe('cleaning of report texts', () => {
  it.each([
    ['C:\\Users\\Zoé\\Vidéos\\film.mp4', '~\\Vidéos\\film.mp4'],
    ['D:/Users/jean.dupont/x', '~/x'],
    ['open /home/alice/Films/a.mp4 failed', 'open ~/Films/a.mp4 failed'],
    ['/Users/bob/Library/x', '~/Library/x'],
    ['file:///home/alice/x.zezera', 'file://~/x.zezera'],
    ['C%3A%5CUsers%5CZo%C3%A9%5Cx', '~%5Cx'],
    ['path=%2Fhome%2Falice%2Fx', 'path=~%2Fx'],
    ['/usr/share/home/x', '/usr/share/home/x'],
    ['/srv/homes/x', '/srv/homes/x'],
  ])('masks the home folder of %s', (text, masked) => {
    expect(maskHomeFolders(text)).toBe(masked);
  });

  it('masks tokens, JWTs, e-mail addresses, join codes and token parameters', () => {
    const text = [
      'Authorization: Bearer abcDEF123456789',
      'jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig',
      'alice.martin@example.test',
      'velmiran://join/SECRETCODE',
      'https://h/x?token=t0p53cr3t&page=2',
      'https://h/cb?code=abc123',
    ].join(' | ');
    const cleaned = cleanReportText(text, 1_000);
    for (const secret of [
      'abcDEF123456789',
      'eyJhbGci',
      'lice.martin',
      'SECRETCODE',
      't0p53cr3t',
      'abc123',
    ]) {
      expect(cleaned).not.toContain(secret);
    }
    expect(cleaned).toContain('Bearer ***');
    expect(cleaned).toContain('a***@example.test');
    expect(cleaned).toContain('page=2');
  });

  it('cuts first, then cleans', () => {
    const text = `${'a'.repeat(995)} /home/alice/x`;
    // Cleaning first would let "~/x" fit within the limit.
    expect(cleanReportText(text, 1_000)).toBe(`${'a'.repeat(995)} /hom`);
    expect(cleanReportText('x'.repeat(5_000), 1_000)).toHaveLength(1_000);
  });
});

describe('report properties', () => {
  it('describes an uncaught error with its cleaned message, source, place, stack and route', () => {
    const error = new Error('échec de /home/alice/projet');
    error.stack = `Error: échec\n    at run (app:///_app/x.js:10:5) ${'s'.repeat(5_000)}`;
    const props = clientErrorProps(
      {
        message: `Uncaught Error: échec de /home/alice/projet ${'m'.repeat(2_000)}`,
        filename: 'http://127.0.0.1/tok/_app/x.js?token=abc',
        lineno: 10,
        colno: 5,
        error,
      },
      '/zezera/p1/edit',
    );
    expect(props).toMatchObject({ lineno: 10, colno: 5, route: '/zezera/p1/edit' });
    expect(props.message).toMatch(/^Uncaught Error: échec de ~\/projet m+$/);
    expect((props.message as string).length).toBeLessThanOrEqual(1_000);
    expect(props.source).toBe('http://127.0.0.1/tok/_app/x.js?token=***');
    expect((props.stack as string).length).toBe(4_000);
    expect(
      clientErrorProps(
        { message: 'Script error.', filename: '', lineno: 0, colno: 0, error: null },
        '/',
      ).stack,
    ).toBeNull();
  });

  it.each([
    [new Error('refus de alice@example.test'), 'refus de a***@example.test', true],
    ['texte seul', 'texte seul', false],
    [{ code: 42 }, '{"code":42}', false],
    [undefined, 'undefined', false],
  ])('describes a rejection with %o', (reason, text, withStack) => {
    const props = rejectionProps(reason, '#/x');
    expect(props.reason).toBe(text);
    expect(props.stack === null).toBe(!withStack);
    expect(props.route).toBe('#/x');
  });

  it('names the route by the hash, else the path', () => {
    expect(routeOf({ hash: '#/a', pathname: '/b' })).toBe('#/a');
    expect(routeOf({ hash: '', pathname: '/home/alice/b' })).toBe('~/b');
  });
});

describe('installErrorReporting', () => {
  function fakeWindow() {
    const target = new EventTarget() as EventTarget & {
      location: Pick<Location, 'hash' | 'pathname'>;
    };
    target.location = { hash: '', pathname: '/zezera/p1/edit' };
    return target;
  }

  it('reports uncaught errors and rejections until removed', async () => {
    const target = fakeWindow();
    const report = vi.fn(async (_name: string, _props: Record<string, unknown>) => {});
    const remove = installErrorReporting(target as unknown as Window, report);
    target.dispatchEvent(
      Object.assign(new Event('error'), {
        message: 'boom',
        filename: 'x.js',
        lineno: 1,
        colno: 2,
        error: new Error('boom'),
      }),
    );
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'nope' }));
    expect(report.mock.calls.map((call) => call[0])).toEqual([
      'error.client_error',
      'error.unhandled_rejection',
    ]);
    expect(report.mock.calls[1][1]).toEqual({
      reason: 'nope',
      stack: null,
      route: '/zezera/p1/edit',
    });
    remove();
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'après' }));
    expect(report).toHaveBeenCalledTimes(2);
  });
});

describe('drainPendingPanic', () => {
  function files(text: string | null, removeFails = false) {
    const state = { text, removed: false };
    const port: PanicFiles = {
      exists: async () => state.text !== null,
      read: async () => state.text ?? '',
      remove: async () => {
        if (removeFails) throw new Error('occupé');
        state.removed = true;
      },
    };
    return { state, port };
  }
  const now = () => new Date('2026-12-18T10:00:00.123Z');

  it('sends the record as the native fault event, then deletes the file', async () => {
    const { state, port } = files(
      '{"timestamp":"1766052000.000000042","message":"index out of range","location":"src/a.cpp:3:1","thread":"worker"}',
    );
    const report = vi.fn(async (_name: string, _props: Record<string, unknown>) => {});
    await drainPendingPanic(port, report, now);
    expect(report).toHaveBeenCalledWith(NATIVE_FAULT_EVENT, {
      message: 'index out of range',
      location: 'src/a.cpp:3:1',
      thread: 'worker',
      panicAt: '1766052000.000000042',
      detectedAt: '2026-12-18T10:00:00.123Z',
    });
    expect(state.removed).toBe(true);
  });

  it('deletes an unreadable record without an event; no file, nothing at all', async () => {
    const torn = files('{"message": "index');
    const report = vi.fn(async (_name: string, _props: Record<string, unknown>) => {});
    await drainPendingPanic(torn.port, report, now);
    expect(report).not.toHaveBeenCalled();
    expect(torn.state.removed).toBe(true);
    await drainPendingPanic(files(null).port, report, now);
    expect(report).not.toHaveBeenCalled();
  });

  it('fills the defaults, ignores a failed deletion and logs other failures', async () => {
    const report = vi.fn(async (_name: string, _props: Record<string, unknown>) => {});
    await drainPendingPanic(files('{"location":null}', true).port, report, now);
    expect(report.mock.calls[0][1]).toMatchObject({
      message: 'unknown panic',
      location: null,
      thread: null,
      panicAt: null,
    });
    const log = { warn: vi.fn() };
    await drainPendingPanic(
      files('{}').port,
      async () => Promise.reject(new Error('disque')),
      now,
      log,
    );
    expect(log.warn).toHaveBeenCalledWith(
      '[analytics] drainPendingPanic failed:',
      expect.any(Error),
    );
  });
});
