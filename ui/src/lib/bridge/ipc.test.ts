import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeRuntime, uninstallRuntime } from './fake-runtime';
import { emit, emitTo, invoke, type InvokeArgs } from './ipc';

let shell: FakeRuntime;

beforeEach(() => {
  shell = new FakeRuntime().install().answer('echo', (call) => call.body);
});
afterEach(uninstallRuntime);

function lastCall() {
  return shell.calls[shell.calls.length - 1];
}

describe('invoke body', () => {
  const buffer = new Uint8Array([1, 2, 3]).buffer;

  it.each<[string, InvokeArgs | undefined, string]>([
    ['no arguments', undefined, '{}'],
    ['a record', { a: 1, s: 'é' }, '{"a":1,"s":"é"}'],
    [
      'nested byte containers',
      {
        bytes: new Uint8Array([1, 255]),
        buffer,
        view: new DataView(buffer, 1, 2),
        floats: new Float32Array([0.5]),
        deep: { list: [new Int16Array([-2])] },
      },
      '{"bytes":[1,255],"buffer":[1,2,3],"view":[2,3],"floats":[0.5],"deep":{"list":[[-2]]}}',
    ],
  ])('sends %s as JSON', async (_name, args, json) => {
    await invoke('echo', args);
    expect(lastCall()).toEqual({ command: 'echo', body: json, contentType: 'application/json' });
  });

  it.each<[string, ArrayBuffer | ArrayBufferView]>([
    ['an ArrayBuffer', buffer],
    ['a Uint8Array', new Uint8Array([9, 8, 7])],
    ['a Float64Array', new Float64Array([1.5])],
    ['a DataView', new DataView(buffer)],
  ])('sends %s as raw bytes', async (_name, args) => {
    await invoke('echo', args);
    expect(lastCall().contentType).toBe('application/octet-stream');
    expect(lastCall().body).toBe(args);
  });
});

describe('invoke outcome', () => {
  it('resolves with the result', async () => {
    shell.answer('sum', () => ({ total: 3 }));
    await expect(invoke('sum', { a: 1, b: 2 })).resolves.toEqual({ total: 3 });
  });

  it.each([
    ['a string', 'disk full'],
    ['a coded error', { code: 'E_LOCK', message: 'projet verrouillé' }],
    ['a kinded error', { kind: 'missingMedia', path: '/tmp/a.mov' }],
  ])('rejects with %s unchanged', async (_name, error) => {
    shell.answer('fail', () => {
      throw error;
    });
    await expect(invoke('fail')).rejects.toBe(error);
  });

  it('rejects without the native shell', async () => {
    uninstallRuntime();
    await expect(invoke('echo')).rejects.toMatch(/echo/);
  });
});

describe('emit', () => {
  beforeEach(() => {
    shell.answer('plugin:event|emit', () => null).answer('plugin:event|emit_to', () => null);
  });

  it('emits to every window', async () => {
    await emit('project:saved', { id: 'p1' });
    expect(lastCall()).toMatchObject({
      command: 'plugin:event|emit',
      body: '{"event":"project:saved","payload":{"id":"p1"}}',
    });
  });

  it('emits to one window', async () => {
    await emitTo('splashscreen', 'ping', 1);
    expect(lastCall()).toMatchObject({
      command: 'plugin:event|emit_to',
      body: '{"target":"splashscreen","event":"ping","payload":1}',
    });
  });
});
