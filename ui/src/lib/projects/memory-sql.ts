import type { QueryResult, SqlRow, SqlValue } from '$lib/bridge/sql';
import type { SqlPort } from './sql-port';

/** The columns of `projects` with their defaults, as the schema creates them. */
const DEFAULTS: SqlRow = {
  app_data_path: null,
  duration: null,
  tracks_count: null,
  video_path: null,
  type: 'br',
  parent_id: null,
  status: null,
  is_cloud: 0,
  owner_id: null,
  cloud_version: null,
  last_synced_at: null,
  sync_role: null,
  mirror_account: null,
  workspace: null,
  member_count: null,
};

type Operand = (values: SqlValue[]) => unknown;

/** `$n`, NULL or a number literal. */
function operand(text: string): Operand {
  const parameter = /^\$(\d+)$/.exec(text.trim());
  if (parameter) return (values) => values[Number(parameter[1]) - 1];
  if (text.trim() === 'NULL') return () => null;
  const literal = Number(text);
  if (Number.isNaN(literal)) throw new Error(`operand not understood: ${text}`);
  return () => literal;
}

function like(pattern: string, text: unknown): boolean {
  const source = pattern.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/%/g, '.*');
  return typeof text === 'string' && new RegExp(`^${source}$`, 'is').test(text);
}

/** A WHERE clause of `col = x`, `col LIKE x` terms joined by one kind of connective. */
function condition(clause: string | undefined): (row: SqlRow, values: SqlValue[]) => boolean {
  if (!clause) return () => true;
  const connective = / OR /.test(clause) ? ' OR ' : ' AND ';
  const terms = clause.split(connective).map((term) => {
    const [, column, op, value] = /^(\w+) (=|LIKE) (.+)$/.exec(term.trim()) ?? [];
    if (!column) throw new Error(`condition not understood: ${term}`);
    const read = operand(value);
    return op === 'LIKE'
      ? (row: SqlRow, values: SqlValue[]) => like(String(read(values)), row[column])
      : (row: SqlRow, values: SqlValue[]) => row[column] === read(values);
  });
  return (row, values) =>
    connective === ' OR '
      ? terms.some((term) => term(row, values))
      : terms.every((term) => term(row, values));
}

/**
 * The `projects` table in memory, for tests: it understands the statement shapes of the projects
 * index (SELECT with WHERE and ORDER BY, INSERT … VALUES, UPDATE … SET … WHERE, DELETE … WHERE)
 * and records every statement it runs.
 */
export class MemoryProjectsTable implements SqlPort {
  rows: SqlRow[] = [];
  readonly statements: [query: string, values: SqlValue[]][] = [];

  insertRow(row: SqlRow): this {
    this.rows.push({ ...DEFAULTS, ...row });
    return this;
  }

  async select(query: string, values: SqlValue[]): Promise<SqlRow[]> {
    this.statements.push([query, values]);
    const parsed = /^SELECT \* FROM projects(?: WHERE (.+?))?(?: ORDER BY (\w+) DESC)?$/.exec(
      query,
    );
    if (!parsed) throw new Error(`statement not understood: ${query}`);
    const [, where, order] = parsed;
    const matches = condition(where);
    const found = this.rows.filter((row) => matches(row, values)).map((row) => ({ ...row }));
    if (order) found.sort((a, b) => String(b[order]).localeCompare(String(a[order])));
    return found;
  }

  async execute(query: string, values: SqlValue[]): Promise<QueryResult> {
    this.statements.push([query, values]);
    const insert = /^INSERT INTO projects \((.+)\) VALUES \((.+)\)$/.exec(query);
    if (insert) return this.insert(insert[1].split(', '), insert[2].split(', '), values);
    const update = /^UPDATE projects SET (.+) WHERE (.+)$/.exec(query);
    if (update) return this.update(update[1], update[2], values);
    const remove = /^DELETE FROM projects WHERE (.+)$/.exec(query);
    if (remove) return this.remove(remove[1], values);
    throw new Error(`statement not understood: ${query}`);
  }

  private insert(columns: string[], operands: string[], values: SqlValue[]): QueryResult {
    const row = Object.fromEntries(
      columns.map((column, at) => [column, operand(operands[at])(values)]),
    );
    if (this.rows.some((existing) => existing.id === row.id)) {
      throw new Error('UNIQUE constraint failed: projects.id');
    }
    this.insertRow(row);
    return { rowsAffected: 1, lastInsertId: this.rows.length };
  }

  private update(assignments: string, where: string, values: SqlValue[]): QueryResult {
    const sets = assignments.split(', ').map((assignment) => {
      const [column, value] = assignment.split(' = ');
      return [column, operand(value)] as const;
    });
    const matches = condition(where);
    const changed = this.rows.filter((row) => matches(row, values));
    for (const row of changed) for (const [column, read] of sets) row[column] = read(values);
    return { rowsAffected: changed.length, lastInsertId: 0 };
  }

  private remove(where: string, values: SqlValue[]): QueryResult {
    const matches = condition(where);
    const before = this.rows.length;
    this.rows = this.rows.filter((row) => !matches(row, values));
    return { rowsAffected: before - this.rows.length, lastInsertId: 0 };
  }
}
