/*
 * "Reprendre un export de la session…": each export of the session keeps what it was started
 * with, and taking one up again puts its choices and range back and reopens the export screen on
 * its panel.
 */
import { exportSettings, type ExportSettingsStore } from '$lib/settings';
import type { ExportSetup, RecentExport } from './export-state.svelte';

type SetupSettings = Pick<
  ExportSettingsStore,
  'settings' | 'updateLastUsed' | 'getProjectRange' | 'setProjectRange' | 'clearProjectRange'
>;

/** The choices an export of the screen's `panel` starts with now, copied. */
export function currentSetup(
  panel: string,
  projectId: string,
  settings: SetupSettings = exportSettings,
): ExportSetup {
  return {
    panel,
    lastUsed: structuredClone(settings.settings.lastUsed),
    range: settings.getProjectRange(projectId),
  };
}

/** Puts `entry`'s choices and range back, then shows the export screen on its panel. */
export function resumeExport(
  entry: RecentExport,
  openScreen: (panel: string) => void,
  settings: SetupSettings = exportSettings,
): void {
  settings.updateLastUsed(structuredClone(entry.setup.lastUsed));
  if (entry.setup.range) settings.setProjectRange(entry.projectId, entry.setup.range);
  else settings.clearProjectRange(entry.projectId);
  openScreen(entry.setup.panel);
}
