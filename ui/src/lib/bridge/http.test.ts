import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeRuntime, uninstallRuntime, type InvokeCall } from './fake-runtime';
import { fetch } from './http';

let shell: FakeRuntime;

function sent(call: InvokeCall): Record<string, unknown> {
  return JSON.parse(call.body as string);
}

function base64(text: string): string {
  return btoa(String.fromCharCode(...new TextEncoder().encode(text)));
}

function callsTo(command: string): Record<string, unknown>[] {
  return shell.calls.filter((call) => call.command === command).map(sent);
}

const HEAD = {
  status: 201,
  statusText: 'Created',
  url: 'https://cloud.example.com/final',
  headers: [
    ['content-type', 'application/json'],
    ['x-request', 'é'],
  ],
  rid: 8,
};

beforeEach(() => {
  shell = new FakeRuntime()
    .install()
    .answer('plugin:http|fetch', () => 7)
    .answer('plugin:http|fetch_send', () => HEAD)
    .answer('plugin:http|fetch_read_body', () => base64('{"ok":true}'))
    .answer('plugin:http|fetch_cancel', () => null)
    .answer('plugin:http|fetch_cancel_body', () => null);
});
afterEach(uninstallRuntime);

describe('fetch request', () => {
  it.each<[string, RequestInit, number[] | null, [string, string][]]>([
    ['no body', {}, null, []],
    ['bytes', { method: 'PUT', body: new Uint8Array([0, 255]) }, [0, 255], []],
    [
      'text',
      { method: 'POST', body: 'é' },
      [0xc3, 0xa9],
      [['content-type', 'text/plain;charset=UTF-8']],
    ],
    [
      'search parameters',
      { method: 'POST', body: new URLSearchParams({ q: 'a b' }) },
      [...new TextEncoder().encode('q=a+b')],
      [['content-type', 'application/x-www-form-urlencoded;charset=UTF-8']],
    ],
    [
      'JSON with its own type and a bearer',
      {
        method: 'POST',
        body: '{}',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer t' },
      },
      [123, 125],
      [
        ['authorization', 'Bearer t'],
        ['content-type', 'application/json'],
      ],
    ],
  ])('sends %s as the browser would', async (_name, init, data, headers) => {
    await fetch('https://cloud.example.com/api', init);
    const [sentConfig] = callsTo('plugin:http|fetch').map((args) => args.clientConfig);
    expect(sentConfig).toEqual({
      method: init.method ?? 'GET',
      url: 'https://cloud.example.com/api',
      headers: expect.any(Array),
      data,
    });
    // Header names are case-insensitive and their order free.
    const sentHeaders = (sentConfig as { headers: [string, string][] }).headers
      .map(([name, value]) => [name.toLowerCase(), value])
      .sort();
    expect(sentHeaders).toEqual(headers);
  });

  it('passes the client options', async () => {
    await fetch(new URL('https://cloud.example.com/a'), {
      connectTimeout: 500,
      maxRedirections: 0,
    });
    expect(callsTo('plugin:http|fetch')[0]).toMatchObject({
      clientConfig: { connectTimeout: 500, maxRedirections: 0 },
    });
  });
});

describe('fetch response', () => {
  it('is complete: status, headers, final address and body', async () => {
    const response = await fetch('https://cloud.example.com/api');
    expect(response.status).toBe(201);
    expect(response.statusText).toBe('Created');
    expect(response.url).toBe('https://cloud.example.com/final');
    expect(response.headers.get('X-Request')).toBe('é');
    await expect(response.json()).resolves.toEqual({ ok: true });
    expect(callsTo('plugin:http|fetch_send')).toEqual([{ rid: 7 }]);
    expect(callsTo('plugin:http|fetch_read_body')).toEqual([{ rid: 8 }]);
  });

  it.each([204, 304])('has no body for %i, and the native body is released', async (status) => {
    shell.answer('plugin:http|fetch_send', () => ({ ...HEAD, status }));
    const response = await fetch('https://cloud.example.com/api');
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
    expect(callsTo('plugin:http|fetch_read_body')).toEqual([]);
    expect(callsTo('plugin:http|fetch_cancel_body')).toEqual([{ rid: 8 }]);
  });

  it('rejects with the native refusal unchanged', async () => {
    const refusal = 'url not allowed on the configured scope: http://127.0.0.1:9/';
    shell.answer('plugin:http|fetch', () => {
      throw refusal;
    });
    await expect(fetch('http://127.0.0.1:9/')).rejects.toBe(refusal);
  });
});

describe('fetch abort', () => {
  it('never starts with a signal already aborted', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(
      fetch('https://cloud.example.com/api', { signal: controller.signal }),
    ).rejects.toMatchObject({ name: 'AbortError' });
    expect(shell.calls).toEqual([]);
  });

  it('cancels the native request in flight', async () => {
    const controller = new AbortController();
    let fail: (reason: string) => void = () => {};
    shell.answer(
      'plugin:http|fetch_send',
      () => new Promise((_resolve, reject) => (fail = reject)),
    );
    shell.answer('plugin:http|fetch_cancel', () => {
      fail('Request cancelled');
      return null;
    });
    const pending = fetch('https://cloud.example.com/api', { signal: controller.signal });
    await new Promise((resolve) => setTimeout(resolve, 0));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(callsTo('plugin:http|fetch_cancel')).toEqual([{ rid: 7 }]);
  });
});
