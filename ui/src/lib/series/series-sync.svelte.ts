import type { Role, RoleCategory, ZezeraProject } from '$lib/document';
import type { ProjectRecord } from '$lib/projects';
import { castFingerprint, type Series } from './series';
import type { SeriesStore } from './series-store';

export const SERIES_WRITE_DELAY_MS = 800;
export const DETACH_FAILED = 'Impossible de détacher ce projet de la série.';

/** The series of the open episode, as the editor shows it. */
export interface EpisodeSeries {
  seriesId: string;
  seriesName: string;
  /** The series file is gone: the episode works on its own cast ("Série introuvable"). */
  missing: boolean;
  /** Roles of this episode only: not in the series, used by its phrases. */
  retainedRoleIds: string[];
}

export interface SeriesSyncOptions {
  store: Pick<SeriesStore, 'read' | 'write'>;
  delayMs?: number;
}

/** The document without its series (and the series roles it hid). */
export function withoutSeries(document: ZezeraProject): ZezeraProject {
  const { seriesId: _seriesId, ...metadata } = document.metadata;
  const { hiddenRoleIds: _hidden, ...ui } = document.ui;
  return { ...document, metadata, ui };
}

/**
 * Keeps the open episode's cast and its series in step: at opening the series' cast replaces
 * the episode's (roles only this episode uses are kept), and afterwards each change of the
 * cast is written to the series 800 ms after the last one, unless the cast is unchanged.
 */
export class SeriesSync {
  episode: EpisodeSeries | null = $state(null);
  readonly #o: SeriesSyncOptions;
  #generation = 0;
  #series: Series | null = null;
  #retainedCategoryIds: string[] = [];
  #lastWritten = '';
  #timer: ReturnType<typeof setTimeout> | null = null;
  #pending: ZezeraProject | null = null;

  constructor(options: SeriesSyncOptions) {
    this.#o = options;
  }

  /**
   * The document an opening installs, for the project's index row. A newer opening makes an
   * older one's answer moot: it then rejects.
   */
  async prepare(row: ProjectRecord | null, document: ZezeraProject): Promise<ZezeraProject> {
    await this.flush();
    const generation = ++this.#generation;
    this.#series = null;
    this.episode = null;
    if (!row || row.isCloud || !row.seriesId) return withoutSeries(document);
    const seriesId = row.seriesId;
    const series = await this.#o.store.read(seriesId);
    if (generation !== this.#generation)
      throw new Error('ouverture remplacée par une plus récente');
    const episode = { ...document, metadata: { ...document.metadata, seriesId } };
    if (!series) {
      this.episode = { seriesId, seriesName: '', missing: true, retainedRoleIds: [] };
      return episode;
    }
    const inSeries = new Set(series.roles.map((role) => role.id));
    const used = new Set(document.phrases.map((phrase) => phrase.roleId));
    const retained = document.roles.filter((role) => !inSeries.has(role.id) && used.has(role.id));
    const seriesCategories = series.roleCategories ?? [];
    const retainedCategories = (document.roleCategories ?? []).filter(
      (category) =>
        !seriesCategories.some((own) => own.id === category.id) &&
        retained.some((role) => role.categoryId === category.id),
    );
    const roles: Role[] = [...structuredClone(series.roles), ...retained];
    const hidden = document.ui.hiddenRoleIds?.filter((id) => roles.some((role) => role.id === id));
    this.#series = series;
    this.#retainedCategoryIds = retainedCategories.map((category) => category.id);
    this.#lastWritten = castFingerprint(series);
    this.episode = {
      seriesId,
      seriesName: series.name,
      missing: false,
      retainedRoleIds: retained.map((role) => role.id),
    };
    return {
      ...episode,
      roles,
      customSigns: structuredClone(series.customSigns),
      roleCategories: [...structuredClone(seriesCategories), ...retainedCategories],
      ui: { ...episode.ui, ...(hidden ? { hiddenRoleIds: hidden } : {}) },
    };
  }

  /** A change of the open document: its cast goes to the series after the delay. */
  changed(document: ZezeraProject): void {
    if (!this.#series || document.metadata.seriesId !== this.#series.id) return;
    this.#pending = document;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => void this.flush(), this.#o.delayMs ?? SERIES_WRITE_DELAY_MS);
  }

  /** Writes a pending change now (closing or switching the project). */
  async flush(): Promise<void> {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    const document = this.#pending;
    this.#pending = null;
    const series = this.#series;
    if (!document || !series || !this.episode) return;
    const retained = new Set(this.episode.retainedRoleIds);
    const retainedCategories = new Set(this.#retainedCategoryIds);
    const next: Series = {
      ...series,
      roles: document.roles.filter((role) => !retained.has(role.id)),
      customSigns: document.customSigns,
      roleCategories: (document.roleCategories ?? []).filter(
        (category: RoleCategory) => !retainedCategories.has(category.id),
      ),
    };
    const fingerprint = castFingerprint(next);
    if (fingerprint === this.#lastWritten) return;
    try {
      this.#series = await this.#o.store.write(next);
      this.#lastWritten = fingerprint;
    } catch (err) {
      // The next change tries again.
      console.error('[series] écriture de la série impossible :', err);
    }
  }

  /** Closing the project: the pending change is written, then nothing more is followed. */
  async stop(): Promise<void> {
    await this.flush();
    this.#generation++;
    this.#series = null;
    this.episode = null;
  }
}
