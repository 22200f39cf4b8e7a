import { invoke } from '$lib/bridge';
import { logToNative } from '$lib/bridge/log';
import type { MigrationHooks } from './migrate';

function warnInLog(message: string): void {
  logToNative('warn', message, 'document').catch(() => console.warn(message));
}

/**
 * The migration's background work wired to the native side: the waveform block goes to
 * `save_waveform_cache` (the mix cache), warnings to the log. `importLegacyExport` is the export
 * settings store's one-time import of a legacy export block.
 */
export function bridgeMigrationHooks(
  importLegacyExport?: MigrationHooks['importLegacyExport'],
): MigrationHooks {
  return {
    importLegacyExport,
    saveWaveformCache: (handoff) => invoke('save_waveform_cache', { ...handoff }),
    warn: warnInLog,
  };
}
