import type { ProjectRecord } from '$lib/projects';
import type { LibraryView } from '$lib/settings';
import {
  comparator,
  compareFrench,
  filterAndSort,
  filtersActive,
  matchesSearch,
  normalisedSearch,
  passesFilters,
  type ListCriteria,
  type Sortable,
} from './filters';
import { inView, PLACE_ORDER, placeOf, type CloudKnowledge, type Place } from './places';

/** What the library needs of a series. */
export interface SeriesHead {
  id: string;
  name: string;
}

export type LibraryEntry =
  | { kind: 'project'; project: ProjectRecord }
  | {
      kind: 'series';
      series: SeriesHead;
      /** Its projects, most recently opened first. */
      items: ProjectRecord[];
      /** Its projects before filtering. */
      total: number;
    };

export interface Section {
  /** Null for an ungrouped list. */
  place: Place | null;
  entries: LibraryEntry[];
  /** Projects that pass the search and both filters, before the view filter. */
  count: number;
}

export interface LibraryState {
  view: LibraryView;
  grouped: boolean;
  /** The series the user opened, if any. */
  openSeriesId: string | null;
  criteria: ListCriteria;
}

const EPOCH = new Date(0);

function projectEntry(project: ProjectRecord): LibraryEntry {
  return { kind: 'project', project };
}

function newestFirst(projects: readonly ProjectRecord[]): ProjectRecord[] {
  return [...projects].sort((a, b) => b.lastOpened.getTime() - a.lastOpened.getTime());
}

function sortableOf(entry: LibraryEntry): Sortable {
  if (entry.kind === 'project') return entry.project;
  return {
    name: entry.series.name,
    lastOpened: entry.items[0]?.lastOpened ?? EPOCH,
    status: null,
    isSeries: true,
  };
}

/** Series first when empty (or always when sorting by status), in French name order. */
function comesFirst(entry: LibraryEntry, criteria: ListCriteria): boolean {
  return entry.kind === 'series' && (entry.items.length === 0 || criteria.sortMode === 'status');
}

function ordered(entries: LibraryEntry[], criteria: ListCriteria): LibraryEntry[] {
  const first = entries
    .filter((entry) => comesFirst(entry, criteria))
    .sort((a, b) => compareFrench(sortableOf(a).name, sortableOf(b).name));
  const compare = comparator(criteria);
  const rest = entries
    .filter((entry) => !comesFirst(entry, criteria))
    .sort((a, b) => compare(sortableOf(a), sortableOf(b)));
  return [...first, ...rest];
}

/** The entries of one place: series with their episodes, and the loose projects. */
export function buildEntries(
  projects: readonly ProjectRecord[],
  seriesList: readonly SeriesHead[],
  criteria: ListCriteria,
  openSeriesId: string | null = null,
): LibraryEntry[] {
  if (openSeriesId !== null) {
    return filterAndSort(
      projects.filter((project) => project.seriesId === openSeriesId),
      criteria,
    ).map(projectEntry);
  }
  const known = new Set(seriesList.map((series) => series.id));
  const active = filtersActive(criteria);
  const search = normalisedSearch(criteria.search);
  const series: LibraryEntry[] = seriesList
    .map((head) => {
      const members = projects.filter((project) => project.seriesId === head.id);
      const items = active
        ? members.filter((project) => passesFilters(project, criteria))
        : members;
      return {
        kind: 'series' as const,
        series: head,
        items: newestFirst(items),
        total: members.length,
      };
    })
    .filter((entry) => !(active && entry.items.length === 0))
    .filter((entry) => !search || entry.series.name.toLowerCase().includes(search));
  const loose = projects
    .filter((project) => !project.seriesId || !known.has(project.seriesId))
    .filter((project) => matchesSearch(project, criteria.search))
    .filter((project) => passesFilters(project, criteria))
    .map(projectEntry);
  return ordered([...series, ...loose], criteria);
}

function passingCount(projects: readonly ProjectRecord[], criteria: ListCriteria): number {
  return projects.filter(
    (project) => matchesSearch(project, criteria.search) && passesFilters(project, criteria),
  ).length;
}

/** The sections the library shows. */
export function buildSections(
  projects: readonly ProjectRecord[],
  seriesList: readonly SeriesHead[],
  state: LibraryState,
  cloud: CloudKnowledge,
  now: Date,
): Section[] {
  const { criteria, view } = state;
  if (state.openSeriesId !== null) {
    const members = projects.filter((project) => project.seriesId === state.openSeriesId);
    return [
      {
        place: null,
        entries: buildEntries(projects, seriesList, criteria, state.openSeriesId),
        count: passingCount(members, criteria),
      },
    ];
  }
  const viewed = projects.filter((project) => inView(project, view, cloud, now));
  if (state.grouped && (view === 'all' || view === 'recent')) {
    return PLACE_ORDER.map((place): Section => {
      const ofPlace = projects.filter((project) => placeOf(project, cloud) === place);
      const shown = viewed.filter((project) => placeOf(project, cloud) === place);
      const entries =
        place === 'local' && view === 'all'
          ? buildEntries(shown, seriesList, criteria)
          : filterAndSort(shown, criteria).map(projectEntry);
      return { place, entries, count: passingCount(ofPlace, criteria) };
    }).filter((section) => section.entries.length > 0);
  }
  const withSeries = view === 'all' || view === 'local';
  return [
    {
      place: null,
      entries: withSeries
        ? buildEntries(viewed, seriesList, criteria)
        : filterAndSort(viewed, criteria).map(projectEntry),
      count: passingCount(projects, criteria),
    },
  ];
}

/** The projects shown in unfolded sections, in display order (series episodes are not). */
export function navigableProjects(
  sections: readonly Section[],
  folded: ReadonlySet<string>,
): ProjectRecord[] {
  return sections
    .filter((section) => !section.place || !folded.has(section.place))
    .flatMap((section) => section.entries)
    .flatMap((entry) => (entry.kind === 'project' ? [entry.project] : []));
}
