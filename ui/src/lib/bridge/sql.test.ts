import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeRuntime, uninstallRuntime, type InvokeCall } from './fake-runtime';
import { Database } from './sql';

let shell: FakeRuntime;

function sent(call: InvokeCall): unknown {
  return JSON.parse(call.body as string);
}

beforeEach(() => {
  shell = new FakeRuntime()
    .install()
    .answer('plugin:sql|load', (call) => (sent(call) as { db: string }).db)
    .answer('plugin:sql|select', () => [{ id: 'p1', tracks_count: 4, data: [0, 255], gone: null }])
    .answer('plugin:sql|execute', () => [2, 17])
    .answer('plugin:sql|close', () => true);
});
afterEach(uninstallRuntime);

describe('Database', () => {
  it('loads by address and sends every statement to that database', async () => {
    const db = await Database.load('sqlite:projects.db');
    await db.select('SELECT * FROM projects WHERE path = $1 OR app_data_path = $1', ['/a']);
    await db.execute('UPDATE projects SET name = $1, is_cloud = $2, tags = $3 WHERE id = $4', [
      "x'); DROP TABLE projects; --",
      true,
      ['a'],
      'p1',
    ]);
    await db.close();

    expect(shell.calls.map((call) => [call.command, call.contentType, sent(call)])).toEqual([
      ['plugin:sql|load', 'application/json', { db: 'sqlite:projects.db' }],
      [
        'plugin:sql|select',
        'application/json',
        {
          db: 'sqlite:projects.db',
          query: 'SELECT * FROM projects WHERE path = $1 OR app_data_path = $1',
          values: ['/a'],
        },
      ],
      [
        'plugin:sql|execute',
        'application/json',
        {
          db: 'sqlite:projects.db',
          query: 'UPDATE projects SET name = $1, is_cloud = $2, tags = $3 WHERE id = $4',
          values: ["x'); DROP TABLE projects; --", true, ['a'], 'p1'],
        },
      ],
      ['plugin:sql|close', 'application/json', { db: 'sqlite:projects.db' }],
    ]);
  });

  it('sends an empty list when a statement has no values', async () => {
    const db = await Database.load('sqlite:projects.db');
    await db.select('SELECT * FROM projects');
    await db.execute('DELETE FROM projects');
    expect(shell.calls.slice(1).map((call) => (sent(call) as { values: unknown }).values)).toEqual([
      [],
      [],
    ]);
  });

  it('gives rows as they come and names the two counts of execute', async () => {
    const db = await Database.load('sqlite:projects.db');
    await expect(db.select('SELECT 1')).resolves.toEqual([
      { id: 'p1', tracks_count: 4, data: [0, 255], gone: null },
    ]);
    await expect(db.execute('DELETE FROM projects')).resolves.toEqual({
      rowsAffected: 2,
      lastInsertId: 17,
    });
    await expect(db.close()).resolves.toBe(true);
  });

  it.each(['load', 'select', 'execute', 'close'])(
    '%s rejects with the native error',
    async (name) => {
      const db = await Database.load('sqlite:projects.db');
      shell.answer(`plugin:sql|${name}`, () => {
        throw 'no such table: projects';
      });
      const calls = {
        load: () => Database.load('sqlite:projects.db'),
        select: () => db.select('SELECT * FROM projects'),
        execute: () => db.execute('DELETE FROM projects'),
        close: () => db.close(),
      } as Record<string, () => Promise<unknown>>;
      await expect(calls[name]()).rejects.toBe('no such table: projects');
    },
  );
});
