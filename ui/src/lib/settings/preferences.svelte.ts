import * as dialog from '$lib/bridge/dialog';
import type { FileSystem } from './file-system';
import {
  exportedPreferences,
  firstRunMode,
  freshPreferences,
  importedPreferences,
  preferencesFallback,
  readPreferences,
  resetPreferences,
  withPreference,
  type FirstRunMode,
  type Platform,
  type PreferenceKey,
  type Preferences,
  type PreferencesRead,
} from './preferences';
import { SettingsFile, type FileText } from './settings-file.svelte';
import * as statuses from './statuses';
import { parseJson, toJsonText } from './values';

const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];

/** What the store calls outside itself; both may be connected after the store is made. */
export interface PreferencesHooks {
  /** Records a usage analytics event. */
  track: (event: string) => void;
  /** Clears `status` from every project row of the projects index. */
  clearProjectStatus: (status: string) => Promise<unknown>;
}

export interface PreferencesStoreOptions {
  fs: FileSystem;
  /** The running system (default Linux). */
  platform?: Platform;
  /** This window's label; only the "main" window writes the file. */
  windowLabel?: () => string | null;
  hooks?: Partial<PreferencesHooks>;
}

const PROBLEM_LOGS = {
  missing: ['warn', '[preferences] aucun fichier de préférences : valeurs par défaut'],
  malformed: ['warn', '[preferences] fichier de préférences mal formé : valeurs par défaut'],
  unparsable: ['error', '[preferences] préférences illisibles, valeurs par défaut :'],
  unreadable: ['error', '[preferences] préférences illisibles, valeurs par défaut :'],
} as const;

function logProblem(read: PreferencesRead): void {
  if (!read.problem) return;
  const [level, message] = PROBLEM_LOGS[read.problem];
  if (read.error === undefined) console[level](message);
  else console[level](message, read.error);
}

/**
 * The application's preferences for this page. Every change is checked as the preferences
 * table says, replaces `values` and is saved in the background; saves wait for the first load.
 */
export class PreferencesStore {
  values: Preferences;
  /** The onboarding the start calls for, known once loaded. */
  firstRunMode: FirstRunMode = $state('consent-only');

  private readonly fs: FileSystem;
  private readonly platform: Platform;
  private readonly file: SettingsFile;
  private readonly hooks: Partial<PreferencesHooks>;

  constructor(options: PreferencesStoreOptions) {
    this.fs = options.fs;
    this.platform = options.platform ?? 'linux';
    this.values = $state.raw(freshPreferences(this.platform));
    this.hooks = { ...options.hooks };
    this.file = new SettingsFile({
      fs: options.fs,
      name: 'preferences.json',
      tag: '[preferences]',
      windowLabel: options.windowLabel,
    });
  }

  get loaded(): boolean {
    return this.file.loaded;
  }

  /** The status catalogue of the current values. */
  get catalogue(): statuses.Status[] {
    return statuses.statusCatalogue(this.values);
  }

  connect(hooks: Partial<PreferencesHooks>): void {
    Object.assign(this.hooks, hooks);
  }

  /** Reads the file once per page; later calls share the first. Never rejects. */
  load(): Promise<void> {
    return this.file.load((file) => this.apply(file));
  }

  /** Resolves once the first load is done. */
  whenLoaded(): Promise<void> {
    return this.file.whenLoaded();
  }

  /** Writes the current values, after the first load, on the main window only. */
  save(): void {
    this.file.write(this.values);
  }

  /** Resolves once every pending save was written. */
  saved(): Promise<void> {
    return this.file.settled();
  }

  set<K extends PreferenceKey>(key: K, value: Preferences[K]): void {
    this.replace(withPreference(this.values, key, value, this.platform));
  }

  renameOrRecolourStatus(key: string, change: { label?: string; color?: string }): void {
    this.replace(statuses.restyleStatus(this.values, key, change));
  }

  resetStatusOverride(key: string): void {
    this.replace(statuses.resetStatusOverride(this.values, key));
  }

  reorderStatuses(keys: readonly string[]): void {
    this.replace(statuses.reorderStatuses(this.values, keys));
  }

  /** The new status's key, or null when the label is empty. */
  addCustomStatus(label: string, color?: string): string | null {
    const added = statuses.addCustomStatus(this.values, label, color);
    if (added) this.replace(added.fields);
    return added?.key ?? null;
  }

  addSuggestedStatuses(keys: readonly string[]): void {
    this.replace(statuses.addSuggestedStatuses(this.values, keys));
  }

  /** Removes a custom status and clears it from every project that had it. */
  async deleteCustomStatus(key: string): Promise<void> {
    const next = statuses.deleteCustomStatus(this.values, key);
    if (next === this.values) return;
    this.replace(next);
    if (!this.hooks.clearProjectStatus) {
      console.error(`[preferences] statut ${key} non effacé des projets : index indisponible`);
      return;
    }
    await this.hooks.clearProjectStatus(key);
  }

  videoSource(projectId: string): 'original' | 'online' {
    return this.values.videoSourceByProject[projectId] ?? 'original';
  }

  setVideoSource(projectId: string, source: 'original' | 'online'): void {
    this.setEntry('videoSourceByProject', projectId, source);
  }

  /**
   * The local copy of a cloud project's video. Asked with a source other than the one the copy
   * was made from, the entry is forgotten and there is none.
   */
  localOriginal(projectId: string, source?: string): string | null {
    const recorded = this.values.localOriginalSourceByProject[projectId];
    if (source !== undefined && recorded !== undefined && recorded !== source) {
      this.setLocalOriginal(projectId, null);
      return null;
    }
    return this.values.localOriginalByProject[projectId] ?? null;
  }

  /** Records the local copy and the source it was made from; a null path forgets both. */
  setLocalOriginal(projectId: string, path: string | null, source?: string): void {
    const next = withPreference(
      this.values,
      'localOriginalByProject',
      withEntry(this.values.localOriginalByProject, projectId, path ?? undefined),
      this.platform,
    );
    this.replace(
      withPreference(
        next,
        'localOriginalSourceByProject',
        withEntry(next.localOriginalSourceByProject, projectId, path ? source : undefined),
        this.platform,
      ),
    );
  }

  waveformKind(projectId: string): 'mix' | 'voice' {
    return this.values.waveformKindByProject[projectId] ?? 'mix';
  }

  setWaveformKind(projectId: string, kind: 'mix' | 'voice'): void {
    this.setEntry('waveformKindByProject', projectId, kind);
  }

  isDialogDismissed(key: string): boolean {
    return this.values.dismissedDialogs[key] === true;
  }

  dismissDialog(key: string): void {
    this.setEntry('dismissedDialogs', key, true);
  }

  resetDismissedDialogs(): void {
    this.set('dismissedDialogs', {});
  }

  /** Back to the defaults, keeping the consent, release notes and onboarding state. */
  reset(): void {
    this.replace(resetPreferences(this.values, this.platform));
    this.track('ui.preferences_reset');
  }

  /** Asks where, writes the exportable preferences; false when the user cancelled. */
  async exportToFile(): Promise<boolean> {
    const path = await dialog.save({
      title: 'Exporter les préférences',
      defaultPath: 'velmiran-preferences.json',
      filters: JSON_FILTER,
    });
    if (!path) return false;
    await this.fs.writeText(path, toJsonText(exportedPreferences(this.values)));
    this.track('ui.preferences_exported');
    return true;
  }

  /**
   * Asks for a file and replaces the preferences with it; false when the user cancelled.
   * Rejects with "Fichier de préférences invalide" when the file is not a JSON object.
   */
  async importFromFile(): Promise<boolean> {
    const path = await dialog.open({ title: 'Importer les préférences', filters: JSON_FILTER });
    if (!path) return false;
    const parsed = parseJson(await this.fs.readText(path));
    const next = parsed.ok ? importedPreferences(this.values, parsed.value, this.platform) : null;
    if (!next) throw new Error('Fichier de préférences invalide');
    this.replace(next);
    this.track('ui.preferences_imported');
    return true;
  }

  private setEntry<K extends 'videoSourceByProject' | 'waveformKindByProject' | 'dismissedDialogs'>(
    key: K,
    entry: string,
    value: Preferences[K][string],
  ): void {
    const entries = this.values[key] as Record<string, Preferences[K][string]>;
    this.set(key, withEntry(entries, entry, value) as Preferences[K]);
  }

  private replace(next: Preferences): void {
    if (next === this.values) return;
    this.values = next;
    this.save();
  }

  private track(event: string): void {
    this.hooks.track?.(event);
  }

  /** Takes the file's preferences; gives them back to be written when a migration set a switch. */
  private apply(file: FileText): Preferences | undefined {
    const read =
      'error' in file
        ? preferencesFallback('unreadable', this.platform, file.error)
        : readPreferences(file.text, this.platform);
    logProblem(read);
    this.values = read.preferences;
    this.firstRunMode = firstRunMode(read);
    return read.migrated ? read.preferences : undefined;
  }
}

/** A copy of `record` with `key` set to `value`, or without `key` when `value` is undefined. */
function withEntry<T>(
  record: Record<string, T>,
  key: string,
  value: T | undefined,
): Record<string, T> {
  const copy = { ...record };
  if (value === undefined) delete copy[key];
  else copy[key] = value;
  return copy;
}
