import { describe, expect, test } from 'vitest';
import { folderOf, ownsTakeFile, trashFate, trashPathOf } from './take-files';

describe('take files', () => {
  test('a project owns only the files of its own recordings folder', () => {
    const dir = '/data/recordings/p1';
    expect(ownsTakeFile(dir, { filePath: '/data/recordings/p1/t.wav' })).toBe(true);
    expect(ownsTakeFile(`${dir}/`, { filePath: '/data/recordings/p1/t.wav' })).toBe(true);
    // A copy made without its media points at the original's takes.
    expect(ownsTakeFile(dir, { filePath: '/data/recordings/p0/t.wav' })).toBe(false);
    expect(ownsTakeFile(dir, { filePath: '/data/recordings/p1/sub/t.wav' })).toBe(false);
    expect(ownsTakeFile(dir, { filePath: '' })).toBe(false);
  });

  test('the trash lies beside the file', () => {
    expect(trashPathOf('/data/recordings/p1/t.wav')).toBe('/data/recordings/p1/.trash/t.wav');
    expect(folderOf('/a/b/c.wav')).toBe('/a/b');
  });

  test.each([
    ['a.wav', 'keep'],
    ['b.wav', 'restore'],
    ['c.wav', 'delete'],
  ] as const)('the clean-up of %s: %s', (name, fate) =>
    expect(trashFate(name, new Set(['a.wav']), new Set(['b.wav', 'a.wav']))).toBe(fate),
  );
});
