import { Database, type QueryResult, type SqlRow, type SqlValue } from '$lib/bridge/sql';

/** What the projects index needs of a database: statements with positional values ($1, $2, …). */
export interface SqlPort {
  select(query: string, values: SqlValue[]): Promise<SqlRow[]>;
  execute(query: string, values: SqlValue[]): Promise<QueryResult>;
}

export const PROJECTS_DB = 'sqlite:projects.db';

/**
 * The native "sqlite:projects.db", taken on first use and never closed. A failed first take is
 * forgotten so that the next statement tries again instead of failing for the page's life.
 */
export function nativeProjectsDb(address = PROJECTS_DB): SqlPort {
  let connection: Promise<Database> | null = null;
  const take = (): Promise<Database> => {
    connection ??= Database.load(address).catch((err: unknown) => {
      connection = null;
      throw err;
    });
    return connection;
  };
  return {
    select: async (query, values) => (await take()).select(query, values),
    execute: async (query, values) => (await take()).execute(query, values),
  };
}
