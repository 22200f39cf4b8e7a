import { invoke } from './ipc';

/**
 * A value bound to a parameter of the query ($1, $2, … or ?). Booleans are stored as 1 and 0,
 * arrays and objects (byte arrays included) as their JSON text.
 */
export type SqlValue = string | number | boolean | null | unknown[] | { [key: string]: unknown };

/** A row as the native side gives it: INTEGER and REAL as numbers, TEXT as strings,
 *  BLOB as arrays of bytes, NULL as null, keyed by column name. */
export type SqlRow = Record<string, unknown>;

export interface QueryResult {
  /** Rows the statement inserted, updated or deleted (0 for any other statement). */
  rowsAffected: number;
  /** Row id of the last row this connection inserted. */
  lastInsertId: number;
}

/**
 * A database of the native SQL service, by its address ("sqlite:projects.db", a file of the
 * app configuration folder). The native side runs the statements one by one, in the order sent;
 * a failed statement rejects with SQLite's message.
 */
export class Database {
  private constructor(readonly address: string) {}

  /** Takes the open database, or opens it (and brings its schema up to date). */
  static async load(address: string): Promise<Database> {
    return new Database(await invoke<string>('plugin:sql|load', { db: address }));
  }

  /** Runs one statement and resolves with its rows. */
  select<Row = SqlRow>(query: string, values: SqlValue[] = []): Promise<Row[]> {
    return invoke<Row[]>('plugin:sql|select', { db: this.address, query, values });
  }

  /** Runs one statement for its effect. */
  async execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number]>('plugin:sql|execute', {
      db: this.address,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  /** Closes the connection; resolves false when it was not open. */
  close(): Promise<boolean> {
    return invoke<boolean>('plugin:sql|close', { db: this.address });
  }
}
