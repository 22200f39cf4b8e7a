import type { Role, RoleCategory } from '$lib/document';
import { LABELS } from './labels';
import * as roles from './roles';
import { TrackEditing } from './track-editing.svelte';

/** The operations on roles and role categories. */
export class RoleEditing extends TrackEditing {
  addRole(fields: Omit<Role, 'id'>): Role | null {
    const role: Role = { ...fields, id: this.id() };
    return this.change(LABELS.roleAdded, (doc) => ({ ...doc, roles: [...doc.roles, role] }))
      ? role
      : null;
  }

  /** The panel's new role: "NOUVEAU" in the next palette colour. */
  addNewRole(): Role | null {
    return this.project ? this.addRole(roles.newRoleFields(this.project)) : null;
  }

  /** Merges the patch; bound tracks follow the name and colour unless customised. */
  updateRole(id: string, patch: Partial<Omit<Role, 'id'>>, coalesce = false): boolean {
    const keys = Object.keys(patch).sort().join(',');
    return this.change(LABELS.roleChanged, (doc) => roles.updateRole(doc, id, patch), {
      key: coalesce ? `role-${id}:${keys}` : undefined,
    });
  }

  /** Removes the role and every phrase of it, in one entry. */
  deleteRole(id: string): boolean {
    const doc = this.project;
    const gone = new Set(doc?.phrases.filter((p) => p.roleId === id).map((p) => p.id));
    if (!this.change(LABELS.roleDeleted, (d) => roles.deleteRole(d, id))) return false;
    this.forgetPhrases(gone);
    return true;
  }

  updateRolesOrder(ids: readonly string[], coalesce = false): boolean {
    return this.change(LABELS.rolesOrder, (doc) => roles.reorderRoles(doc, ids), {
      key: coalesce ? 'roles-order' : undefined,
    });
  }

  setFontForAllRoles(font: string): boolean {
    return this.change(LABELS.fontForAll, (doc) => roles.setFontForAllRoles(doc, font));
  }

  /** Recolours the badly read roles (all, or those listed); how many changed. */
  fixRoleColorsContrast(ids?: readonly string[]): number {
    const doc = this.project;
    const result = doc ? roles.fixRoleColorsContrast(doc, ids) : null;
    if (!result) return 0;
    const label = result.count === 1 ? LABELS.contrastOne : LABELS.contrastMany;
    return this.change(label, () => result.doc) ? result.count : 0;
  }

  setRolePerformer(id: string, name: string): boolean {
    return this.change(LABELS.performer, (doc) => roles.setRolePerformer(doc, id, name));
  }

  setRoleCategory(id: string, categoryId: string | null): boolean {
    return this.change(LABELS.roleCategory, (doc) => roles.setRoleCategory(doc, id, categoryId));
  }

  /** The category of that (trimmed) name, created when there is none. */
  addRoleCategory(name: string): RoleCategory | null {
    const doc = this.project;
    const trimmed = name.trim();
    if (!doc || !trimmed) return null;
    const existing = roles.findCategoryByName(doc, trimmed);
    if (existing) return existing;
    const category = { id: this.id(), name: trimmed, sortOrder: roles.nextCategoryOrder(doc) };
    return this.change(LABELS.categoryAdded, (d) => roles.addRoleCategory(d, category))
      ? category
      : null;
  }

  renameRoleCategory(id: string, name: string): boolean {
    return this.change(LABELS.categoryRenamed, (doc) => roles.renameRoleCategory(doc, id, name));
  }

  reorderRoleCategories(ids: readonly string[]): boolean {
    return this.change(LABELS.categoriesOrder, (doc) => roles.reorderRoleCategories(doc, ids));
  }

  deleteRoleCategory(id: string): boolean {
    return this.change(LABELS.categoryDeleted, (doc) => roles.deleteRoleCategory(doc, id));
  }

  /** Editor focus: no history entry. */
  setActiveRole(id: string | null): void {
    this.setFocus({ activeRoleId: id ?? undefined });
  }

  /** The next visible role of the sorted list, wrapping; needs two. */
  cycleActiveRole(step: 1 | -1): void {
    const doc = this.project;
    if (!doc) return;
    const visible = roles.selectableRoles(doc).filter((role) => role.isVisible);
    if (visible.length < 2) return;
    const at = visible.findIndex((role) => role.id === this.activeRoleId());
    this.setActiveRole(visible[(at + step + visible.length) % visible.length].id);
  }

  /** Series projects: marks the project modified, without a history entry. */
  setRolesHiddenInEpisode(ids: readonly string[], hidden: boolean): boolean {
    return this.change('', (doc) => roles.setRolesHiddenInEpisode(doc, ids, hidden), {
      record: false,
    });
  }

  setRoleHiddenInEpisode(id: string, hidden: boolean): boolean {
    return this.setRolesHiddenInEpisode([id], hidden);
  }
}
