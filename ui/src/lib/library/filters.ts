import type { ProjectRecord } from '$lib/projects';
import { effectiveStatusKey, type Status } from '$lib/settings';
import { projectWorkspace } from './places';

export type SortMode = 'recent' | 'name' | 'status';
export type SortDir = 'asc' | 'desc';

export interface ListCriteria {
  search: string;
  statusFilter: string;
  workspaceFilter: string;
  sortMode: SortMode;
  sortDir: SortDir;
  catalogue: readonly Status[];
}

/** What a comparison looks at: a project, or a series counted as an item named after it. */
export interface Sortable {
  name: string;
  lastOpened: Date;
  /** Null for a series, which has no status. */
  status: string | null | undefined;
  isSeries?: boolean;
}

const collator = new Intl.Collator('fr');

export function compareFrench(a: string, b: string): number {
  return collator.compare(a, b);
}

export function defaultSortDir(mode: SortMode): SortDir {
  return mode === 'recent' ? 'desc' : 'asc';
}

export function normalisedSearch(search: string): string {
  return search.trim().toLowerCase();
}

export function matchesSearch(project: ProjectRecord, search: string): boolean {
  const text = normalisedSearch(search);
  return !text || `${project.name} ${project.path}`.toLowerCase().includes(text);
}

export function filtersActive(criteria: Pick<ListCriteria, 'statusFilter' | 'workspaceFilter'>) {
  return criteria.statusFilter !== 'all' || criteria.workspaceFilter !== 'all';
}

export function passesFilters(project: ProjectRecord, criteria: ListCriteria): boolean {
  if (
    criteria.statusFilter !== 'all' &&
    effectiveStatusKey(project.status, criteria.catalogue) !== criteria.statusFilter
  ) {
    return false;
  }
  return (
    criteria.workspaceFilter === 'all' || projectWorkspace(project) === criteria.workspaceFilter
  );
}

function statusOrder(item: Sortable, catalogue: readonly Status[]): number {
  if (item.isSeries) return Number.POSITIVE_INFINITY;
  const key = effectiveStatusKey(item.status, catalogue);
  return catalogue.find((status) => status.key === key)?.order ?? Number.POSITIVE_INFINITY;
}

function orderDifference(a: number, b: number): number {
  return a === b ? 0 : a < b ? -1 : 1;
}

/** The comparator of the chosen sort mode and direction. */
export function comparator(
  criteria: Pick<ListCriteria, 'sortMode' | 'sortDir' | 'catalogue'>,
): (a: Sortable, b: Sortable) => number {
  const sign = criteria.sortDir === 'asc' ? 1 : -1;
  const compare = (a: Sortable, b: Sortable): number => {
    switch (criteria.sortMode) {
      case 'name':
        return compareFrench(a.name, b.name);
      case 'recent':
        return a.lastOpened.getTime() - b.lastOpened.getTime();
      case 'status': {
        const byStatus = orderDifference(
          statusOrder(a, criteria.catalogue),
          statusOrder(b, criteria.catalogue),
        );
        // Equal statuses: the most recently opened first, whatever the direction.
        return byStatus || sign * (b.lastOpened.getTime() - a.lastOpened.getTime());
      }
    }
  };
  return (a, b) => sign * compare(a, b);
}

/** The projects that pass the search and both filters, sorted. */
export function filterAndSort(
  projects: readonly ProjectRecord[],
  criteria: ListCriteria,
): ProjectRecord[] {
  return projects
    .filter((project) => matchesSearch(project, criteria.search))
    .filter((project) => passesFilters(project, criteria))
    .sort(comparator(criteria));
}
