import { DEFAULT_ROLE_FONT, type Role, type RoleCategory } from '$lib/document';
import { ROLE_PALETTE } from './colours.svelte';
import { correctedColour, readsBadly } from './contrast';
import { sortedRoles, type Doc } from './phrases';
import { followRole, unbindRole, withTracks } from './tracks';

/* Pure operations on roles and role categories, and the values derived from them. */

/** Band background when the project names none ("Ardoise"). */
export const DEFAULT_BAND_BACKGROUND = '#0d0e14';

export const ROLE_FONTS: readonly { label: string; value: string; group: string }[] = [
  { label: 'Arial', value: 'Arial, Helvetica, sans-serif', group: 'Sans-serif' },
  { label: 'Helvetica', value: 'Helvetica Neue, Helvetica, sans-serif', group: 'Sans-serif' },
  { label: 'Verdana', value: 'Verdana, Geneva, sans-serif', group: 'Sans-serif' },
  { label: 'Tahoma', value: 'Tahoma, Geneva, sans-serif', group: 'Sans-serif' },
  { label: 'Trebuchet MS', value: "'Trebuchet MS', Helvetica, sans-serif", group: 'Sans-serif' },
  { label: 'Futura', value: "Futura, 'Century Gothic', sans-serif", group: 'Sans-serif' },
  { label: 'Georgia', value: "Georgia, 'Times New Roman', serif", group: 'Serif' },
  { label: 'Times New Roman', value: "'Times New Roman', Times, serif", group: 'Serif' },
  { label: 'Palatino', value: "Palatino, 'Palatino Linotype', serif", group: 'Serif' },
  { label: 'Garamond', value: "Garamond, 'EB Garamond', serif", group: 'Serif' },
  { label: 'Courier New', value: "'Courier New', Courier, monospace", group: 'Monospace' },
  { label: 'Menlo', value: "Menlo, Monaco, 'Courier New', monospace", group: 'Monospace' },
  { label: 'Consolas', value: "Consolas, 'Courier New', monospace", group: 'Monospace' },
  { label: 'Arial Narrow', value: "'Arial Narrow', Arial, sans-serif", group: 'Condensed' },
  { label: 'Impact', value: 'Impact, Haettenschweiler, sans-serif', group: 'Condensed' },
  { label: 'Franklin Gothic', value: "'Franklin Gothic Medium', sans-serif", group: 'Condensed' },
];

/** Font group names of older documents and imports, and the font each stands for. */
const LEGACY_FONT_GROUPS: Record<string, string> = {
  'Sans-serif': 'Arial, Helvetica, sans-serif',
  Serif: "Georgia, 'Times New Roman', serif",
  Monospace: "'Courier New', Courier, monospace",
  Condensed: "'Arial Narrow', Arial, sans-serif",
  Rounded: 'Verdana, Geneva, sans-serif',
};

/** The CSS font a role is drawn in; a document without one gets the default font. */
export function roleFontValue(font: string | undefined): string {
  if (typeof font !== 'string' || !font.trim()) return DEFAULT_ROLE_FONT;
  return LEGACY_FONT_GROUPS[font] ?? font;
}

/** A font's name for display: its offered label, else its first family without quotes. */
export function fontLabel(font: string | undefined): string {
  const value = roleFontValue(font);
  const offered = ROLE_FONTS.find((f) => f.value === value);
  return (
    offered?.label ??
    value
      .split(',')[0]
      .trim()
      .replace(/^['"]|['"]$/g, '')
  );
}

/** A system family as a font value: single-quoted (quotes escaped), then ", sans-serif". */
export function systemFontValue(family: string): string {
  return `'${family.replace(/'/g, "\\'")}', sans-serif`;
}

/** The role the panel's add action creates: "NOUVEAU", the next palette colour, last. */
export function newRoleFields(doc: Doc): Omit<Role, 'id'> {
  const count = doc.roles.length;
  return {
    name: 'NOUVEAU',
    color: ROLE_PALETTE[count % ROLE_PALETTE.length].toLowerCase(),
    font: DEFAULT_ROLE_FONT,
    isVisible: true,
    sortOrder: count,
  };
}

export function bandBackground(doc: Doc): string {
  return doc.export.previewTimelineBgColor ?? DEFAULT_BAND_BACKGROUND;
}

function withRoles(doc: Doc, roles: Role[]): Doc {
  return { ...doc, roles };
}

export function updateRole(doc: Doc, id: string, patch: Partial<Omit<Role, 'id'>>): Doc | null {
  const role = doc.roles.find((r) => r.id === id);
  if (!role) return null;
  const keys = Object.keys(patch) as (keyof typeof patch)[];
  if (keys.every((key) => patch[key] === role[key])) return null;
  const next = { ...role, ...patch };
  const changed = withRoles(
    doc,
    doc.roles.map((r) => (r.id === id ? next : r)),
  );
  return withTracks(changed, followRole(doc.timeline.tracks, next));
}

/** Removes the role with its phrases, from loops and the adaptation; its tracks are unbound. */
export function deleteRole(doc: Doc, id: string): Doc | null {
  if (!doc.roles.some((r) => r.id === id)) return null;
  const loops = doc.loops.map((loop) =>
    loop.roleIds.includes(id) ? { ...loop, roleIds: loop.roleIds.filter((r) => r !== id) } : loop,
  );
  const adaptation = doc.adaptation && {
    ...doc.adaptation,
    versions: doc.adaptation.versions.map((version) => {
      const gone = new Set(version.phrases.filter((p) => p.roleId === id).map((p) => p.id));
      return {
        ...version,
        phrases: version.phrases.filter((p) => !gone.has(p.id)),
        tracks: unbindRole(version.tracks, id),
        cues: Object.fromEntries(Object.entries(version.cues).filter(([cue]) => !gone.has(cue))),
      };
    }),
  };
  return {
    ...withTracks(doc, unbindRole(doc.timeline.tracks, id)),
    roles: doc.roles.filter((r) => r.id !== id),
    phrases: doc.phrases.filter((p) => p.roleId !== id),
    loops,
    ...(adaptation ? { adaptation } : {}),
  };
}

/** `sortOrder` = position in `ids`; roles not listed keep theirs. */
export function reorderRoles(doc: Doc, ids: readonly string[]): Doc | null {
  const position = new Map(ids.map((id, i) => [id, i]));
  let changed = false;
  const roles = doc.roles.map((role) => {
    const order = position.get(role.id);
    if (order === undefined || order === role.sortOrder) return role;
    changed = true;
    return { ...role, sortOrder: order };
  });
  return changed ? withRoles(doc, roles) : null;
}

export function setFontForAllRoles(doc: Doc, font: string): Doc | null {
  if (doc.roles.every((role) => role.font === font)) return null;
  return withRoles(
    doc,
    doc.roles.map((role) => (role.font === font ? role : { ...role, font })),
  );
}

/** Roles (all, or those listed) whose colour reads badly on the band background. */
export function badlyReadRoles(doc: Doc, ids?: readonly string[]): Role[] {
  const background = bandBackground(doc);
  return doc.roles.filter(
    (role) => (!ids || ids.includes(role.id)) && readsBadly(role.color, background),
  );
}

/** Every badly read role recoloured (and its bound tracks); the count changed. */
export function fixRoleColorsContrast(doc: Doc, ids?: readonly string[]) {
  const background = bandBackground(doc);
  let next = doc;
  let count = 0;
  for (const role of badlyReadRoles(doc, ids)) {
    const color = correctedColour(role.color, background);
    if (color === role.color) continue;
    next = updateRole(next, role.id, { color }) ?? next;
    count++;
  }
  return count > 0 ? { doc: next, count } : null;
}

/** Trimmed; an empty name removes the field. */
export function setRolePerformer(doc: Doc, id: string, name: string): Doc | null {
  const role = doc.roles.find((r) => r.id === id);
  const performer = name.trim();
  if (!role || (role.performer ?? '') === performer) return null;
  const { performer: _old, ...rest } = role;
  const next = performer ? { ...rest, performer } : rest;
  return withRoles(
    doc,
    doc.roles.map((r) => (r.id === id ? next : r)),
  );
}

export function setRoleCategory(doc: Doc, id: string, categoryId: string | null): Doc | null {
  const role = doc.roles.find((r) => r.id === id);
  if (!role || (role.categoryId ?? null) === categoryId) return null;
  const { categoryId: _old, ...rest } = role;
  const next = categoryId ? { ...rest, categoryId } : rest;
  return withRoles(
    doc,
    doc.roles.map((r) => (r.id === id ? next : r)),
  );
}

function categories(doc: Doc): RoleCategory[] {
  return doc.roleCategories ?? [];
}

export function findCategoryByName(doc: Doc, name: string): RoleCategory | undefined {
  const trimmed = name.trim();
  return categories(doc).find((category) => category.name.trim() === trimmed);
}

export function addRoleCategory(doc: Doc, category: RoleCategory): Doc {
  return { ...doc, roleCategories: [...categories(doc), category] };
}

export function nextCategoryOrder(doc: Doc): number {
  const orders = categories(doc).map((category) => category.sortOrder);
  return orders.length > 0 ? Math.max(...orders) + 1 : 0;
}

export function renameRoleCategory(doc: Doc, id: string, name: string): Doc | null {
  const trimmed = name.trim();
  const category = categories(doc).find((c) => c.id === id);
  if (!category || !trimmed || category.name === trimmed) return null;
  return {
    ...doc,
    roleCategories: categories(doc).map((c) => (c.id === id ? { ...c, name: trimmed } : c)),
  };
}

export function reorderRoleCategories(doc: Doc, ids: readonly string[]): Doc | null {
  const position = new Map(ids.map((id, i) => [id, i]));
  const reordered = categories(doc).map((c) =>
    position.has(c.id) && position.get(c.id) !== c.sortOrder
      ? { ...c, sortOrder: position.get(c.id)! }
      : c,
  );
  return reordered.some((c, i) => c !== categories(doc)[i])
    ? { ...doc, roleCategories: reordered }
    : null;
}

/** Removes the category; its roles lose it. */
export function deleteRoleCategory(doc: Doc, id: string): Doc | null {
  if (!categories(doc).some((c) => c.id === id)) return null;
  return {
    ...doc,
    roleCategories: categories(doc).filter((c) => c.id !== id),
    roles: doc.roles.map((role) => {
      if (role.categoryId !== id) return role;
      const { categoryId: _old, ...rest } = role;
      return rest;
    }),
  };
}

/** Series projects only: roles hidden (or shown again) in this episode. */
export function setRolesHiddenInEpisode(doc: Doc, ids: readonly string[], hidden: boolean) {
  if (!doc.metadata.seriesId) return null;
  const current = doc.ui.hiddenRoleIds ?? [];
  const next = hidden
    ? [...current, ...ids.filter((id) => !current.includes(id))]
    : current.filter((id) => !ids.includes(id));
  if (next.length === current.length && next.every((id, i) => id === current[i])) return null;
  return { ...doc, ui: { ...doc.ui, hiddenRoleIds: next } };
}

/** The roles offered for new phrases and pickers: sorted, without those hidden in the episode. */
export function selectableRoles(doc: Doc): Role[] {
  const hidden = new Set(doc.metadata.seriesId ? (doc.ui.hiddenRoleIds ?? []) : []);
  return sortedRoles(doc.roles).filter((role) => !hidden.has(role.id));
}

export function rolePhraseCounts(doc: Doc): Map<string, number> {
  const counts = new Map<string, number>();
  for (const phrase of doc.phrases) counts.set(phrase.roleId, (counts.get(phrase.roleId) ?? 0) + 1);
  return counts;
}

/** Letters and digits in the role's texts, and the lines they make (50 characters a line). */
export function roleLineStats(doc: Doc): Map<string, { chars: number; lines: number }> {
  const stats = new Map<string, { chars: number; lines: number }>();
  for (const phrase of doc.phrases) {
    const chars = (phrase.text.match(/[\p{L}\p{N}]/gu) ?? []).length;
    const total = (stats.get(phrase.roleId)?.chars ?? 0) + chars;
    stats.set(phrase.roleId, { chars: total, lines: Math.ceil(total / 50) });
  }
  return stats;
}
