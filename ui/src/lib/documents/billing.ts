/* The "Cachets" section of the project settings: rates and the running totals per role. */
import type { Role, ZezeraProject } from '$lib/document/types';
import { displayOrder, roleStats } from './fees';

export const RATE_CHANGED = 'Tarif projet modifié';

/** The project with its default rate set (null removes it). */
export function withDefaultLineRate(doc: ZezeraProject, rate: number | null): ZezeraProject | null {
  if ((doc.billing?.defaultLineRate ?? null) === rate) return null;
  if (rate === null) {
    const { billing: _removed, ...rest } = doc;
    return rest;
  }
  return { ...doc, billing: { ...doc.billing, defaultLineRate: rate } };
}

/** The role with its own rate set (null: back to the project rate). */
export function withRoleLineRate(
  doc: ZezeraProject,
  id: string,
  rate: number | null,
): ZezeraProject | null {
  const role = doc.roles.find((r) => r.id === id);
  if (!role || (role.lineRate ?? null) === rate) return null;
  const { lineRate: _old, ...rest } = role;
  const next: Role = rate === null ? rest : { ...rest, lineRate: rate };
  return { ...doc, roles: doc.roles.map((r) => (r.id === id ? next : r)) };
}

export interface BillingRow {
  role: Role;
  chars: number;
  lines: number;
  rate: number | null;
  fee: number | null;
}

export interface BillingTable {
  rows: BillingRow[];
  totalLines: number;
  /** Null when no role has a fee. */
  totalFee: number | null;
  /** A role with at least one line has no rate. */
  partial: boolean;
}

/**
 * Every role by sort order (those without phrases at 0), with the rates being typed (`typing`:
 * role id or "project" → rate) already applied.
 */
export function billingTable(
  project: ZezeraProject,
  typing: ReadonlyMap<string, number | null> = new Map(),
): BillingTable {
  const stats = roleStats(project);
  const projectRate = typing.has('project')
    ? typing.get('project')!
    : (project.billing?.defaultLineRate ?? null);
  const rows = displayOrder(project.roles).map((role) => {
    const own = typing.has(role.id) ? typing.get(role.id)! : (role.lineRate ?? null);
    const rate = own ?? projectRate;
    const { chars, lines } = stats.get(role.id) ?? { chars: 0, lines: 0 };
    return {
      role,
      chars,
      lines,
      rate,
      fee: rate === null ? null : Math.round(lines * rate * 100) / 100,
    };
  });
  const fees = rows.filter((r) => r.fee !== null).map((r) => r.fee!);
  return {
    rows,
    totalLines: rows.reduce((n, r) => n + r.lines, 0),
    totalFee: fees.length > 0 ? Math.round(fees.reduce((a, b) => a + b, 0) * 100) / 100 : null,
    partial: rows.some((r) => r.lines > 0 && r.rate === null),
  };
}
