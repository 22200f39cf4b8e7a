import { describe, expect, it, vi } from 'vitest';
import { ExportSettingsStore } from '$lib/settings';
import { MemoryFileSystem } from '$lib/settings/memory-file-system';
import { currentSetup, resumeExport } from './export-history';
import { RecentExports } from './export-state.svelte';

const FILE = { path: '/films/essai.srt', loopLabel: null, loopIndex: null, durationSec: 0 };

function session() {
  const settings = new ExportSettingsStore({ fs: new MemoryFileSystem() });
  const recent = new RecentExports();
  const openScreen = vi.fn();
  /** An export of `panel` started now, then its files written after `later` changed things. */
  const exported = (panel: string, later: () => void) => {
    const setup = currentSetup(panel, 'p1', settings);
    later();
    recent.add('p1', 'srt', [FILE], setup);
    return recent.forProject('p1')[0];
  };
  return { settings, recent, openScreen, exported };
}

describe('taking an export of the session up again', () => {
  it('puts back the choices and range it started with and opens its panel', () => {
    const { settings, openScreen, exported } = session();
    settings.updateLastUsed({ category: 'srt', options: { subtitleFormat: 'ass' } });
    settings.setProjectRange('p1', { startSec: 2, endSec: 8 });
    const entry = exported('srt', () =>
      settings.updateLastUsedOptions({ exportMode: 'loops', subtitleFormat: 'srt' }),
    );
    settings.updateLastUsed({ category: 'video', options: { srtRolePrefix: false } });
    settings.setProjectRange('p1', { startSec: 0, endSec: 1 });

    resumeExport(entry, openScreen, settings);
    const { lastUsed } = settings.settings;
    expect([
      lastUsed.category,
      lastUsed.options.subtitleFormat,
      lastUsed.options.exportMode,
    ]).toEqual(['srt', 'ass', 'whole']);
    expect(lastUsed.options.srtRolePrefix).toBe(true);
    expect(settings.getProjectRange('p1')).toEqual({ startSec: 2, endSec: 8 });
    expect(openScreen).toHaveBeenCalledExactlyOnceWith('srt');
  });

  it('an export made without a range clears the range set since', () => {
    const { settings, openScreen, exported } = session();
    const entry = exported('image', () => {});
    settings.setProjectRange('p1', { startSec: 3, endSec: 4 });
    resumeExport(entry, openScreen, settings);
    expect(settings.getProjectRange('p1')).toBeNull();
    expect(openScreen).toHaveBeenCalledExactlyOnceWith('image');
  });
});
