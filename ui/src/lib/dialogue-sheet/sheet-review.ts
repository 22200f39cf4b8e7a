/* The review of a sheet draft: edits, filters, pages and the summary lines. */
import { rowWarnings, type DraftRole, type DraftRow, type SheetDraft } from './sheet-table';
import { selectedRows } from './sheet-import';

export const ROWS_PER_PAGE = 20;
export const ALL_ROLES = '';

export interface RowFilter {
  roleId: string;
  onlyToCheck: boolean;
}

const toCheck = (row: DraftRow) => row.warnings.length > 0;

/** Rows shown under the filter. */
export function filteredRows(draft: SheetDraft, filter: RowFilter): DraftRow[] {
  return draft.rows.filter(
    (row) =>
      (filter.roleId === ALL_ROLES || row.roleId === filter.roleId) &&
      (!filter.onlyToCheck || toCheck(row)),
  );
}

export function toCheckCount(draft: SheetDraft): number {
  return draft.rows.filter(toCheck).length;
}

export function pageCount(rows: readonly unknown[]): number {
  return Math.max(1, Math.ceil(rows.length / ROWS_PER_PAGE));
}

export function pageOf<T>(rows: readonly T[], page: number): T[] {
  return rows.slice(page * ROWS_PER_PAGE, (page + 1) * ROWS_PER_PAGE);
}

/** The draft with one row changed; its warnings are checked again. */
export function withRow(draft: SheetDraft, id: string, change: Partial<DraftRow>): SheetDraft {
  const rows = draft.rows.map((row) => {
    if (row.id !== id) return row;
    const next = { ...row, ...change };
    return { ...next, warnings: rowWarnings(next, draft.roles) };
  });
  return { ...draft, rows };
}

/** The draft with one role changed; the rows' warnings follow (a role may become named). */
export function withRole(draft: SheetDraft, id: string, change: Partial<DraftRole>): SheetDraft {
  const roles = draft.roles.map((role) => (role.id === id ? { ...role, ...change } : role));
  return {
    ...draft,
    roles,
    rows: draft.rows.map((row) => ({ ...row, warnings: rowWarnings(row, roles) })),
  };
}

/** A new role to name, "#A78BFA", to be created. */
export function withNewRole(draft: SheetDraft): SheetDraft {
  const n =
    draft.roles.reduce((max, r) => Math.max(max, Number(r.id.split('-').pop()) || 0), 0) + 1;
  const role: DraftRole = {
    id: `pdf-role-${n}`,
    name: '',
    color: '#A78BFA',
    warnings: [],
    enabled: true,
    target: { kind: 'create' },
  };
  return { ...draft, roles: [...draft.roles, role] };
}

export function rowCountOf(draft: SheetDraft, roleId: string): number {
  return draft.rows.filter((row) => row.roleId === roleId).length;
}

export const plural = (n: number, one: string, many: string) => (n > 1 ? many : one);

/** "{n} répliques sélectionnées sur {m}", "{r} rôles", "{p} page(s) PDF". */
export function summaryLines(draft: SheetDraft): string[] {
  const selected = selectedRows(draft).length;
  const roles = draft.roles.filter((r) => r.enabled !== false).length;
  return [
    `${selected} répliques sélectionnées sur ${draft.rows.length}`,
    `${roles} rôles`,
    `${draft.pageCount} page(s) PDF`,
  ];
}

export const importLabel = (draft: SheetDraft) =>
  `Importer ${selectedRows(draft).length} réplique(s)`;
