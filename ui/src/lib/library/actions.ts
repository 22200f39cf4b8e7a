import { errorText, type NoticeKind } from '$lib/bridge';
import type { ZezeraProject } from '$lib/document';
import type { DuplicateRequest, DuplicateResult, ProjectFiles } from '$lib/files';
import type { ProjectRecord, ProjectsIndex } from '$lib/projects';
import { attachProject, type Series } from '$lib/series/series';
import type { SeriesStore } from '$lib/series/series-store';
import { DETACH_FAILED } from '$lib/series/series-sync.svelte';
import { archiveOutcome, archiveTargets } from './archive-names';
import { bulkDeleteFailure, leftNotice } from './deletion';
import { DUPLICATE_FAILED, duplicateNotice } from './outside-files.svelte';
import { isCloudProject, isShared, type CloudKnowledge } from './places';

export const STATUS_FAILED = 'Impossible de changer le statut du projet.';
export const ATTACH_FAILED = 'Impossible de rattacher ce projet à la série.';
export const SERIES_FROM_PROJECT_FAILED = 'Impossible de créer la série depuis ce projet.';
export const SERIES_MISSING = 'Série introuvable.';

/** What the library's actions need; each port is a real service in the page, a fake in tests. */
export interface LibraryActionsOptions {
  index: Pick<ProjectsIndex, 'getAllProjects' | 'setProjectSeries' | 'updateProject'>;
  files: Pick<ProjectFiles, 'loadProjectFromFile' | 'saveProjectToAbsolutePath' | 'fs'>;
  operations: {
    duplicate(request: DuplicateRequest): Promise<DuplicateResult>;
    rename(row: ProjectRecord, name: string): Promise<void>;
    setStatus(row: ProjectRecord, status: string): Promise<void>;
    deleteCompletely(row: ProjectRecord): Promise<void>;
    /** Leaves a shared project (throws the text of a refusal); false when local files stayed. */
    leaveShared(row: ProjectRecord): Promise<boolean>;
  };
  series: Pick<SeriesStore, 'read' | 'write' | 'create' | 'remove' | 'list'>;
  cloud: CloudKnowledge;
  /** The shared list. */
  list: {
    fill(records: readonly ProjectRecord[]): void;
    upsert(record: ProjectRecord): void;
    patch(id: string, changes: Partial<Omit<ProjectRecord, 'id'>>): void;
  };
  exportArchive: (project: ProjectRecord, archivePath: string) => Promise<void>;
  notify: (message: string, kind: NoticeKind, durationMs?: number) => void;
  track: (event: string, properties: Record<string, unknown>) => void;
}

/** The library's actions on projects and series. */
export class LibraryActions {
  #duplicating = false;

  constructor(private readonly o: LibraryActionsOptions) {}

  async reload(): Promise<void> {
    this.o.list.fill(await this.o.index.getAllProjects());
  }

  /** The document of a row: the user's file when it exists, else the working copy. */
  async #sourceOf(row: ProjectRecord): Promise<{ path: string; document: ZezeraProject }> {
    const { fs } = this.o.files;
    const useUserFile = !row.appDataPath || (await fs.exists(row.path).catch(() => false));
    const path = useUserFile ? row.path : row.appDataPath!;
    return { path, document: await this.o.files.loadProjectFromFile(path) };
  }

  async duplicate(row: ProjectRecord): Promise<void> {
    if (this.#duplicating) return;
    this.#duplicating = true;
    try {
      const { path, document } = await this.#sourceOf(row);
      const result = await this.o.operations.duplicate({
        source: document,
        sourcePath: path,
        sourceId: row.id,
        origin: 'home',
        sourceSeriesId: row.seriesId ?? null,
      });
      this.o.list.upsert(result.record);
      const notice = duplicateNotice(result);
      this.o.notify(notice.message, notice.kind);
    } catch (err) {
      console.error('[library] duplicate failed:', err);
      this.o.notify(DUPLICATE_FAILED, 'error');
    } finally {
      this.#duplicating = false;
    }
  }

  /** An empty or unchanged name does nothing; a failure is shown as it comes. */
  async rename(row: ProjectRecord, name: string): Promise<void> {
    const trimmed = name.trim();
    if (!trimmed || trimmed === row.name) return;
    try {
      await this.o.operations.rename(row, trimmed);
    } catch (err) {
      this.o.notify(errorText(err), 'error');
    }
  }

  /** Shown at once; the old status comes back when it cannot be written. */
  async setStatus(row: ProjectRecord, status: string): Promise<void> {
    if (row.status === status) return;
    this.o.list.patch(row.id, { status });
    try {
      await this.o.operations.setStatus(row, status);
      this.o.track('project.status_changed', {
        from: row.status ?? null,
        to: status,
        source: 'home',
      });
    } catch (err) {
      console.error('[library] status change failed:', err);
      this.o.list.patch(row.id, { status: row.status });
      this.o.notify(STATUS_FAILED, 'error');
    }
  }

  /**
   * Deletes every project at once, leaving those shared with the user; answers how many failed.
   * One shared project alone tells its own outcome.
   */
  async deleteProjects(rows: readonly ProjectRecord[], source: string): Promise<number> {
    const shared = rows.map((row) => isShared(row, this.o.cloud));
    const outcomes = await Promise.allSettled(
      rows.map((row, at) =>
        shared[at]
          ? this.o.operations.leaveShared(row)
          : this.o.operations.deleteCompletely(row).then(() => true),
      ),
    );
    const failures = outcomes.filter((outcome) => outcome.status === 'rejected').length;
    await this.reload().catch((err) => console.error('[library] reload failed:', err));
    const [only] = outcomes;
    if (rows.length === 1 && shared[0]) {
      const notice =
        only.status === 'fulfilled'
          ? leftNotice(rows[0].name, only.value)
          : { message: errorText(only.reason), kind: 'error' as const };
      this.o.notify(notice.message, notice.kind);
    } else if (failures > 0) {
      this.o.notify(bulkDeleteFailure(failures), 'error');
    }
    this.o.track('project.deleted', { source, count: rows.length - failures });
    return failures;
  }

  /** Writes each archive in turn; `progress` gets "Export i/n…". */
  async exportArchives(
    rows: readonly ProjectRecord[],
    folder: string,
    progress: (text: string | null) => void,
  ): Promise<void> {
    const existing = new Set(
      (await this.o.files.fs.readDir(folder).catch(() => [])).map((entry) => entry.name),
    );
    const targets = archiveTargets(folder, rows, existing);
    let succeeded = 0;
    for (const [at, row] of rows.entries()) {
      progress(`Export ${at + 1}/${rows.length}…`);
      try {
        await this.o.exportArchive(row, targets[at].archivePath);
        succeeded++;
      } catch (err) {
        console.error('[library] archive export failed:', err);
      }
    }
    progress(null);
    const outcome = archiveOutcome(succeeded, rows.length - succeeded);
    this.o.notify(outcome.message, outcome.kind);
    this.o.track('project.exported_archive', { source: 'home_bulk', count: succeeded });
  }

  /**
   * Attaches the project to the series: the series takes its cast (seeded or merged), the
   * document carries the series in both copies, the row points to it.
   */
  async attach(row: ProjectRecord, seriesId: string): Promise<boolean> {
    try {
      const { path, document } = await this.#sourceOf(row);
      const series = await this.o.series.read(seriesId);
      if (!series) throw new Error(SERIES_MISSING);
      const attached = attachProject(series, document);
      await this.o.series.write(attached.series);
      await this.o.files.saveProjectToAbsolutePath(path, attached.project);
      const other = path === row.path ? row.appDataPath : row.path;
      if (other && other !== path && (await this.o.files.fs.exists(other).catch(() => false))) {
        await this.o.files
          .saveProjectToAbsolutePath(other, attached.project)
          .catch((err) => console.warn('[series] autre copie non mise à jour :', err));
      }
      await this.o.index.setProjectSeries(row.id, seriesId);
      this.o.list.patch(row.id, { seriesId });
      return true;
    } catch (err) {
      console.error('[series] attach failed:', err);
      this.o.notify(ATTACH_FAILED, 'error');
      return false;
    }
  }

  /** A series named after the project, with the project attached; removed again on failure. */
  async seriesFromProject(row: ProjectRecord): Promise<Series | null> {
    let series: Series;
    try {
      series = await this.o.series.create(row.name);
    } catch (err) {
      console.error('[series] create failed:', err);
      this.o.notify(SERIES_FROM_PROJECT_FAILED, 'error');
      return null;
    }
    if (await this.attach(row, series.id)) return series;
    await this.o.series.remove(series.id).catch(() => {});
    return null;
  }

  /** Only the row loses its series; the document follows at its next opening. */
  async detach(row: ProjectRecord): Promise<void> {
    try {
      await this.o.index.setProjectSeries(row.id, null);
      this.o.list.patch(row.id, { seriesId: undefined });
    } catch (err) {
      console.error('[series] detach failed:', err);
      this.o.notify(DETACH_FAILED, 'error');
    }
  }

  /** The episodes become independent projects with their cast; then the file goes. */
  async deleteSeries(seriesId: string, rows: readonly ProjectRecord[]): Promise<void> {
    for (const row of rows.filter((each) => each.seriesId === seriesId)) {
      await this.o.index.setProjectSeries(row.id, null);
      this.o.list.patch(row.id, { seriesId: undefined });
    }
    await this.o.series.remove(seriesId);
  }

  /**
   * Drop on a series: cloud projects and members already there are skipped; the others are
   * attached one by one, with "Rattachement i/n…" from 10 projects.
   */
  async attachMany(
    rows: readonly ProjectRecord[],
    seriesId: string,
    progress: (text: string | null) => void,
  ): Promise<void> {
    const cloud = rows.filter((row) => isCloudProject(row, this.o.cloud)).length;
    const todo = rows.filter(
      (row) => !isCloudProject(row, this.o.cloud) && row.seriesId !== seriesId,
    );
    let allDone = true;
    for (const [at, row] of todo.entries()) {
      if (todo.length >= 10) progress(`Rattachement ${at + 1}/${todo.length}…`);
      allDone = (await this.attach(row, seriesId)) && allDone;
    }
    progress(null);
    if (allDone && cloud > 0) {
      const s = cloud > 1 ? 's' : '';
      this.o.notify(
        `${cloud} projet${s} cloud ignoré${s} : un projet cloud ne se rattache pas à une série.`,
        'info',
      );
    }
  }
}
