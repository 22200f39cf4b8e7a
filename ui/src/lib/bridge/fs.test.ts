import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeRuntime, uninstallRuntime, type InvokeCall } from './fake-runtime';
import { inBaseDir, readFile, readTextFileLines, stat, writeFile, type BaseDir } from './fs';

let shell: FakeRuntime;

function sent(call: InvokeCall): unknown {
  return JSON.parse(call.body as string);
}

beforeEach(() => {
  shell = new FakeRuntime().install();
});
afterEach(uninstallRuntime);

describe('paths', () => {
  it.each<[BaseDir, string | undefined, string]>([
    ['$APPDATA', 'projects/a.zezera', '$APPDATA/projects/a.zezera'],
    ['$APPCACHE', '/thumbnails', '$APPCACHE/thumbnails'],
    ['$HOME', '', '$HOME'],
    ['$APPCONFIG', undefined, '$APPCONFIG'],
  ])('%s with %s is %s', (base, relative, path) => {
    expect(inBaseDir(base, relative)).toBe(path);
  });
});

describe('bytes', () => {
  it('reads base64 answers as bytes', async () => {
    shell.answer('plugin:fs|read_file', () => 'AAH+/w==');
    expect(await readFile('/a.bin')).toEqual(new Uint8Array([0, 1, 254, 255]));
  });

  it('sends bytes as numbers with the write options', async () => {
    shell.answer('plugin:fs|write_file', () => null);
    await writeFile('$APPDATA/a.bin', new Uint8Array([9, 255]), { append: true });
    await writeFile('$APPDATA/b.bin', new Uint8Array([1]).buffer);
    expect(shell.calls.map(sent)).toEqual([
      { path: '$APPDATA/a.bin', data: [9, 255], append: true },
      { path: '$APPDATA/b.bin', data: [1] },
    ]);
  });
});

describe('stat', () => {
  it('turns milliseconds into dates, keeping a missing birth time', async () => {
    const info = {
      isFile: true,
      isDirectory: false,
      isSymlink: false,
      size: 3,
      mtime: 1_700_000_000_123,
      atime: 1_700_000_001_000,
      birthtime: null,
    };
    shell.answer('plugin:fs|stat', () => info);
    expect(await stat('/a')).toEqual({
      ...info,
      mtime: new Date(1_700_000_000_123),
      atime: new Date(1_700_000_001_000),
      birthtime: null,
    });
    shell.answer('plugin:fs|stat', () => ({ ...info, birthtime: 5 }));
    expect((await stat('/a')).birthtime).toEqual(new Date(5));
  });
});

describe('lines', () => {
  it('yields each line of the reader until its end', async () => {
    const lines = ['un', '', 'trois', null];
    shell
      .answer('plugin:fs|read_text_file_lines', () => 4)
      .answer('plugin:fs|read_text_file_lines_next', () => lines.shift());
    const read: string[] = [];
    for await (const line of readTextFileLines('/a.txt')) read.push(line);
    expect(read).toEqual(['un', '', 'trois']);
    expect(shell.calls.map((call) => [call.command, sent(call)])).toEqual([
      ['plugin:fs|read_text_file_lines', { path: '/a.txt' }],
      ...Array(4).fill(['plugin:fs|read_text_file_lines_next', { rid: 4 }]),
    ]);
  });

  it('closes the reader when the loop stops before the end', async () => {
    shell
      .answer('plugin:fs|read_text_file_lines', () => 7)
      .answer('plugin:fs|read_text_file_lines_next', () => 'ligne')
      .answer('plugin:resources|close', () => null);
    for await (const line of readTextFileLines('/a.txt')) {
      expect(line).toBe('ligne');
      break;
    }
    expect(shell.calls.map((call) => [call.command, sent(call)])).toEqual([
      ['plugin:fs|read_text_file_lines', { path: '/a.txt' }],
      ['plugin:fs|read_text_file_lines_next', { rid: 7 }],
      ['plugin:resources|close', { rid: 7 }],
    ]);
  });
});
