/*
 * The operations on roles and role categories.
 * Plain functions of the editor core (its document, history and selection); the store
 * exposes each as its method of the same name.
 */
import type { Phrase, Role, RoleCategory } from '$lib/document';
import { LABELS } from './labels';
import * as roles from './roles';
import type { EditorCore } from './editor-core.svelte';
import { activeRoleId, addPendingPhrase } from './phrase-editing';

export function addRole(ed: EditorCore, fields: Omit<Role, 'id'>): Role | null {
  const role: Role = { ...fields, id: ed.id() };
  return ed.change(LABELS.roleAdded, (doc) => ({ ...doc, roles: [...doc.roles, role] }))
    ? role
    : null;
}

/** The panel's new role: "NOUVEAU" in the next palette colour. */
export function addNewRole(ed: EditorCore): Role | null {
  return ed.project ? addRole(ed, roles.newRoleFields(ed.project)) : null;
}

/**
 * The role prompt's "Créer un rôle": the panel's new role, then the phrase the prompt stopped
 * with the text typed meanwhile (when there is some).
 */
export function createRoleFromPrompt(
  ed: EditorCore,
  typed: string,
): { role: Role | null; phrase: Phrase | null } {
  ed.rolePromptOpen = false;
  const role = addNewRole(ed);
  const phrase = role ? addPendingPhrase(ed, typed) : null;
  ed.pendingPhrase = null;
  return { role, phrase };
}

/** Merges the patch; bound tracks follow the name and colour unless customised. */
export function updateRole(
  ed: EditorCore,
  id: string,
  patch: Partial<Omit<Role, 'id'>>,
  coalesce = false,
): boolean {
  const keys = Object.keys(patch).sort().join(',');
  return ed.change(LABELS.roleChanged, (doc) => roles.updateRole(doc, id, patch), {
    key: coalesce ? `role-${id}:${keys}` : undefined,
  });
}

/** Removes the role and every phrase of it, in one entry. */
export function deleteRole(ed: EditorCore, id: string): boolean {
  const doc = ed.project;
  const gone = new Set(doc?.phrases.filter((p) => p.roleId === id).map((p) => p.id));
  if (!ed.change(LABELS.roleDeleted, (d) => roles.deleteRole(d, id))) return false;
  ed.forgetPhrases(gone);
  return true;
}
export function updateRolesOrder(
  ed: EditorCore,
  ids: readonly string[],
  coalesce = false,
): boolean {
  return ed.change(LABELS.rolesOrder, (doc) => roles.reorderRoles(doc, ids), {
    key: coalesce ? 'roles-order' : undefined,
  });
}
export function setFontForAllRoles(ed: EditorCore, font: string): boolean {
  return ed.change(LABELS.fontForAll, (doc) => roles.setFontForAllRoles(doc, font));
}

/** Recolours the badly read roles (all, or those listed); how many changed. */
export function fixRoleColorsContrast(ed: EditorCore, ids?: readonly string[]): number {
  const doc = ed.project;
  const result = doc ? roles.fixRoleColorsContrast(doc, ids) : null;
  if (!result) return 0;
  const label = result.count === 1 ? LABELS.contrastOne : LABELS.contrastMany;
  return ed.change(label, () => result.doc) ? result.count : 0;
}
export function setRolePerformer(ed: EditorCore, id: string, name: string): boolean {
  return ed.change(LABELS.performer, (doc) => roles.setRolePerformer(doc, id, name));
}
export function setRoleCategory(ed: EditorCore, id: string, categoryId: string | null): boolean {
  return ed.change(LABELS.roleCategory, (doc) => roles.setRoleCategory(doc, id, categoryId));
}

/** The category of that (trimmed) name, created when there is none. */
export function addRoleCategory(ed: EditorCore, name: string): RoleCategory | null {
  const doc = ed.project;
  const trimmed = name.trim();
  if (!doc || !trimmed) return null;
  const existing = roles.findCategoryByName(doc, trimmed);
  if (existing) return existing;
  const category = { id: ed.id(), name: trimmed, sortOrder: roles.nextCategoryOrder(doc) };
  return ed.change(LABELS.categoryAdded, (d) => roles.addRoleCategory(d, category))
    ? category
    : null;
}
export function renameRoleCategory(ed: EditorCore, id: string, name: string): boolean {
  return ed.change(LABELS.categoryRenamed, (doc) => roles.renameRoleCategory(doc, id, name));
}
export function reorderRoleCategories(ed: EditorCore, ids: readonly string[]): boolean {
  return ed.change(LABELS.categoriesOrder, (doc) => roles.reorderRoleCategories(doc, ids));
}
export function deleteRoleCategory(ed: EditorCore, id: string): boolean {
  return ed.change(LABELS.categoryDeleted, (doc) => roles.deleteRoleCategory(doc, id));
}

/** Editor focus: no history entry. */
export function setActiveRole(ed: EditorCore, id: string | null): void {
  ed.setFocus({ activeRoleId: id ?? undefined });
}

/** The next visible role of the sorted list, wrapping; needs two. */
export function cycleActiveRole(ed: EditorCore, step: 1 | -1): void {
  const doc = ed.project;
  if (!doc) return;
  const visible = roles.selectableRoles(doc).filter((role) => role.isVisible);
  if (visible.length < 2) return;
  const at = visible.findIndex((role) => role.id === activeRoleId(ed));
  setActiveRole(ed, visible[(at + step + visible.length) % visible.length].id);
}

/** Series projects: marks the project modified, without a history entry. */
export function setRolesHiddenInEpisode(
  ed: EditorCore,
  ids: readonly string[],
  hidden: boolean,
): boolean {
  return ed.change('', (doc) => roles.setRolesHiddenInEpisode(doc, ids, hidden), {
    record: false,
  });
}
export function setRoleHiddenInEpisode(ed: EditorCore, id: string, hidden: boolean): boolean {
  return setRolesHiddenInEpisode(ed, [id], hidden);
}
