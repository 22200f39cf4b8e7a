import { beforeEach, describe, expect, it } from 'vitest';
import { patchProject, removeProject, sortNewestFirst, upsertProject } from './project-list';
import {
  patchListedProject,
  projectList,
  receiveProjectHandoff,
  removeListedProject,
  renameListedProject,
  upsertListedProject,
} from './project-list.svelte';
import { toHandoffRecord, type ProjectRecord } from './record';
import { testRecord } from './test-records';

function record(id: string, day: number, extra: Partial<ProjectRecord> = {}): ProjectRecord {
  return testRecord(id, new Date(Date.UTC(2024, 0, day)), extra);
}

const ids = (list: ProjectRecord[]) => list.map((entry) => entry.id);

describe('list operations', () => {
  const list = Object.freeze([record('b', 3), record('a', 2), record('c', 1)]);

  it.each<[string, () => ProjectRecord[], string[]]>([
    [
      'sorts newest first',
      () => sortNewestFirst([record('x', 1), record('y', 5), record('z', 3)]),
      ['y', 'z', 'x'],
    ],
    [
      'keeps the order of equal times',
      () => sortNewestFirst([record('x', 2), record('y', 2), record('z', 2)]),
      ['x', 'y', 'z'],
    ],
    [
      'an unreadable date sorts last',
      () => sortNewestFirst([{ ...record('x', 1), lastOpened: new Date('?') }, record('y', 1)]),
      ['y', 'x'],
    ],
    [
      'upsert adds a new record in its place',
      () => upsertProject(list, record('d', 2)),
      ['b', 'd', 'a', 'c'],
    ],
    [
      'upsert adds the newest at the front',
      () => upsertProject(list, record('d', 9)),
      ['d', 'b', 'a', 'c'],
    ],
    [
      'upsert replaces by id and re-sorts',
      () => upsertProject(list, record('c', 8)),
      ['c', 'b', 'a'],
    ],
    ['remove drops the id', () => removeProject(list, 'a'), ['b', 'c']],
    ['remove of an unknown id keeps the list', () => removeProject(list, 'zz'), ['b', 'a', 'c']],
    [
      'patch of the opening time moves it',
      () => patchProject(list, 'c', { lastOpened: new Date(Date.UTC(2024, 1, 1)) }),
      ['c', 'b', 'a'],
    ],
    [
      'patch of an unknown id changes nothing',
      () => patchProject(list, 'zz', { name: 'x' }),
      ['b', 'a', 'c'],
    ],
  ])('%s', (_why, run, expected) => {
    expect(ids(run())).toEqual(expected);
  });

  it('replaces the record whole and never mutates the list or its records', () => {
    const before = structuredClone(list);
    const renamed = patchProject(list, 'a', { name: 'Renommé' });
    expect(renamed.find((entry) => entry.id === 'a')?.name).toBe('Renommé');
    const replaced = upsertProject(list, record('a', 2, { status: 'termine' }));
    expect(replaced.find((entry) => entry.id === 'a')).toMatchObject({
      status: 'termine',
      name: 'a',
    });
    expect(list).toEqual(before);
  });
});

describe('shared project list', () => {
  beforeEach(() => {
    projectList.projects = [];
    projectList.loaded = false;
    projectList.currentUser = null;
  });

  it('fills from the start-up hand-off with dates again', () => {
    const user = { id: 'u1', name: 'Inès', email: 'i@x', image: null };
    const sent = JSON.parse(
      JSON.stringify({
        projects: [record('b', 3), record('a', 2)].map(toHandoffRecord),
        currentUser: user,
      }),
    );
    receiveProjectHandoff(sent);
    expect(projectList.loaded).toBe(true);
    expect(projectList.currentUser).toEqual(user);
    expect(projectList.projects).toEqual([record('b', 3), record('a', 2)]);
    expect(projectList.projects[0].lastOpened).toBeInstanceOf(Date);
  });

  it('applies upsert, rename, patch and removal to the shared state', () => {
    upsertListedProject(record('a', 1));
    upsertListedProject(record('b', 2));
    renameListedProject('a', 'Nouveau nom');
    patchListedProject('b', { status: 'termine' });
    expect(projectList.projects.map(({ id, name, status }) => [id, name, status])).toEqual([
      ['b', 'b', 'termine'],
      ['a', 'Nouveau nom', null],
    ]);
    removeListedProject('b');
    expect(ids(projectList.projects)).toEqual(['a']);
  });
});
