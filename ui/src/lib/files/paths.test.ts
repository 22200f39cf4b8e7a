import { describe, expect, it } from 'vitest';
import {
  backupFileName,
  backupTimeOf,
  checkProjectId,
  duplicateCandidates,
  ensureZezeraExtension,
  fileNameOf,
  folderOf,
  isProjectFileName,
  sanitizeProjectFileName,
  workingCopyFileName,
} from './paths';

const ID = '3f2b8c1d-aaaa-4bbb-8ccc-123456789abc';

describe('file names of projects', () => {
  it.each([
    ['Épisode 12 – VF', 'pisode_12_VF'],
    ['  Mon   film\tVF  ', 'Mon_film_VF'],
    ['a/b\\c:d*?"<>|', 'abcd'],
    ['nom-avec_tirets', 'nom-avec_tirets'],
    ['   ', 'Nouveau_projet'],
    ['ééé', 'Nouveau_projet'],
    // Trimmed before the characters go: the blank before "é" stays.
    ['Film é', 'Film_'],
    ['../../etc', 'etc'],
  ])('%j sanitises to %j', (name, expected) => {
    expect(sanitizeProjectFileName(name)).toBe(expected);
  });

  it.each([
    ['Mon film.ZEZERA', 'Mon film.ZEZERA'],
    ['Mon film', 'Mon film.zezera'],
    ['/a/b.zezera', '/a/b.zezera'],
    ['/a/b.json', '/a/b.json.zezera'],
    ['/a/b.zezera.bak', '/a/b.zezera.bak.zezera'],
  ])('%j with its extension is %j', (path, expected) => {
    expect(ensureZezeraExtension(path)).toBe(expected);
  });

  it.each([
    ['film.zezera', true],
    ['film.ZEZERA', true],
    ['ancien.json', true],
    ['film.zezerapkg', false],
    ['film.txt', false],
  ])('%j is a project file: %s', (name, expected) => {
    expect(isProjectFileName(name)).toBe(expected);
  });

  it.each([
    ['Film', ID, 'Film_3f2b8c1d.zezera'],
    ['   ', ID, 'Nouveau_projet_3f2b8c1d.zezera'],
    ['Épisode 12 – VF', 'abc', 'pisode_12_VF_abc.zezera'],
  ])('working copy of %j and %s is %j', (name, id, expected) => {
    expect(workingCopyFileName(name, id)).toBe(expected);
  });

  it.each(['', '..', 'a/b', 'a\\b', 'c:x', '../../..', 'x..y'])(
    'refuses the id %j, which would leave its folder',
    (id) => {
      expect(() => checkProjectId(id)).toThrow(`Identifiant de projet invalide : ${id}`);
      expect(() => workingCopyFileName('Film', id)).toThrow('Identifiant de projet invalide');
    },
  );

  it.each([
    ['/home/ines/Film.zezera', '/home/ines', 'Film.zezera'],
    ['C:\\Films\\Film.zezera', 'C:\\Films', 'Film.zezera'],
    ['/Film.zezera', '/', 'Film.zezera'],
    ['Film.zezera', '', 'Film.zezera'],
  ])('%j is in %j, named %j', (path, folder, name) => {
    expect([folderOf(path), fileNameOf(path)]).toEqual([folder, name]);
  });
});

describe('backup names', () => {
  it.each<[Date, number, string]>([
    [new Date(Date.UTC(2024, 4, 1, 12, 34, 56, 789)), 1, '2024-05-01T12-34-56-789Z-1.zezera'],
    [new Date(Date.UTC(1999, 11, 31, 23, 59, 59, 5)), 42, '1999-12-31T23-59-59-005Z-42.zezera'],
  ])('%s with counter %i is %s', (time, counter, name) => {
    expect(backupFileName(time, counter)).toBe(name);
    expect(backupTimeOf(name)).toEqual(time);
  });

  it.each<[string, number | null]>([
    ['2024-05-01T12-34-56-789Z.zezera', Date.UTC(2024, 4, 1, 12, 34, 56, 789)],
    ['2024-05-01T12-34-56-7Z-3.zezera', Date.UTC(2024, 4, 1, 12, 34, 56, 700)],
    ['2024-05-01T12-34-56-789Z-3.json', null],
    ['2024-05-01T12:34:56.789Z-3.zezera', null],
    ['2024-05-01T12-34-56Z-3.zezera', null],
    ['notes.zezera', null],
    ['x2024-05-01T12-34-56-789Z-1.zezera', null],
  ])('%s reads back as %s', (name, time) => {
    expect(backupTimeOf(name)?.getTime() ?? null).toBe(time);
  });
});

describe('names of copies', () => {
  it('tries "(copie)", then "(copie 2)" to "(copie 9999)" beside the source', () => {
    const names = duplicateCandidates('/films/Film.ZEZERA');
    expect(names).toHaveLength(9999);
    expect(names.slice(0, 3)).toEqual([
      '/films/Film (copie).zezera',
      '/films/Film (copie 2).zezera',
      '/films/Film (copie 3).zezera',
    ]);
    expect(names.at(-1)).toBe('/films/Film (copie 9999).zezera');
  });

  it('joins with a backslash when the folder holds one', () => {
    expect(duplicateCandidates('D:\\Doublage\\Film.zezera')[0]).toBe(
      'D:\\Doublage\\Film (copie).zezera',
    );
  });
});
