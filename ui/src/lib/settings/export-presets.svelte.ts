import * as dialog from '$lib/bridge/dialog';
import {
  appliedPreset,
  currentLook,
  importablePresets,
  isPresetModified,
  mergeImportedPresets,
  newPreset,
  presetFileName,
  presetsFile,
  readPresetsFile,
  singlePresetFile,
  withLook,
  type ExportPreset,
  type PresetLook,
  type ProjectExportLook,
} from './export-presets';
import type { ExportSettingsStore } from './export-settings.svelte';
import type { FileSystem } from './file-system';
import { SettingsFile, type FileText } from './settings-file.svelte';
import { parseJson, toJsonText } from './values';

export interface ExportPresetsStoreOptions {
  fs: FileSystem;
  /** Holds the export appearance that presets save and set. */
  exportSettings: ExportSettingsStore;
  /** This window's label; only the "main" window writes the file. */
  windowLabel?: () => string | null;
  newId?: () => string;
  now?: () => Date;
}

/** The user's saved looks of the band, and the default one for projects without a preset. */
export class ExportPresetsStore {
  presets: ExportPreset[] = $state.raw([]);
  defaultPresetId: string | null = $state(null);

  private readonly fs: FileSystem;
  private readonly exportSettings: ExportSettingsStore;
  private readonly file: SettingsFile;
  private readonly newId: () => string;
  private readonly now: () => Date;

  constructor(options: ExportPresetsStoreOptions) {
    this.fs = options.fs;
    this.exportSettings = options.exportSettings;
    this.newId = options.newId ?? (() => crypto.randomUUID());
    this.now = options.now ?? (() => new Date());
    this.file = new SettingsFile({
      fs: options.fs,
      name: 'export-presets.json',
      tag: '[presets]',
      windowLabel: options.windowLabel,
    });
  }

  /** Reads the file once per page; later calls share the first. Never rejects. */
  loadExportPresets(): Promise<void> {
    return this.file.load((file) => this.apply(file));
  }

  /** Resolves once every pending write was done. */
  saved(): Promise<void> {
    return this.file.settled();
  }

  preset(id: string): ExportPreset | undefined {
    return this.presets.find((preset) => preset.id === id);
  }

  /** The look being edited for `project`. */
  currentLook(project: ProjectExportLook): PresetLook {
    return currentLook(this.exportSettings.exportAppearance(), project);
  }

  /** Saves the current look under `name`; the project's export fields now name that preset. */
  saveCurrentLookAsPreset(
    name: string,
    project: ProjectExportLook,
  ): { preset: ExportPreset; project: ProjectExportLook } {
    const look = this.currentLook(project);
    const preset = newPreset(name, look, this.newId(), this.now().toISOString());
    this.replace([...this.presets, preset]);
    return { preset, project: { ...project, appliedPresetId: preset.id } };
  }

  updatePresetWithCurrentLook(id: string, project: ProjectExportLook): void {
    const look = this.currentLook(project);
    this.replace(
      this.presets.map((preset) => (preset.id === id ? withLook(preset, look) : preset)),
    );
  }

  /** Sets the export appearance from the preset; gives the project's new export fields. */
  applyPreset(id: string, project: ProjectExportLook): ProjectExportLook | null {
    const preset = this.preset(id);
    if (!preset) return null;
    const applied = appliedPreset(preset, this.exportSettings.settings.appearance, project);
    this.exportSettings.updateAppearance(applied.appearance);
    return applied.project;
  }

  /** Whether the look differs from the project's applied preset (false without one). */
  isModified(project: ProjectExportLook): boolean {
    const preset = project.appliedPresetId ? this.preset(project.appliedPresetId) : undefined;
    return preset ? isPresetModified(preset, this.currentLook(project)) : false;
  }

  /** A blank name keeps the old one. */
  renamePreset(id: string, name: string): void {
    const trimmed = name.trim();
    if (!trimmed) return;
    this.replace(
      this.presets.map((preset) => (preset.id === id ? { ...preset, name: trimmed } : preset)),
    );
  }

  deletePreset(id: string): void {
    const presets = this.presets.filter((preset) => preset.id !== id);
    this.replace(presets, this.defaultPresetId === id ? null : this.defaultPresetId);
  }

  setDefaultPreset(id: string | null): void {
    this.replace(this.presets, id);
  }

  /** Writes every preset to a file the user picks; false when cancelled. */
  async exportAllPresets(): Promise<boolean> {
    const path = await dialog.save({
      defaultPath: 'export-presets.json',
      filters: [{ name: 'Export Presets', extensions: ['json'] }],
    });
    if (!path) return false;
    await this.fs.writeText(path, toJsonText(presetsFile(this.presets, this.defaultPresetId)));
    return true;
  }

  /** Writes one preset to a file the user picks; false when cancelled or unknown. */
  async exportPreset(id: string): Promise<boolean> {
    const preset = this.preset(id);
    if (!preset) return false;
    const path = await dialog.save({
      defaultPath: presetFileName(preset.name),
      filters: [{ name: 'Export Preset', extensions: ['json'] }],
    });
    if (!path) return false;
    await this.fs.writeText(path, toJsonText(singlePresetFile(preset)));
    return true;
  }

  /** Imports the presets of a file the user picks; the number imported (0: nothing changed). */
  async importPresets(): Promise<number> {
    const path = await dialog.open({ filters: [{ name: 'JSON', extensions: ['json'] }] });
    if (!path) return 0;
    const parsed = parseJson(await this.fs.readText(path));
    const imported = parsed.ok ? importablePresets(parsed.value) : [];
    if (imported.length) {
      this.replace(mergeImportedPresets(this.presets, imported, this.newId));
    }
    return imported.length;
  }

  private replace(presets: ExportPreset[], defaultPresetId = this.defaultPresetId): void {
    this.presets = presets;
    this.defaultPresetId = defaultPresetId;
    this.file.write(presetsFile(presets, defaultPresetId));
  }

  private apply(file: FileText): undefined {
    if ('error' in file) {
      console.error('[presets] lecture des préréglages impossible :', file.error);
      return;
    }
    const read = readPresetsFile(file.text);
    this.presets = read.presets;
    this.defaultPresetId = read.defaultPresetId;
  }
}
