import { afterEach, describe, expect, it } from 'vitest';
import { ExportPresetsStore } from './export-presets.svelte';
import { ExportSettingsStore } from './export-settings.svelte';
import { MemoryFileSystem } from './memory-file-system';
import { PreferencesStore } from './preferences.svelte';

let stop = () => {};

/** Lets scheduled effects run (tests resolve Svelte's server entry, whose flushSync does nothing). */
function settle(): Promise<void> {
  return new Promise((done) => setTimeout(done));
}

/** Runs `read` in an effect and gives back every value it saw. */
function watch<T>(read: () => T): T[] {
  const seen: T[] = [];
  stop = $effect.root(() => {
    $effect(() => {
      seen.push(read());
    });
  });
  return seen;
}

afterEach(() => stop());

describe('stores are reactive', () => {
  it('for the preferences and their loaded flag', async () => {
    const prefs = new PreferencesStore({ fs: new MemoryFileSystem(), windowLabel: () => 'main' });
    const seen = watch(() => `${prefs.loaded} ${prefs.values.theme} ${prefs.catalogue.length}`);
    await settle();
    await prefs.load();
    await settle();
    prefs.set('theme', 'light');
    prefs.addCustomStatus('Relu');
    await settle();
    expect(seen).toEqual(['false dark 3', 'true dark 3', 'true light 4']);
  });

  it('for the export settings and presets', async () => {
    const fs = new MemoryFileSystem();
    const settings = new ExportSettingsStore({ fs, windowLabel: () => 'main' });
    const presets = new ExportPresetsStore({ fs, exportSettings: settings });
    const seen = watch(
      () =>
        `${settings.settings.appearance.previewZoom} ${settings.includeAudio} ${presets.presets.length}`,
    );
    await settle();
    settings.updateAppearance({ previewZoom: 3 });
    settings.includeAudio = false;
    presets.saveCurrentLookAsPreset('Net', {});
    await settle();
    expect(seen).toEqual(['2 true 0', '3 false 1']);
  });
});
