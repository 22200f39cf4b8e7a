/*
 * The role picker's list: the visible selectable roles in the panel's order, narrowed by the
 * search field, and the highlight moved by the arrow keys.
 */
import type { Role, ZezeraProject } from '$lib/document';
import { selectableRoles } from './roles';

export const ROLE_PICKER_TEXTS = {
  search: 'Rechercher un rôle…',
  allHidden: 'Tous les rôles sont masqués dans cet épisode.',
  allHiddenHint: 'Gérez le masquage dans Paramètres du projet.',
  noMatch: 'Aucun rôle trouvé.',
} as const;

/** "Appliquer à {n} répliques" when the choice goes to a multi-selection. */
export function applyToText(count: number): string | null {
  return count > 1 ? `Appliquer à ${count} répliques` : null;
}

/** Lower case without accents, trimmed: what the pickers' searches compare. */
export const folded = (text: string) =>
  text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().trim();

/** The roles listed for `query`: visible selectable roles whose name holds it, accents and case aside. */
export function pickerRoles(doc: ZezeraProject, query: string): Role[] {
  const wanted = folded(query);
  return selectableRoles(doc).filter(
    (role) => role.isVisible && folded(role.name).includes(wanted),
  );
}

/** Where the highlight starts: on the active role when it is listed, else on the first. */
export function startHighlight(listed: readonly Role[], activeRoleId: string | null): number {
  return Math.max(
    0,
    listed.findIndex((role) => role.id === activeRoleId),
  );
}

/** The highlight after a move of `delta`, kept within the list. */
export function movedHighlight(index: number, delta: number, count: number): number {
  return count === 0 ? 0 : Math.min(count - 1, Math.max(0, index + delta));
}
