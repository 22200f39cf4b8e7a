import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';
import {
  appliedPreset,
  currentLook,
  importablePresets,
  isPresetModified,
  mergeImportedPresets,
  newPreset,
  presetFileName,
  readPresetsFile,
  upgradePreset,
  type ExportPreset,
} from './export-presets';
import { ExportPresetsStore } from './export-presets.svelte';
import { DEFAULT_APPEARANCE, normaliseBandMarkerStyle, type Watermark } from './export-settings';
import { ExportSettingsStore } from './export-settings.svelte';
import { MemoryFileSystem } from './memory-file-system';

const PATH = '$APPDATA/settings/export-presets.json';
const CREATED = '2024-03-01T10:00:00.000Z';

function preset(id: string, name: string, look: Partial<ExportPreset> = {}): ExportPreset {
  return { id, name, createdAt: CREATED, ...look };
}

function ids(counter = { n: 0 }): () => string {
  return () => `nouveau-${++counter.n}`;
}

const watermark: Watermark = {
  enabled: true,
  imageData: 'data:image/png;base64,AAAA',
  xPct: 82,
  yPct: 80,
  widthPct: 15,
  opacity: 100,
};

describe('upgrading older presets', () => {
  it.each<[unknown, number]>([
    ['center', 50],
    ['end', 83],
    ['start', 17],
    ['ailleurs', 17],
    [40, 40],
  ])('reads the playhead %o as %s', (position, percent) => {
    const old: Record<string, unknown> = { ...preset('a', 'A'), previewPlayheadPosition: position };
    const upgraded = upgradePreset(old as Record<string, unknown> & ExportPreset);
    expect(upgraded.previewPlayheadPosition).toBe(percent);
  });

  it('drops old fields and takes track names from character names when unset', () => {
    const old = {
      ...preset('a', 'A'),
      previewRoleVisibility: { r1: false },
      previewShowRoleLegend: true,
      previewShowCharacterNames: true,
    };
    expect(upgradePreset(old)).toEqual({ ...preset('a', 'A'), previewShowTrackNames: true });
    expect(upgradePreset({ ...old, previewShowTrackNames: false }).previewShowTrackNames).toBe(
      false,
    );
  });
});

describe('presets file', () => {
  it.each<[string | null, number]>([
    [null, 0],
    ['{"presets": "aucun"}', 0],
    ['pas du JSON', 0],
    [
      JSON.stringify({
        defaultPresetId: 'a',
        presets: [preset('a', 'A'), { id: 'b', name: 'B' }, 'c', preset('d', 'D')],
      }),
      2,
    ],
  ])('%s holds %s presets', (text, count) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const file = readPresetsFile(text);
    expect(file.presets).toHaveLength(count);
    expect(file.defaultPresetId).toBe(count ? 'a' : null);
    vi.restoreAllMocks();
  });

  it.each<[string, unknown, string[]]>([
    ['a presets file', { version: '1.0.0', presets: [preset('a', 'A'), { id: 'x' }] }, ['a']],
    ['a single-preset file', { version: '1.0.0', preset: preset('b', 'B') }, ['b']],
    ['a bare preset', preset('c', 'C'), ['c']],
    ['a list', [preset('d', 'D')], []],
    ['an entry without creation date', { id: 'e', name: 'E' }, []],
  ])('imports %s', (_, file, imported) => {
    expect(importablePresets(file).map((p) => p.id)).toEqual(imported);
  });
});

describe('merging imported presets', () => {
  it('renames a taken name, then counts from 2, with new ids', () => {
    const existing = [preset('s', 'Sombre')];
    const once = mergeImportedPresets(existing, [preset('x', 'Sombre')], ids());
    const twice = mergeImportedPresets(once, [preset('x', 'Sombre')], ids({ n: 1 }));
    expect(twice.map((p) => [p.id, p.name])).toEqual([
      ['s', 'Sombre'],
      ['nouveau-1', 'Sombre (importé)'],
      ['nouveau-2', 'Sombre (importé 2)'],
    ]);
  });

  it('replaces a preset with the same id in place and keeps free names', () => {
    const existing = [preset('a', 'Clair'), preset('b', 'Sombre')];
    const merged = mergeImportedPresets(
      existing,
      [preset('a', 'Clair v2', { previewZoom: 3 }), preset('c', 'Néon')],
      ids(),
    );
    expect(merged).toEqual([
      preset('a', 'Clair v2', { previewZoom: 3 }),
      preset('b', 'Sombre'),
      preset('c', 'Néon'),
    ]);
    expect(existing.map((p) => p.name)).toEqual(['Clair', 'Sombre']);
  });
});

describe('file names', () => {
  it.each([
    ['  Mon Preset: V2/final  ', 'mon-preset--v2-final.json'],
    ['A|B*C?"D<E>F\\G', 'a-b-c--d-e-f-g.json'],
    ['Tab\tet  espaces', 'tab-et-espaces.json'],
    ['   ', 'preset.json'],
  ])('%s is saved as %s', (name, fileName) => {
    expect(presetFileName(name)).toBe(fileName);
  });
});

describe('looks', () => {
  const appearance = { ...DEFAULT_APPEARANCE, previewZoom: 3 };

  it('take the band colour from the project and the normalised marker style', () => {
    expect(currentLook(appearance, { previewTimelineBgColor: '#222222' })).toEqual({
      ...appearance,
      previewTimelineBgColor: '#222222',
      bandMarkerStyle: normaliseBandMarkerStyle(undefined),
    });
    expect(currentLook(appearance, {}).previewTimelineBgColor).toBe('#0d0e14');
  });

  it('tell when the current look differs from the applied preset', () => {
    const look = currentLook(appearance, {});
    const saved = newPreset(' Net ', look, 'p', CREATED);
    expect(saved.name).toBe('Net');
    expect(isPresetModified(saved, look)).toBe(false);
    expect(isPresetModified(saved, { ...look, previewZoom: 4 })).toBe(true);

    const older = { ...saved } as Partial<ExportPreset>;
    for (const field of [
      'previewTimelineBgColor',
      'previewShowLoops',
      'bandMarkerStyle',
    ] as const) {
      delete older[field];
    }
    expect(isPresetModified(older as ExportPreset, { ...look, previewShowLoops: true })).toBe(
      false,
    );
    const withoutZoom = { ...saved, previewZoom: undefined };
    expect(isPresetModified(withoutZoom, look)).toBe(true);
  });

  it('compare watermarks by their picture and every other field', () => {
    const look = { ...currentLook(appearance, {}), previewWatermark: watermark };
    const saved = newPreset('Filigrane', look, 'p', CREATED);
    const same = { ...watermark, imageData: 'data:image/png;base64,AAAA' };
    expect(isPresetModified(saved, { ...look, previewWatermark: same })).toBe(false);
    const otherPicture = { ...watermark, imageData: 'data:image/png;base64,BBBB' };
    expect(isPresetModified(saved, { ...look, previewWatermark: otherPicture })).toBe(true);
    expect(isPresetModified(saved, { ...look, previewWatermark: { ...watermark, xPct: 1 } })).toBe(
      true,
    );
  });

  it('apply the preset’s look, keeping loop flags it lacks, and its colour to the project', () => {
    const current = { ...appearance, previewShowLoops: true, previewWatermark: watermark };
    const applied = appliedPreset(
      preset('p', 'Doux', {
        previewBgColor: '#333333',
        previewTimelineBgColor: '#444444',
        previewZoom: 1,
      }),
      current,
      { appliedPresetId: 'avant' },
    );
    expect(applied).toEqual({
      appearance: {
        ...appearance,
        previewShowLoops: true,
        previewBgColor: '#333333',
        previewZoom: 1,
      },
      project: { previewTimelineBgColor: '#444444', appliedPresetId: 'p' },
    });
    expect(current.previewWatermark).toBe(watermark);
  });
});

describe('store', () => {
  let shell: FakeRuntime;
  let fs: MemoryFileSystem;
  let settings: ExportSettingsStore;

  function store(label = 'main') {
    return new ExportPresetsStore({
      fs,
      exportSettings: settings,
      windowLabel: () => label,
      newId: ids(),
      now: () => new Date(CREATED),
    });
  }

  function stored(): unknown {
    return JSON.parse(fs.files.get(PATH) ?? 'null');
  }

  beforeEach(async () => {
    shell = new FakeRuntime().install();
    fs = new MemoryFileSystem();
    settings = new ExportSettingsStore({ fs, windowLabel: () => 'main' });
    await settings.loadExportSettings();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    uninstallRuntime();
    vi.restoreAllMocks();
  });

  it('loads upgraded presets, or none when the file cannot be read', async () => {
    const text = JSON.stringify({
      version: '1.0.0',
      defaultPresetId: 'a',
      presets: [{ ...preset('a', 'A'), previewPlayheadPosition: 'end' }],
    });
    fs = new MemoryFileSystem({ [PATH]: text });
    const presets = store();
    await presets.loadExportPresets();
    expect([presets.presets, presets.defaultPresetId]).toEqual([
      [preset('a', 'A', { previewPlayheadPosition: 83 })],
      'a',
    ]);
    fs.failNext('readText', 'cannot read');
    const failed = store();
    await failed.loadExportPresets();
    expect(failed.presets).toEqual([]);
    expect(console.error).toHaveBeenCalledWith(
      '[presets] lecture des préréglages impossible :',
      'cannot read',
    );
  });

  it('saves the current look as a preset applied to the project, and writes the file', async () => {
    const presets = store();
    await presets.loadExportPresets();
    settings.updateAppearance({ previewZoom: 3 });
    const saved = presets.saveCurrentLookAsPreset('  Grand  ', { previewTimelineBgColor: '#222' });
    await presets.saved();
    expect(saved.project).toEqual({ previewTimelineBgColor: '#222', appliedPresetId: 'nouveau-1' });
    expect(stored()).toEqual({
      version: '1.0.0',
      defaultPresetId: null,
      presets: [
        {
          id: 'nouveau-1',
          name: 'Grand',
          createdAt: CREATED,
          ...currentLook(
            { ...DEFAULT_APPEARANCE, previewZoom: 3 },
            { previewTimelineBgColor: '#222' },
          ),
        },
      ],
    });
    expect(presets.isModified(saved.project)).toBe(false);
    settings.updateAppearance({ previewZoom: 4 });
    expect(presets.isModified(saved.project)).toBe(true);
    presets.updatePresetWithCurrentLook('nouveau-1', saved.project);
    expect(presets.isModified(saved.project)).toBe(false);
  });

  it('applies, renames, sets the default and deletes', async () => {
    const presets = store();
    await presets.loadExportPresets();
    const { preset: saved } = presets.saveCurrentLookAsPreset('Net', {});
    settings.updateAppearance({ previewBgColor: '#ffffff' });
    expect(presets.applyPreset(saved.id, { appliedPresetId: 'x' })).toEqual({
      previewTimelineBgColor: '#0d0e14',
      appliedPresetId: saved.id,
    });
    expect(settings.settings.appearance.previewBgColor).toBe('#0d0e14');
    expect(presets.applyPreset('absent', {})).toBeNull();
    presets.renamePreset(saved.id, '  Net 2 ');
    presets.renamePreset(saved.id, '   ');
    presets.setDefaultPreset(saved.id);
    expect([presets.presets[0].name, presets.defaultPresetId]).toEqual(['Net 2', saved.id]);
    presets.deletePreset(saved.id);
    await presets.saved();
    expect(stored()).toEqual({ version: '1.0.0', defaultPresetId: null, presets: [] });
  });

  it('exports all presets and one preset to the chosen files', async () => {
    await fs.mkdir('/home/ines');
    const paths = ['/home/ines/tous.json', '/home/ines/un.json', null];
    const save = vi.fn(() => paths.shift());
    shell.answer('plugin:dialog|save', save);
    const presets = store();
    await presets.loadExportPresets();
    const { preset: saved } = presets.saveCurrentLookAsPreset('Mon: Look', {});
    expect(await presets.exportAllPresets()).toBe(true);
    expect(await presets.exportPreset(saved.id)).toBe(true);
    expect(await presets.exportPreset(saved.id)).toBe(false);
    expect(JSON.parse(fs.files.get('/home/ines/tous.json') ?? '')).toEqual({
      version: '1.0.0',
      defaultPresetId: null,
      presets: [saved],
    });
    expect(JSON.parse(fs.files.get('/home/ines/un.json') ?? '')).toEqual({
      version: '1.0.0',
      preset: saved,
    });
    expect(shell.calls.map((call) => JSON.parse(call.body as string))).toEqual([
      {
        defaultPath: 'export-presets.json',
        filters: [{ name: 'Export Presets', extensions: ['json'] }],
      },
      { defaultPath: 'mon--look.json', filters: [{ name: 'Export Preset', extensions: ['json'] }] },
      { defaultPath: 'mon--look.json', filters: [{ name: 'Export Preset', extensions: ['json'] }] },
    ]);
  });

  it('imports Sombre twice as Sombre (importé) and Sombre (importé 2)', async () => {
    fs = new MemoryFileSystem({
      '/tmp/sombre.json': JSON.stringify({ version: '1.0.0', preset: preset('ext', 'Sombre') }),
      '/tmp/vide.json': JSON.stringify({ presets: [{ id: 'x' }] }),
    });
    shell.answer('plugin:dialog|open', () => '/tmp/sombre.json');
    const presets = store();
    await presets.loadExportPresets();
    presets.saveCurrentLookAsPreset('Sombre', {});
    expect(await presets.importPresets()).toBe(1);
    expect(await presets.importPresets()).toBe(1);
    shell.answer('plugin:dialog|open', () => '/tmp/vide.json');
    expect(await presets.importPresets()).toBe(0);
    await presets.saved();
    expect(presets.presets.map((p) => p.name)).toEqual([
      'Sombre',
      'Sombre (importé)',
      'Sombre (importé 2)',
    ]);
    expect(new Set(presets.presets.map((p) => p.id)).size).toBe(3);
  });

  it('never writes from the splash window', async () => {
    const presets = store('splashscreen');
    await presets.loadExportPresets();
    presets.saveCurrentLookAsPreset('Net', {});
    await presets.saved();
    expect(fs.files.has(PATH)).toBe(false);
  });
});
