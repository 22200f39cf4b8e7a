import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import { bridgeFileSystem, parentFolder, settingsPath } from './file-system';
import { MemoryFileSystem } from './memory-file-system';

let shell: FakeRuntime;

beforeEach(() => {
  shell = new FakeRuntime().install();
});
afterEach(uninstallRuntime);

describe('bridge file system', () => {
  it('calls the fs plug-in, writing through its atomic text write', async () => {
    shell
      .answer('plugin:fs|exists', () => true)
      .answer('plugin:fs|read_text_file', () => '{}')
      .answer('plugin:fs|mkdir', () => null)
      .answer('plugin:fs|write_text_file', () => null);
    const path = settingsPath('preferences.json');
    expect(await bridgeFileSystem.exists(path)).toBe(true);
    expect(await bridgeFileSystem.readText(path)).toBe('{}');
    await bridgeFileSystem.mkdir(parentFolder(path));
    await bridgeFileSystem.writeText(path, '{\n  "a": 1\n}');
    expect(shell.calls.map((call) => [call.command, JSON.parse(call.body as string)])).toEqual([
      ['plugin:fs|exists', { path: '$APPDATA/settings/preferences.json' }],
      ['plugin:fs|read_text_file', { path: '$APPDATA/settings/preferences.json' }],
      ['plugin:fs|mkdir', { path: '$APPDATA/settings', recursive: true }],
      [
        'plugin:fs|write_text_file',
        { path: '$APPDATA/settings/preferences.json', contents: '{\n  "a": 1\n}' },
      ],
    ]);
  });

  it('rejects with the native error', async () => {
    shell.answer('plugin:fs|read_text_file', () => {
      throw 'cannot read $APPDATA/settings/x.json: Permission denied';
    });
    await expect(bridgeFileSystem.readText('$APPDATA/settings/x.json')).rejects.toBe(
      'cannot read $APPDATA/settings/x.json: Permission denied',
    );
  });
});

describe('memory file system', () => {
  it('refuses a write into a missing folder, as the native one does', async () => {
    const fs = new MemoryFileSystem();
    await expect(fs.writeText('$APPDATA/settings/a.json', '1')).rejects.toMatch(/cannot write/);
    await fs.mkdir('$APPDATA/settings');
    await fs.writeText('$APPDATA/settings/a.json', '1');
    expect(await fs.exists('$APPDATA')).toBe(true);
    expect(await fs.readText('$APPDATA/settings/a.json')).toBe('1');
  });
});
