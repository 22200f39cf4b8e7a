import type { ProjectRecord } from './record';

/*
 * Operations on the shared list of project records. Each returns a new list and leaves its input
 * as it was; the list is kept newest first by `lastOpened`, ties in their previous order.
 */

function openedAt(record: ProjectRecord): number {
  // A date that did not parse sorts as the oldest rather than breaking the order.
  return record.lastOpened.getTime() || 0;
}

export function sortNewestFirst(list: readonly ProjectRecord[]): ProjectRecord[] {
  return [...list].sort((a, b) => openedAt(b) - openedAt(a));
}

/** Replaces the record with the same id, or adds it, then puts the list back in order. */
export function upsertProject(
  list: readonly ProjectRecord[],
  record: ProjectRecord,
): ProjectRecord[] {
  const at = list.findIndex((entry) => entry.id === record.id);
  const next = at < 0 ? [record, ...list] : list.map((entry, i) => (i === at ? record : entry));
  return sortNewestFirst(next);
}

export function removeProject(list: readonly ProjectRecord[], id: string): ProjectRecord[] {
  return list.filter((entry) => entry.id !== id);
}

/** Changes fields of the record with that id; the order follows a changed `lastOpened`. */
export function patchProject(
  list: readonly ProjectRecord[],
  id: string,
  changes: Partial<Omit<ProjectRecord, 'id'>>,
): ProjectRecord[] {
  const current = list.find((entry) => entry.id === id);
  return current ? upsertProject(list, { ...current, ...changes }) : [...list];
}
