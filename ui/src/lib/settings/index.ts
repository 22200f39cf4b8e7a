import { ExportPresetsStore } from './export-presets.svelte';
import { ExportSettingsStore } from './export-settings.svelte';
import { bridgeFileSystem } from './file-system';
import { PreferencesStore } from './preferences.svelte';

export * from './export-range';
export * from './statuses';
export { appliedTheme, followTheme, rememberTheme, THEME_STORAGE_KEY, windowTheme } from './theme';
export type * from './preferences';
export type * from './export-settings';
export type { ExportPreset, PresetLook, ProjectExportLook } from './export-presets';
export type { PreferencesHooks } from './preferences.svelte';
export { PreferencesStore, ExportSettingsStore, ExportPresetsStore };

/** The page's preferences. */
export const preferences = new PreferencesStore({ fs: bridgeFileSystem });
/** The page's export settings. */
export const exportSettings = new ExportSettingsStore({ fs: bridgeFileSystem });
/** The page's export presets. */
export const exportPresets = new ExportPresetsStore({ fs: bridgeFileSystem, exportSettings });

/**
 * The settings part of the page's critical start-up: preferences, export presets and export
 * settings, read at once. Each falls back to its defaults on its own, so this never rejects.
 */
export async function loadSettings(): Promise<void> {
  await Promise.all([
    preferences.load(),
    exportPresets.loadExportPresets(),
    exportSettings.loadExportSettings(),
  ]);
}
