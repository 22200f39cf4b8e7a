import { SvelteSet } from 'svelte/reactivity';
import { invoke } from '$lib/bridge';
import type { ProjectRecord } from '$lib/projects';
import type { LibraryView, Preferences } from '$lib/settings';
import { SUGGESTED_STATUSES, type Status } from '$lib/settings';
import type { Series } from '$lib/series/series';
import { defaultSortDir, type ListCriteria, type SortMode } from './filters';
import { knownView, type CloudKnowledge } from './places';
import { buildSections, navigableProjects, type Section } from './sections';

export const RELATIVE_DATES_REFRESH_MS = 60_000;
const PREFETCHED = 5;

type HomePreferences = Pick<
  Preferences,
  | 'homeSortMode'
  | 'homeSortDir'
  | 'homeStatusFilter'
  | 'homeWorkspaceFilter'
  | 'homePlaceView'
  | 'homeViewMode'
  | 'homeGroupByPlace'
>;

export interface LibraryHomeOptions {
  projects: () => readonly ProjectRecord[];
  preferences: () => HomePreferences;
  setPreference: <K extends keyof HomePreferences>(key: K, value: HomePreferences[K]) => void;
  catalogue: () => readonly Status[];
  cloud: CloudKnowledge;
  exists: (path: string) => Promise<boolean>;
}

/** The library home's state: what is shown, folded, selected and marked broken. */
export class LibraryHome {
  search = $state('');
  openSeriesId: string | null = $state(null);
  seriesList: Series[] = $state([]);
  readonly folded = new SvelteSet<string>();
  readonly selected = new SvelteSet<string>();
  /** Projects whose user file is gone. */
  readonly missing = new SvelteSet<string>();
  /** Projects whose user file is there but does not read as a project. */
  readonly unreadable = new SvelteSet<string>();
  /** Minutes ticked by `refreshDates`. */
  #minutes = $state(0);
  /**
   * The clock of the relative dates: taken again each minute and whenever the list changes, so
   * that a project written a moment ago (opened, saved) never reads as opened in the future.
   */
  readonly now = $derived.by(() => {
    void this.#minutes;
    void this.o.projects();
    return new Date();
  });

  constructor(private readonly o: LibraryHomeOptions) {}

  get view(): LibraryView {
    return knownView(this.o.preferences().homePlaceView);
  }

  get criteria(): ListCriteria {
    const p = this.o.preferences();
    return {
      search: this.search,
      statusFilter: p.homeStatusFilter,
      workspaceFilter: p.homeWorkspaceFilter,
      sortMode: p.homeSortMode,
      sortDir: p.homeSortDir,
      catalogue: this.o.catalogue(),
    };
  }

  get sections(): Section[] {
    return buildSections(
      this.o.projects(),
      this.seriesList,
      {
        view: this.view,
        grouped: this.o.preferences().homeGroupByPlace,
        openSeriesId: this.openSeriesId,
        criteria: this.criteria,
      },
      this.o.cloud,
      this.now,
    );
  }

  /** Projects the keyboard and the selection reach, in display order. */
  get navigable(): ProjectRecord[] {
    return navigableProjects(this.sections, this.folded);
  }

  get selectedProjects(): ProjectRecord[] {
    return this.o.projects().filter((project) => this.selected.has(project.id));
  }

  chooseSort(mode: SortMode): void {
    this.o.setPreference('homeSortMode', mode);
    this.o.setPreference('homeSortDir', defaultSortDir(mode));
  }

  toggleSortDir(): void {
    this.o.setPreference(
      'homeSortDir',
      this.o.preferences().homeSortDir === 'asc' ? 'desc' : 'asc',
    );
  }

  resetFilters(): void {
    this.search = '';
    this.o.setPreference('homeStatusFilter', 'all');
    this.o.setPreference('homeWorkspaceFilter', 'all');
  }

  toggleFold(place: string): void {
    if (this.folded.has(place)) this.folded.delete(place);
    else this.folded.add(place);
    for (const project of this.selectedProjects) {
      if (!this.navigable.includes(project)) this.selected.delete(project.id);
    }
  }

  selectOnly(id: string): void {
    this.selected.clear();
    this.selected.add(id);
  }

  toggleSelected(id: string): void {
    if (this.selected.has(id)) this.selected.delete(id);
    else this.selected.add(id);
  }

  /** Ctrl+A: every visible project, or none when all are selected. */
  toggleSelectAll(): void {
    const visible = this.navigable;
    if (visible.length === 0) return;
    const all = visible.every((project) => this.selected.has(project.id));
    this.selected.clear();
    if (!all) for (const project of visible) this.selected.add(project.id);
  }

  /** Escape: the selection goes first, then the open series closes. */
  escape(): void {
    if (this.selected.size > 0) this.selected.clear();
    else this.openSeriesId = null;
  }

  /** Checks the user files in the background; a file found again loses its mark. */
  async checkFiles(): Promise<void> {
    await Promise.all(
      this.o.projects().map(async (project) => {
        const found = await this.o.exists(project.path).catch(() => true);
        if (found) this.missing.delete(project.id);
        else this.missing.add(project.id);
      }),
    );
  }

  /** What the card says of the project's file: gone, unreadable, or nothing. */
  brokenMark(id: string): 'missing' | 'unreadable' | null {
    if (this.missing.has(id)) return 'missing';
    return this.unreadable.has(id) ? 'unreadable' : null;
  }

  /** What a read of the project's file found: a file that reads again loses its mark. */
  readFile(id: string, readable: boolean): void {
    if (readable) this.unreadable.delete(id);
    else this.unreadable.add(id);
  }

  /** Signing out: the marks go, and the files of the projects still listed are looked at anew. */
  resetMarks(): Promise<void> {
    this.missing.clear();
    this.unreadable.clear();
    return this.checkFiles();
  }

  /** Before opening a project marked missing, its file is checked again. */
  async recheck(project: ProjectRecord): Promise<void> {
    if (!this.missing.has(project.id)) return;
    if (await this.o.exists(project.path).catch(() => false)) this.missing.delete(project.id);
  }

  refreshDates(): () => void {
    const timer = setInterval(() => (this.#minutes += 1), RELATIVE_DATES_REFRESH_MS);
    return () => clearInterval(timer);
  }
}

/** The suggested statuses some project uses, to be added to the catalogue. */
export function usedSuggestedStatuses(
  projects: readonly ProjectRecord[],
  catalogue: readonly Status[],
): string[] {
  const used = new Set(projects.map((project) => project.status));
  return SUGGESTED_STATUSES.map((status) => status.key).filter(
    (key) => used.has(key) && !catalogue.some((status) => status.key === key),
  );
}

/** The five most recently opened projects with a file, for the open-project cache. */
export function prefetchCandidates(projects: readonly ProjectRecord[]): ProjectRecord[] {
  return [...projects]
    .filter((project) => project.path)
    .sort((a, b) => b.lastOpened.getTime() - a.lastOpened.getTime())
    .slice(0, PREFETCHED);
}

/**
 * Once per page with projects, unless the start-up migration failed: media of projects that no
 * longer exist are removed, stems first. Failures are only logged.
 */
export async function cleanOrphans(
  projects: readonly ProjectRecord[],
  migrationFailed: () => Promise<boolean>,
): Promise<void> {
  if (projects.length === 0 || (await migrationFailed())) return;
  const keepProjectIds = projects.map((project) => project.id);
  for (const command of ['cleanup_stem_orphans', 'cleanup_recordings_orphans']) {
    await invoke(command, { keepProjectIds }).catch((err) =>
      console.warn(`[library] ${command} :`, err),
    );
  }
}

export interface HomeStartPorts {
  /** The outside files' first answer: whether the system handed a project file over. */
  outsideFiles: () => Promise<{ handedOver: boolean }>;
  preferencesLoaded: () => Promise<void>;
  reopenLast: () => boolean;
  /** The rows, most recently opened first. */
  rows: () => Promise<ProjectRecord[]>;
  exists: (path: string) => Promise<boolean>;
  open: (projectId: string) => Promise<unknown>;
}

/**
 * The first display of the home: a project file handed over by the system wins; else, when the
 * preference asks for it, the last project opens if its file is still there; else the list shows.
 */
export async function startHome(
  ports: HomeStartPorts,
): Promise<'handed-over' | 'reopened' | 'list'> {
  const { handedOver } = await ports.outsideFiles().catch(() => ({ handedOver: false }));
  if (handedOver) return 'handed-over';
  await ports.preferencesLoaded().catch(() => {});
  if (ports.reopenLast()) {
    const last = (await ports.rows().catch(() => []))[0];
    if (last && (await ports.exists(last.path).catch(() => false))) {
      await ports.open(last.id);
      return 'reopened';
    }
  }
  return 'list';
}

export interface VideoPathPorts {
  /** The project's document, read from its file. */
  documentOf: (
    projectId: string,
    path: string,
  ) => Promise<{ video: { source?: { path: string } } }>;
  /** Keeps the video path found in the index and on the card. */
  keep: (projectId: string, videoPath: string) => Promise<unknown>;
}

/**
 * Rows of an older index may keep no video path though their files have a video: the path is
 * read from each such file, one at a time, and kept. Files that cannot be read are left alone.
 */
export async function recoverVideoPaths(
  projects: readonly ProjectRecord[],
  ports: VideoPathPorts,
): Promise<void> {
  for (const project of projects) {
    if (project.videoPath || !project.path) continue;
    const videoPath = await ports
      .documentOf(project.id, project.path)
      .then((document) => document.video.source?.path ?? '')
      .catch(() => '');
    if (videoPath)
      await ports
        .keep(project.id, videoPath)
        .catch((err) => console.warn('[library] chemin vidéo non enregistré :', err));
  }
}
