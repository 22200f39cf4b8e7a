import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { nativeFileSystem } from './file-system';

let shell: FakeRuntime;

function sent(): [string, unknown][] {
  return shell.calls.map((call) => [call.command, JSON.parse(call.body as string)]);
}

beforeEach(() => {
  shell = new FakeRuntime()
    .install()
    .answer('plugin:fs|write_text_file', () => null)
    .answer('plugin:fs|write_file', () => null)
    .answer('plugin:fs|read_file', () => 'e30=')
    .answer('plugin:fs|mkdir', () => null)
    .answer('plugin:fs|read_dir', () => [
      { name: 'a.zezera', isFile: true, isDirectory: false, isSymlink: false },
    ])
    .answer('plugin:fs|stat', () => ({
      isFile: true,
      isDirectory: false,
      isSymlink: false,
      size: 12,
      mtime: 1_700_000_000_123,
      atime: 0,
      birthtime: null,
    }));
});
afterEach(uninstallRuntime);

describe('native file system', () => {
  it('writes a document with one whole-file write to its destination, never appending', async () => {
    await nativeFileSystem.writeText('$APPDATA/projects/a.zezera', '{}');
    // The native write goes through a temporary file beside the destination, then renames it.
    expect(sent()).toEqual([
      ['plugin:fs|write_text_file', { path: '$APPDATA/projects/a.zezera', contents: '{}' }],
    ]);
  });

  it('copies the bytes with the same whole-file write', async () => {
    await nativeFileSystem.copy('/films/a.zezera', '/films/b.zezera');
    expect(sent()).toEqual([
      ['plugin:fs|read_file', { path: '/films/a.zezera' }],
      ['plugin:fs|write_file', { path: '/films/b.zezera', data: [123, 125] }],
    ]);
  });

  it('makes folders with their parents', async () => {
    await nativeFileSystem.mkdir('$APPDATA/backups/p1');
    expect(sent()).toEqual([['plugin:fs|mkdir', { path: '$APPDATA/backups/p1', recursive: true }]]);
  });

  it('gives sizes, times in milliseconds and entries', async () => {
    expect(await nativeFileSystem.stat('/a')).toEqual({
      isFile: true,
      isDirectory: false,
      size: 12,
      mtimeMs: 1_700_000_000_123,
    });
    expect(await nativeFileSystem.readDir('/d')).toEqual([
      { name: 'a.zezera', isFile: true, isDirectory: false },
    ]);
  });

  it('lets native failures through', async () => {
    shell.answer('plugin:fs|write_text_file', () => {
      throw 'forbidden path: /etc/a.zezera';
    });
    await expect(nativeFileSystem.writeText('/etc/a.zezera', '{}')).rejects.toBe(
      'forbidden path: /etc/a.zezera',
    );
  });
});
