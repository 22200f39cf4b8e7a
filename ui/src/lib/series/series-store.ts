import { joinPath, type FileSystem } from '$lib/files';
import { compareFrench } from '$lib/library/filters';
import { newSeries, parseSeries, type Series } from './series';

export interface SeriesStoreOptions {
  fs: FileSystem;
  /** The app-data folder or its placeholder. */
  appDataDir?: string;
  now?: () => Date;
  newId?: () => string;
}

/** The series files, "series/<id>.json" under the app-data folder, two-space JSON. */
export class SeriesStore {
  readonly #fs: FileSystem;
  readonly #folder: string;
  readonly #now: () => Date;
  readonly #newId: () => string;

  constructor(options: SeriesStoreOptions) {
    this.#fs = options.fs;
    this.#folder = joinPath(options.appDataDir ?? '$APPDATA', 'series');
    this.#now = options.now ?? (() => new Date());
    this.#newId = options.newId ?? (() => crypto.randomUUID());
  }

  #path(id: string): string {
    if (!/^[A-Za-z0-9_-]+$/.test(id)) throw new Error(`Identifiant de série invalide : ${id}`);
    return joinPath(this.#folder, `${id}.json`);
  }

  /** Every readable series, by name in French order; unreadable files are skipped. */
  async list(): Promise<Series[]> {
    await this.#fs.mkdir(this.#folder);
    const files = (await this.#fs.readDir(this.#folder)).filter(
      (entry) => entry.isFile && entry.name.endsWith('.json'),
    );
    const read = await Promise.all(
      files.map(async (entry) => {
        const series = await this.#readFile(joinPath(this.#folder, entry.name));
        if (!series) console.warn(`[series] fichier de série illisible ignoré : ${entry.name}`);
        return series;
      }),
    );
    return read
      .filter((series): series is Series => series !== null)
      .sort((a, b) => compareFrench(a.name, b.name));
  }

  /** The series, or null when it is missing or unreadable. */
  async read(id: string): Promise<Series | null> {
    try {
      return await this.#readFile(this.#path(id));
    } catch {
      return null;
    }
  }

  async #readFile(path: string): Promise<Series | null> {
    try {
      return parseSeries(JSON.parse(await this.#fs.readText(path)));
    } catch {
      return null;
    }
  }

  /** Writes the series with `updatedAt` set to now; answers what was written. */
  async write(series: Series): Promise<Series> {
    const stamped = { ...series, updatedAt: this.#now().toISOString() };
    const path = this.#path(series.id);
    await this.#fs.mkdir(this.#folder);
    await this.#fs.writeText(path, `${JSON.stringify(stamped, null, 2)}\n`);
    return stamped;
  }

  async create(name: string): Promise<Series> {
    return this.write(newSeries(this.#newId(), name, this.#now()));
  }

  async remove(id: string): Promise<void> {
    const path = this.#path(id);
    if (await this.#fs.exists(path)) await this.#fs.remove(path);
  }
}
