import { normalizeRange, type TimeRange } from './export-range';
import {
  bootstrappedExportSettings,
  defaultExportSettings,
  normaliseBandMarkerStyle,
  normalizeRangesByProject,
  readExportSettings,
  withResetScope,
  type ExportAppearance,
  type ExportOptions,
  type ExportSettings,
  type LastUsed,
} from './export-settings';
import type { FileSystem } from './file-system';
import { SettingsFile, type FileText } from './settings-file.svelte';

/** At most one write of the file per this many milliseconds. */
export const EXPORT_SETTINGS_WRITE_SPACING_MS = 250;
/** Range changes are written this long after the last of a burst. */
export const RANGE_WRITE_DELAY_MS = 300;

export interface ExportSettingsStoreOptions {
  fs: FileSystem;
  /** This window's label; only the "main" window writes the file. */
  windowLabel?: () => string | null;
}

export type LastUsedChange = Partial<Omit<LastUsed, 'options'>> & {
  options?: Partial<ExportOptions>;
};

/** The export settings of this page: the file's state, plus what an export keeps in memory. */
export class ExportSettingsStore {
  settings: ExportSettings = $state.raw(defaultExportSettings());
  /** Whether the next video export carries sound; in memory only. */
  includeAudio = $state(true);

  private readonly file: SettingsFile;
  private locked: { appearance: ExportAppearance; sidebarWidth: number } | null = null;
  private rangeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(options: ExportSettingsStoreOptions) {
    this.file = new SettingsFile({
      fs: options.fs,
      name: 'export-settings.json',
      tag: '[export-settings]',
      windowLabel: options.windowLabel,
      spacingMs: EXPORT_SETTINGS_WRITE_SPACING_MS,
    });
  }

  /** Reads the file once per page; later calls share the first. Never rejects. */
  loadExportSettings(): Promise<void> {
    return this.file.load((file) => this.apply(file));
  }

  /** Resolves once every pending write was done. */
  saved(): Promise<void> {
    return this.file.settled();
  }

  updateAppearance(change: Partial<ExportAppearance>): void {
    const appearance = { ...this.settings.appearance, ...change };
    if (change.bandMarkerStyle) {
      appearance.bandMarkerStyle = normaliseBandMarkerStyle(change.bandMarkerStyle);
    }
    this.replace({ ...this.settings, appearance });
  }

  /** Sets last-used choices; given `options` are merged into the stored ones. */
  updateLastUsed(change: LastUsedChange): void {
    const current = this.settings.lastUsed;
    const options = { ...current.options, ...change.options } as ExportOptions;
    this.replace({ ...this.settings, lastUsed: { ...current, ...change, options } });
  }

  updateLastUsedOptions(change: Partial<ExportOptions>): void {
    this.updateLastUsed({ options: change });
  }

  setLastOutputFolder(path: string | null): void {
    this.replace({ ...this.settings, lastOutputFolder: path });
  }

  getProjectRange(projectId: string): TimeRange | null {
    return this.settings.rangesByProject[projectId] ?? null;
  }

  /** Keeps a project's range (a range that is not finite or not ordered is not kept). */
  setProjectRange(projectId: string, range: TimeRange): void {
    this.replaceRanges({ ...this.settings.rangesByProject, [projectId]: range });
  }

  clearProjectRange(projectId: string): void {
    const ranges = { ...this.settings.rangesByProject };
    delete ranges[projectId];
    this.replaceRanges(ranges);
  }

  /** The project's saved range fitted to the media, else the whole duration. */
  resolveProjectRange(projectId: string, durationSec: number, fps = 25): TimeRange {
    const saved = this.getProjectRange(projectId);
    return saved
      ? normalizeRange(saved, durationSec, fps)
      : normalizeRange({ startSec: 0 }, durationSec, fps);
  }

  /** Sound on, whole band, no loop or track chosen; written with the next change. */
  resetProjectScopedExportOptions(): void {
    this.includeAudio = true;
    this.settings = withResetScope(this.settings);
  }

  /** Freezes the appearance and the sidebar width for the export that starts. */
  lockExportAppearance(sidebarWidth: number): void {
    this.locked = { appearance: structuredClone(this.settings.appearance), sidebarWidth };
  }

  unlockExportAppearance(): void {
    this.locked = null;
  }

  /** The appearance an export draws with: the locked one during an export. */
  exportAppearance(): ExportAppearance {
    return this.locked?.appearance ?? this.settings.appearance;
  }

  exportSidebarWidth(fallback: number): number {
    return this.locked?.sidebarWidth ?? fallback;
  }

  /**
   * Imports the export block of an older project document, once: later calls log a warning and
   * change nothing.
   */
  async bootstrapFromLegacyProject(oldBlock: unknown): Promise<void> {
    await this.loadExportSettings();
    const next = bootstrappedExportSettings(this.settings, oldBlock);
    if (!next) {
      console.warn('[export-settings] réglages d’export déjà importés d’un projet : ignoré');
      return;
    }
    this.replace(next);
  }

  private replace(next: ExportSettings): void {
    this.settings = next;
    this.file.write(next);
  }

  private replaceRanges(ranges: Record<string, TimeRange>): void {
    this.settings = { ...this.settings, rangesByProject: normalizeRangesByProject(ranges) };
    if (this.rangeTimer !== null) clearTimeout(this.rangeTimer);
    this.rangeTimer = setTimeout(() => {
      this.rangeTimer = null;
      this.file.write(this.settings);
    }, RANGE_WRITE_DELAY_MS);
  }

  private apply(file: FileText): undefined {
    if ('error' in file) {
      console.error('[export-settings] lecture impossible, valeurs par défaut :', file.error);
      return;
    }
    const read = readExportSettings(file.text);
    if (read.problem) {
      console.warn('[export-settings] fichier invalide, valeurs par défaut :', read.error ?? '');
    }
    this.settings = read.settings;
  }
}
