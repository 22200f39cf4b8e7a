import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import defaultFile from './fixtures/export-settings-default.json';
import {
  bootstrappedExportSettings,
  defaultExportSettings,
  normaliseBandMarkerStyle,
  normalizeRangesByProject,
  readExportSettings,
  type ExportSettings,
} from './export-settings';
import { ExportSettingsStore } from './export-settings.svelte';
import { MemoryFileSystem } from './memory-file-system';

const PATH = '$APPDATA/settings/export-settings.json';

function read(file: Record<string, unknown>): ExportSettings {
  return readExportSettings(JSON.stringify(file)).settings;
}

describe('defaults', () => {
  it('are the documented file, in file order', () => {
    expect(JSON.stringify(defaultExportSettings(), null, 2)).toBe(
      JSON.stringify(defaultFile, null, 2),
    );
  });
});

describe('reading', () => {
  it.each<[string, string | null, string | null]>([
    ['no file', null, null],
    ['a list', '[]', 'malformed'],
    ['broken JSON', '{"appearance":', 'unparsable'],
    ['a text', '"réglages"', 'malformed'],
  ])('gives the defaults for %s', (_, text, problem) => {
    const result = readExportSettings(text);
    expect([result.settings, result.problem]).toEqual([defaultFile, problem]);
  });

  it.each<[string, Record<string, unknown>, Partial<ExportSettings['appearance']>]>([
    [
      'keeps the zoom of version 3',
      { _appearanceVersion: 3, appearance: { previewZoom: 4 } },
      {
        previewZoom: 4,
      },
    ],
    [
      'drops the zoom of version 2',
      { _appearanceVersion: 2, appearance: { previewZoom: 4 } },
      {
        previewZoom: 2,
      },
    ],
    [
      'drops the lane scale and version-5 fields of an unversioned file',
      { appearance: { previewLaneScale: 3, previewPlayheadWidth: 8, previewBgColor: '#101010' } },
      { previewLaneScale: 2, previewPlayheadWidth: 4, previewBgColor: '#101010' },
    ],
    [
      'reads a centred playhead of version 5 as 50',
      { _appearanceVersion: 5, appearance: { previewPlayheadPosition: 'center' } },
      { previewPlayheadPosition: 50 },
    ],
    [
      'reads any other playhead word as 17',
      { _appearanceVersion: 5, appearance: { previewPlayheadPosition: 'start' } },
      { previewPlayheadPosition: 17 },
    ],
    [
      'takes track names from character names',
      { _appearanceVersion: 5, appearance: { previewShowCharacterNames: true } },
      { previewShowTrackNames: true },
    ],
    [
      'keeps track names over character names',
      {
        _appearanceVersion: 5,
        appearance: { previewShowCharacterNames: true, previewShowTrackNames: false },
      },
      { previewShowTrackNames: false },
    ],
    [
      'uses an old video format before version 4',
      { _appearanceVersion: 3, lastUsed: { options: { videoFormat: '9:16' } } },
      { previewVideoFormat: '9:16' },
    ],
    [
      'ignores an old video format from version 4',
      { _appearanceVersion: 4, lastUsed: { options: { videoFormat: '9:16' } } },
      { previewVideoFormat: '16:9' },
    ],
  ])('%s', (_, file, appearance) => {
    const settings = read(file);
    expect(settings.appearance).toMatchObject(appearance);
    expect(settings.appearance).not.toHaveProperty('previewShowCharacterNames');
    expect(settings._appearanceVersion).toBe(5);
  });

  it('cleans the last options of obsolete keys', () => {
    const options = read({
      lastUsed: {
        options: {
          exportByLoops: true,
          exportByCharacter: true,
          limitToInOut: true,
          videoFormat: '1:1',
          selectedRoleIds: ['r1'],
          rolesDoc: 'cachets',
        },
      },
    }).lastUsed.options;
    expect(options).toEqual({ ...defaultFile.lastUsed.options, rolesDoc: 'cachets' });
    const kept = read({ lastUsed: { options: { selectedRoleIds: [], selectedTrackIds: ['t1'] } } });
    expect(kept.lastUsed.options.selectedTrackIds).toEqual(['t1']);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ exportMode: 'inout' }, 'range'],
    [{ exportMode: 'byRole', selectedLoopIds: ['l1'] }, 'loops'],
    [{ exportMode: 'byRole' }, 'whole'],
    [{ exportMode: 'loops' }, 'loops'],
    [{ exportMode: null, selectedLoopIds: 'l1' }, 'whole'],
  ])('reads the options %o with mode %s', (options, mode) => {
    expect(read({ lastUsed: { options } }).lastUsed.options.exportMode).toBe(mode);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ type: 'zezera', category: 'pdf' }, 'image'],
    [{ type: 'video', category: 'pdf' }, 'video'],
    [{ category: 'srt' }, 'srt'],
  ])('reads %o with category %s', (lastUsed, category) => {
    expect(read({ lastUsed }).lastUsed.category).toBe(category);
  });

  it('keeps only finite ordered ranges', () => {
    expect(
      normalizeRangesByProject({
        a: { startSec: 0, endSec: 5 },
        b: { startSec: 5, endSec: 5 },
        c: { startSec: 1, endSec: '2' },
        d: null,
        e: { startSec: 1, endSec: 2, label: 'x' },
        f: { startSec: 3, endSec: 1 },
      }),
    ).toEqual({ a: { startSec: 0, endSec: 5 }, e: { startSec: 1, endSec: 2 } });
    expect(normalizeRangesByProject([{ startSec: 0, endSec: 1 }])).toEqual({});
  });
});

describe('marker style', () => {
  const velmiranLoops = {
    color: '#a78bfa',
    width: 2,
    opacity: 0.6,
    line: 'single',
    showNumber: true,
    showTimecode: false,
  };
  const velmiranShots = { ...velmiranLoops, color: '#a1a1aa', showNumber: false };
  const proLoops = { ...velmiranLoops, color: 'auto', opacity: 0.7, showTimecode: true };
  const proShots = { ...proLoops, opacity: 0.5, showNumber: false, showTimecode: false };

  it.each<[unknown, unknown]>([
    [
      undefined,
      { mode: 'velmiran', placement: 'inline', loops: velmiranLoops, shots: velmiranShots },
    ],
    [{ mode: 'classic' }, { mode: 'pro', placement: 'inline', loops: proLoops, shots: proShots }],
    [
      {
        mode: 'pro',
        placement: 'side',
        loops: { line: 'double', width: 7, opacity: 0.05, color: '#ABCDEF', showNumber: false },
      },
      {
        mode: 'pro',
        placement: 'inline',
        loops: { ...proLoops, color: '#ABCDEF', showNumber: false },
        shots: proShots,
      },
    ],
    [
      {
        mode: 'autre',
        placement: 'header',
        shots: { color: 'red', line: 'double', width: 6, opacity: 0.1, showTimecode: 'oui' },
      },
      {
        mode: 'velmiran',
        placement: 'header',
        loops: velmiranLoops,
        shots: { ...velmiranShots, line: 'double', width: 6, opacity: 0.1 },
      },
    ],
  ])('%o reads as %o', (stored, style) => {
    expect(normaliseBandMarkerStyle(stored)).toEqual(style);
  });

  it('is normalised when read from the file', () => {
    const settings = read({
      _appearanceVersion: 5,
      appearance: { bandMarkerStyle: { mode: 'pro' } },
    });
    expect(settings.appearance.bandMarkerStyle?.loops).toEqual(proLoops);
  });
});

describe('one-time import from an older project', () => {
  const ranges = { p1: { startSec: 1, endSec: 2 } };

  it('takes the old block once', () => {
    const current = { ...defaultExportSettings(), rangesByProject: ranges };
    const imported = bootstrappedExportSettings(current, {
      previewBgColor: '#111111',
      previewVideoBgColor: 7,
      previewShowCharacterNames: true,
      previewPlayheadPosition: 'center',
      previewTimelinePosition: 'middle',
      previewLaneScale: 1.5,
      previewZoom: '3',
      outputFolder: '/home/ines/exports',
      lastUsed: {
        category: 'pdf',
        options: {
          videoFormat: '1:1',
          exportByLoops: true,
          exportMode: 'byCharacter',
          selectedLoopIds: ['l1'],
          selectedTrackIds: null,
          outputFormat: 'pdf',
        },
      },
    });
    expect(imported).toEqual({
      appearance: {
        ...defaultFile.appearance,
        previewBgColor: '#111111',
        previewShowTrackNames: true,
        previewPlayheadPosition: 50,
        previewLaneScale: 1.5,
        previewVideoFormat: '1:1',
      },
      lastUsed: {
        ...defaultFile.lastUsed,
        options: {
          ...defaultFile.lastUsed.options,
          exportMode: 'loops',
          selectedLoopIds: ['l1'],
          outputFormat: 'rtf',
        },
      },
      lastOutputFolder: '/home/ines/exports',
      _bootstrappedFromProject: true,
      _appearanceVersion: 5,
      rangesByProject: ranges,
    });
    expect(bootstrappedExportSettings(imported!, { previewBgColor: '#222222' })).toBeNull();
  });

  it('reads an old start playhead as 17 and keeps a set video format', () => {
    const imported = bootstrappedExportSettings(defaultExportSettings(), {
      previewPlayheadPosition: 'start',
      previewVideoFormat: '9:16',
      lastUsed: { options: { videoFormat: '1:1' } },
    });
    expect(imported?.appearance).toMatchObject({
      previewPlayheadPosition: 17,
      previewVideoFormat: '9:16',
    });
    expect(imported?.lastOutputFolder).toBeNull();
  });
});

describe('store', () => {
  let fs: MemoryFileSystem;

  function store(label = 'main') {
    return new ExportSettingsStore({ fs, windowLabel: () => label });
  }

  function writtenStates(): ExportSettings[] {
    return fs.writes.map((write) => JSON.parse(write.text));
  }

  beforeEach(() => {
    vi.useFakeTimers();
    fs = new MemoryFileSystem();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('writes at most once per 250 ms and lands the last state', async () => {
    const settings = store();
    await settings.loadExportSettings();
    settings.updateAppearance({ previewZoom: 1 });
    await vi.advanceTimersByTimeAsync(0);
    settings.updateAppearance({ previewZoom: 3 });
    settings.updateLastUsedOptions({ videoFps: 90 });
    await vi.advanceTimersByTimeAsync(249);
    expect(writtenStates().map((s) => s.appearance.previewZoom)).toEqual([1]);
    await vi.advanceTimersByTimeAsync(1);
    const last = writtenStates().at(-1);
    expect([last?.appearance.previewZoom, last?.lastUsed.options.videoFps]).toEqual([3, 90]);
    expect(fs.files.get(PATH)).toBe(JSON.stringify(settings.settings, null, 2));
  });

  it('writes range changes 300 ms after the last of a burst', async () => {
    const settings = store();
    await settings.loadExportSettings();
    for (const end of [4, 5, 6]) {
      settings.setProjectRange('p1', { startSec: 1, endSec: end });
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(fs.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(100);
    expect(writtenStates().map((s) => s.rangesByProject)).toEqual([
      { p1: { startSec: 1, endSec: 6 } },
    ]);
    settings.clearProjectRange('p1');
    await vi.advanceTimersByTimeAsync(300);
    expect(writtenStates().at(-1)?.rangesByProject).toEqual({});
  });

  it('keeps no unordered range and fits saved ranges to the media', async () => {
    const settings = store();
    await settings.loadExportSettings();
    settings.setProjectRange('bad', { startSec: 5, endSec: 2 });
    settings.setProjectRange('long', { startSec: 2, endSec: 30 });
    settings.setProjectRange('short', { startSec: 3, endSec: 3.01 });
    expect(settings.getProjectRange('bad')).toBeNull();
    expect(settings.resolveProjectRange('long', 10)).toEqual({ startSec: 2, endSec: 10 });
    expect(settings.resolveProjectRange('none', 10)).toEqual({ startSec: 0, endSec: 10 });
    expect(settings.resolveProjectRange('short', 10, 25).endSec).toBeCloseTo(3.04, 9);
  });

  it('resets the scope in memory and writes it with the next change', async () => {
    const settings = store();
    await settings.loadExportSettings();
    settings.updateLastUsedOptions({
      exportMode: 'loops',
      selectedLoopIds: ['l1'],
      selectedTrackIds: ['t1'],
    });
    settings.includeAudio = false;
    await vi.advanceTimersByTimeAsync(250);
    const writes = fs.writes.length;
    settings.resetProjectScopedExportOptions();
    await vi.advanceTimersByTimeAsync(500);
    expect(fs.writes.length).toBe(writes);
    expect(settings.includeAudio).toBe(true);
    settings.setLastOutputFolder('/home/ines/exports');
    await vi.advanceTimersByTimeAsync(0);
    expect(writtenStates().at(-1)?.lastUsed.options).toMatchObject({
      exportMode: 'whole',
      selectedLoopIds: [],
      selectedTrackIds: [],
    });
  });

  it('merges last-used options and keeps the locked appearance during an export', async () => {
    const settings = store();
    await settings.loadExportSettings();
    settings.updateLastUsed({ category: 'srt', options: { subtitleFormat: 'ass' } });
    expect(settings.settings.lastUsed).toMatchObject({
      category: 'srt',
      options: { subtitleFormat: 'ass', videoFps: 60 },
    });
    settings.lockExportAppearance(320);
    settings.updateAppearance({ previewBgColor: '#ffffff' });
    expect([settings.exportAppearance().previewBgColor, settings.exportSidebarWidth(200)]).toEqual([
      '#0d0e14',
      320,
    ]);
    settings.unlockExportAppearance();
    expect([settings.exportAppearance().previewBgColor, settings.exportSidebarWidth(200)]).toEqual([
      '#ffffff',
      200,
    ]);
  });

  it('imports a first older project, ignores a second, and keeps the file’s ranges', async () => {
    const ranges = { p1: { startSec: 1, endSec: 2 } };
    fs = new MemoryFileSystem({ [PATH]: JSON.stringify({ rangesByProject: ranges }) });
    const settings = store();
    await settings.bootstrapFromLegacyProject({ previewBgColor: '#111111', outputFolder: '/a' });
    await settings.bootstrapFromLegacyProject({ previewBgColor: '#222222', outputFolder: '/b' });
    await vi.advanceTimersByTimeAsync(250);
    expect(writtenStates()).toHaveLength(1);
    expect(writtenStates()[0]).toMatchObject({
      appearance: { previewBgColor: '#111111' },
      lastOutputFolder: '/a',
      _bootstrappedFromProject: true,
      rangesByProject: ranges,
    });
    expect(console.warn).toHaveBeenCalledOnce();
  });

  it('never writes from the splash window or before loading', async () => {
    const text = JSON.stringify({ appearance: { previewZoom: 3 }, _appearanceVersion: 5 });
    fs = new MemoryFileSystem({ [PATH]: text });
    const early = store();
    early.updateAppearance({ previewZoom: 1 });
    const splash = store('splashscreen');
    await splash.loadExportSettings();
    splash.updateAppearance({ previewZoom: 1 });
    splash.setProjectRange('p1', { startSec: 0, endSec: 1 });
    await vi.advanceTimersByTimeAsync(1000);
    expect([fs.writes, fs.files.get(PATH)]).toEqual([[], text]);
    expect(splash.settings.appearance.previewZoom).toBe(1);
  });
});
