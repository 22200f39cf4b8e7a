/* The keyboard shortcuts edited in the preferences: a draft saved when the dialog closes. */
import { allConflicts, type Platform } from '$lib/editor';

/**
 * True when the draft makes two actions share a key: a conflict that involves a binding the
 * user chose (conflicts among the defaults alone are the table's own).
 */
export function draftHasConflicts(draft: Readonly<Record<string, string>>, platform: Platform) {
  return allConflicts(draft, platform).some(([a, b]) => Boolean(draft[a] || draft[b]));
}

export const CONFLICTS_ON_CLOSE =
  'Résolvez les conflits avant de fermer, sinon vos modifications de raccourcis seront annulées.';
