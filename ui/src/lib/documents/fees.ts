/*
 * Fees of the cast: billable characters and dubbing lines per role, the rate that applies, fees
 * grouped by performer, and the timecode sheet of each role.
 */
import { formatProjectTimecode, projectFps, projectTimecodeOffset } from '$lib/document';
import type { Role, ZezeraProject } from '$lib/document/types';
import { plural } from '$lib/dialogue-sheet/sheet-review';

export const CHARS_PER_LINE = 50;

/** Letters and digits: spaces and punctuation are not billed. */
export function billableChars(text: string): number {
  return text.match(/[\p{L}\p{N}]/gu)?.length ?? 0;
}

export interface RoleStats {
  chars: number;
  lines: number;
}

/** Per role with at least one phrase (every track, visible or not): characters and lines. */
export function roleStats(project: ZezeraProject): Map<string, RoleStats> {
  const chars = new Map<string, number>();
  for (const phrase of project.phrases) {
    chars.set(phrase.roleId, (chars.get(phrase.roleId) ?? 0) + billableChars(phrase.text));
  }
  return new Map(
    [...chars].map(([id, n]) => [id, { chars: n, lines: Math.ceil(n / CHARS_PER_LINE) }]),
  );
}

export function applicableRate(role: Role, project: ZezeraProject): number | null {
  return role.lineRate ?? project.billing?.defaultLineRate ?? null;
}

export const cents = (value: number) => Math.round(value * 100) / 100;

export interface FeeLine {
  roleId: string;
  roleName: string;
  color: string;
  chars: number;
  lines: number;
  rate: number | null;
  fee: number | null;
}

export interface FeeGroup {
  performer: string | null;
  roles: FeeLine[];
  subtotal: number;
  hasMissingRate: boolean;
}

export interface FeeSummary {
  groups: FeeGroup[];
  total: number;
  hasMissingRate: boolean;
  roleCount: number;
}

const french = new Intl.Collator('fr');
const frenchLoose = new Intl.Collator('fr', { sensitivity: 'base' });

/** Roles by sort order, then name in French order. */
export function displayOrder(roles: readonly Role[]): Role[] {
  return [...roles].sort((a, b) => a.sortOrder - b.sortOrder || french.compare(a.name, b.name));
}

const performerOf = (role: Role) => role.performer?.trim() || null;

export function feeLine(role: Role, project: ZezeraProject, stats: RoleStats): FeeLine {
  const rate = applicableRate(role, project);
  return {
    roleId: role.id,
    roleName: role.name,
    color: role.color,
    chars: stats.chars,
    lines: stats.lines,
    rate,
    fee: rate === null ? null : Math.round(stats.lines * rate * 100) / 100,
  };
}

/** Groups of performers (those without one last), sorted ignoring case and accents. */
function groupsOf<T>(roles: readonly Role[], item: (role: Role) => T | null) {
  const groups = new Map<string | null, T[]>();
  for (const role of roles) {
    const value = item(role);
    if (value === null) continue;
    const key = performerOf(role);
    groups.set(key, [...(groups.get(key) ?? []), value]);
  }
  return [...groups].sort(([a], [b]) =>
    a === null ? 1 : b === null ? -1 : frenchLoose.compare(a, b) || french.compare(a, b),
  );
}

export function feeSummary(project: ZezeraProject): FeeSummary {
  const stats = roleStats(project);
  const groups = groupsOf(displayOrder(project.roles), (role) => {
    const s = stats.get(role.id);
    return s ? feeLine(role, project, s) : null;
  }).map(([performer, roles]) => ({
    performer,
    roles,
    subtotal: cents(roles.reduce((sum, line) => sum + (line.fee ?? 0), 0)),
    hasMissingRate: roles.some((line) => line.fee === null),
  }));
  return {
    groups,
    total: cents(groups.reduce((sum, g) => sum + g.subtotal, 0)),
    hasMissingRate: groups.some((g) => g.hasMissingRate),
    roleCount: groups.reduce((n, g) => n + g.roles.length, 0),
  };
}

export interface Cue {
  tcStart: string;
  tcEnd: string;
  text: string;
}

export interface TimecodeSheet {
  roleId: string;
  roleName: string;
  color: string;
  performer: string | null;
  lines: number;
  cueCount: number;
  cues: Cue[];
}

function sheetOf(
  role: Role,
  project: ZezeraProject,
  stats: Map<string, RoleStats>,
): TimecodeSheet | null {
  const fps = projectFps(project);
  const offset = projectTimecodeOffset(project);
  const cues = project.phrases
    .filter((p) => p.roleId === role.id && p.text.trim() !== '')
    .sort((a, b) => a.startTime - b.startTime)
    .map((p) => ({
      tcStart: formatProjectTimecode(p.startTime, offset, fps),
      tcEnd: formatProjectTimecode(p.endTime, offset, fps),
      text: p.text,
    }));
  if (cues.length === 0) return null;
  return {
    roleId: role.id,
    roleName: role.name,
    color: role.color,
    performer: performerOf(role),
    lines: stats.get(role.id)?.lines ?? 0,
    cueCount: cues.length,
    cues,
  };
}

/** The sheets of the roles with cues, in display order. */
export function timecodeSheets(project: ZezeraProject): TimecodeSheet[] {
  const stats = roleStats(project);
  return displayOrder(project.roles)
    .map((role) => sheetOf(role, project, stats))
    .filter((sheet): sheet is TimecodeSheet => sheet !== null);
}

/** "{n} rôles · {m} comédiens" over the roles with lines, or "Aucun rôle avec des répliques". */
export function castCountText(project: ZezeraProject): string {
  const sheets = timecodeSheets(project);
  if (sheets.length === 0) return 'Aucun rôle avec des répliques';
  const n = sheets.length;
  const m = new Set(sheets.map((s) => s.performer).filter((p) => p !== null)).size;
  return `${n} ${plural(n, 'rôle', 'rôles')} · ${m} ${plural(m, 'comédien', 'comédiens')}`;
}

/** The sheets grouped by performer, as the fee groups are. */
export function sheetsByPerformer(project: ZezeraProject): [string | null, TimecodeSheet[]][] {
  const stats = roleStats(project);
  return groupsOf(displayOrder(project.roles), (role) => sheetOf(role, project, stats));
}

/**
 * A typed rate: trimmed, first comma as a point; "" → none; not a finite number or negative →
 * rejected (undefined); otherwise rounded to cents.
 */
export function parseRate(text: string): number | null | undefined {
  const trimmed = text.trim().replace(',', '.');
  if (trimmed === '') return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value) || value < 0) return undefined;
  return cents(value);
}

/** A rate as typed in the fields: decimal comma. */
export const rateText = (rate: number | null | undefined) =>
  rate === null || rate === undefined ? '' : String(rate).replace('.', ',');

/** "2,50 €" without grouping (documents). */
export function euros(value: number): string {
  return `${value.toFixed(2).replace('.', ',')}\u00a0€`;
}

/** "1 234,50 €" with grouped thousands (the settings table). */
export function groupedEuros(value: number): string {
  const [whole, decimals] = value.toFixed(2).split('.');
  return `${whole.replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0')},${decimals}\u00a0€`;
}
