/*
 * The Rôles panel's rules: the groups it lists for a search, its counts and empty states,
 * moving a role or a category within its list, the name a card saves, the common font and the
 * readability banner.
 */
import type { Role, RoleCategory, ZezeraProject } from '$lib/document';
import { sortedRoles } from './phrases';
import { badlyReadRoles, selectableRoles } from './roles';

export const ROLES_PANEL_TEXTS = {
  search: 'Rechercher…',
  reorderHint: 'Effacez la recherche pour réorganiser les rôles',
  uncategorised: 'Sans catégorie',
  noResult: 'Aucun résultat',
  noneVisible: 'Aucun rôle visible',
  hiddenTitle: 'Masqués dans cet épisode',
  mixed: 'Mixte',
  noName: 'Sans nom',
  fixNote: 'Seule la clarté change, la teinte reste.',
} as const;

/** One group of the panel: a category (in its order) or the roles without one. */
export interface RoleGroup {
  /** The category's id; null for the roles without a known category. */
  id: string | null;
  /** Shown only when some category group is shown. */
  label: string | null;
  roles: Role[];
}

export interface RolesListing {
  groups: RoleGroup[];
  /** Roles hidden in this episode (series projects), listed apart. */
  hidden: Role[];
  countText: string;
  /** Why nothing is listed, or null. */
  emptyText: string | null;
  /** Dragging is off while a search narrows more than one role. */
  reorderable: boolean;
}

const matches = (role: Role, needle: string) => role.name.toLowerCase().includes(needle);

export function sortedCategories(doc: ZezeraProject): RoleCategory[] {
  return (doc.roleCategories ?? [])
    .map((category, index) => ({ category, index }))
    .sort((a, b) => a.category.sortOrder - b.category.sortOrder || a.index - b.index)
    .map(({ category }) => category);
}

/** Selectable roles grouped by category, in category order; the uncategorised last. */
export function groupRoles(doc: ZezeraProject, roles: readonly Role[]): RoleGroup[] {
  const categories = sortedCategories(doc);
  const known = new Set(categories.map((c) => c.id));
  const groups: RoleGroup[] = categories
    .map((c) => ({ id: c.id, label: c.name, roles: roles.filter((r) => r.categoryId === c.id) }))
    .filter((group) => group.roles.length > 0);
  const rest = roles.filter((role) => !role.categoryId || !known.has(role.categoryId));
  if (rest.length > 0) {
    groups.push({
      id: null,
      label: groups.length > 0 ? ROLES_PANEL_TEXTS.uncategorised : null,
      roles: rest,
    });
  }
  return groups;
}

/** What the panel lists for `search`. */
export function rolesListing(doc: ZezeraProject, search: string): RolesListing {
  const needle = search.trim().toLowerCase();
  const total = doc.roles.length;
  const selectable = selectableRoles(doc);
  const selectableIds = new Set(selectable.map((role) => role.id));
  const hiddenAll = sortedRoles(doc.roles).filter((role) => !selectableIds.has(role.id));
  const shownRoles = selectable.filter((role) => matches(role, needle));
  const hidden = hiddenAll.filter((role) => matches(role, needle));
  const filtering = needle !== '';
  const countText =
    filtering || hiddenAll.length > 0
      ? `${shownRoles.length} / ${total} rôle(s)`
      : `${total} rôle(s)`;
  let emptyText: string | null = null;
  if (shownRoles.length === 0 && total > 0) {
    if (filtering && hidden.length > 0) {
      emptyText = `Seuls des rôles masqués correspondent à « ${search.trim()} »`;
    } else if (filtering) emptyText = ROLES_PANEL_TEXTS.noResult;
    else emptyText = ROLES_PANEL_TEXTS.noneVisible;
  }
  return {
    groups: groupRoles(doc, shownRoles),
    hidden,
    countText,
    emptyText,
    reorderable: !filtering || selectable.length <= 1,
  };
}

/**
 * The whole role order once `id` moved to position `to` of its group (`groupIds`, in their
 * order); the other roles keep their places.
 */
export function orderWithMove(
  allIds: readonly string[],
  groupIds: readonly string[],
  id: string,
  to: number,
): string[] {
  const from = groupIds.indexOf(id);
  if (from < 0) return [...allIds];
  const group = [...groupIds];
  group.splice(from, 1);
  group.splice(Math.max(0, Math.min(to, group.length)), 0, id);
  // The group's roles take the group's slots in the whole order, in their new order.
  const members = new Set(groupIds);
  let next = 0;
  return allIds.map((current) => (members.has(current) ? group[next++] : current));
}

/** The place `id` takes with Alt+↑ (-1) or Alt+↓ (+1) in its group; null at an end. */
export function steppedPlace(groupIds: readonly string[], id: string, step: 1 | -1): number | null {
  const at = groupIds.indexOf(id);
  const to = at + step;
  return at < 0 || to < 0 || to >= groupIds.length ? null : to;
}

/** "{name} déplacé en position {i} sur {n}" and its category form. */
export function movedAnnouncement(
  kind: 'role' | 'category',
  name: string,
  position: number,
  count: number,
): string {
  return kind === 'role'
    ? `${name} déplacé en position ${position} sur ${count}`
    : `Catégorie ${name} déplacée en position ${position} sur ${count}`;
}

/** The name a card saves from what was typed: upper case, not blank, changed; else null. */
export function nameToSave(typed: string, current: string): string | null {
  const name = typed.trim().toUpperCase();
  return name && name !== current ? name : null;
}

/** The font every role has, "Mixte" when they differ, null without roles. */
export function commonFont(roles: readonly Role[]): string | null {
  if (roles.length === 0) return null;
  const [first, ...rest] = roles;
  return rest.every((role) => role.font === first.font) ? first.font : ROLES_PANEL_TEXTS.mixed;
}

/** "{n} réplique utilise ce rôle." or "{n} répliques utilisent ce rôle." */
export function deleteRoleCount(count: number): string {
  return count === 1 ? '1 réplique utilise ce rôle.' : `${count} répliques utilisent ce rôle.`;
}

export interface ReadabilityBanner {
  /** Up to five roles, a blank name shown as "Sans nom". */
  shown: { id: string; name: string; color: string }[];
  /** "+{n} autre(s)" or null. */
  more: string | null;
  message: string;
  button: string;
  ids: string[];
}

/** The banner over the roles whose colour reads badly on the band background; null when none. */
export function readabilityBanner(doc: ZezeraProject): ReadabilityBanner | null {
  const bad = sortedRoles(badlyReadRoles(doc));
  if (bad.length === 0) return null;
  const rest = bad.length - 5;
  return {
    shown: bad.slice(0, 5).map((role) => ({
      id: role.id,
      name: role.name.trim() || ROLES_PANEL_TEXTS.noName,
      color: role.color,
    })),
    more: rest > 0 ? `+${rest} ${rest === 1 ? 'autre' : 'autres'}` : null,
    message:
      bad.length === 1
        ? '1 rôle se lit mal sur le fond de la timeline.'
        : `${bad.length} rôles se lisent mal sur le fond de la timeline.`,
    button: bad.length === 1 ? 'Corriger la couleur' : 'Corriger les couleurs',
    ids: bad.map((role) => role.id),
  };
}

/** The swatch's label: it says when the colour reads badly. */
export function colourLabel(readsBadly: boolean): string {
  return readsBadly
    ? 'Changer la couleur (se lit mal sur le fond de la timeline)'
    : 'Changer la couleur';
}

/** The category manager's note before deleting a category used by `count` roles. */
export function deleteCategoryNote(count: number): string {
  return count > 0
    ? 'Les rôles de cette catégorie passeront en Sans catégorie.'
    : "Aucun rôle ne l'utilise actuellement.";
}
