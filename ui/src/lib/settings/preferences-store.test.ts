import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime, type InvokeCall } from '$lib/bridge/fake-runtime';
import freshLinux from './fixtures/preferences-fresh-linux.json';
import { MemoryFileSystem } from './memory-file-system';
import { PreferencesStore } from './preferences.svelte';

const PATH = '$APPDATA/settings/preferences.json';

let shell: FakeRuntime;
let fs: MemoryFileSystem;
let track: ReturnType<typeof vi.fn<(event: string) => void>>;

function store(
  options: { hooks?: ConstructorParameters<typeof PreferencesStore>[0]['hooks'] } = {},
) {
  return new PreferencesStore({ fs, hooks: { track, ...options.hooks } });
}

function stored(): Record<string, unknown> {
  return JSON.parse(fs.files.get(PATH) ?? 'null');
}

function fileWith(keys: Record<string, unknown>): string {
  return JSON.stringify({ ...freshLinux, ...keys });
}

function sent(call: InvokeCall): [string, unknown] {
  return [call.command, JSON.parse(call.body as string)];
}

beforeEach(() => {
  shell = new FakeRuntime('main').install();
  fs = new MemoryFileSystem();
  track = vi.fn<(event: string) => void>();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  uninstallRuntime();
  vi.restoreAllMocks();
});

describe('loading', () => {
  it('starts fresh without a file and writes nothing until a change', async () => {
    const prefs = store();
    await prefs.load();
    expect([prefs.loaded, prefs.firstRunMode, prefs.values]).toEqual([true, 'full', freshLinux]);
    expect(console.warn).toHaveBeenCalledWith(
      '[preferences] aucun fichier de préférences : valeurs par défaut',
    );
    expect(fs.writes).toEqual([]);

    prefs.set('theme', 'light');
    await prefs.saved();
    expect(fs.files.get(PATH)).toBe(JSON.stringify({ ...freshLinux, theme: 'light' }, null, 2));
  });

  it('writes two-space JSON in the table’s key order', async () => {
    const prefs = store();
    await prefs.load();
    prefs.set('undoHistorySize', 80);
    await prefs.saved();
    const text = fs.files.get(PATH) ?? '';
    expect(text.startsWith('{\n  "keyboardShortcuts": {},\n  "undoHistorySize": 80,\n')).toBe(true);
    expect(text).toContain('\n    "channels": [\n      0,\n      1\n    ],\n');
    expect(text.endsWith('\n  "onboardingStartedFull": false\n}')).toBe(true);
  });

  it('replaces a file without keyboardShortcuts by defaults at the next change', async () => {
    fs = new MemoryFileSystem({ [PATH]: '{"theme": "light", "uiScale": 1.5}' });
    const prefs = store();
    await prefs.load();
    expect([prefs.values, prefs.firstRunMode]).toEqual([freshLinux, 'consent-only']);
    expect(fs.writes).toEqual([]);
    prefs.set('invertWheelZoom', true);
    await prefs.saved();
    expect(stored()).toEqual({ ...freshLinux, invertWheelZoom: true });
  });

  it('falls back to the defaults when the file cannot be read', async () => {
    fs = new MemoryFileSystem({ [PATH]: fileWith({ theme: 'light' }) });
    fs.failNext('readText', 'cannot read: Permission denied');
    const prefs = store();
    await prefs.load();
    expect(prefs.values.theme).toBe('dark');
    expect(console.error).toHaveBeenCalledWith(
      '[preferences] préférences illisibles, valeurs par défaut :',
      'cannot read: Permission denied',
    );
  });

  it('writes at once when a one-time switch was set', async () => {
    const old = { ...freshLinux, snapToCues: false } as Record<string, unknown>;
    delete old.snapSourcesInitialised;
    fs = new MemoryFileSystem({ [PATH]: JSON.stringify(old) });
    const prefs = store();
    await prefs.load();
    await prefs.saved();
    expect(stored()).toEqual(freshLinux);
  });

  it('reads once per page and lets others wait for it', async () => {
    fs = new MemoryFileSystem({ [PATH]: fileWith({ theme: 'system' }) });
    const read = vi.spyOn(fs, 'readText');
    const prefs = store();
    let seen = '';
    const waiting = prefs.whenLoaded().then(() => (seen = prefs.values.theme));
    await Promise.all([prefs.load(), prefs.load()]);
    await waiting;
    expect([seen, read.mock.calls.length]).toEqual(['system', 1]);
  });

  it('writes nothing before the first load', async () => {
    fs = new MemoryFileSystem({ [PATH]: fileWith({ theme: 'light' }) });
    const prefs = store();
    prefs.set('uiScale', 1.5);
    await prefs.saved();
    expect(fs.writes).toEqual([]);
    await prefs.load();
    expect(prefs.values.theme).toBe('light');
  });
});

describe('saving', () => {
  it('writes one state at a time and lands the last one', async () => {
    const prefs = store();
    await prefs.load();
    fs.holdWrites();
    for (let size = 1; size <= 30; size++) prefs.set('undoHistorySize', size);
    await vi.waitFor(() => expect(fs.inFlight).toBe(1));
    fs.releaseWrites();
    await prefs.saved();
    expect(fs.writes.map((write) => JSON.parse(write.text).undoHistorySize)).toEqual([1, 30]);
    expect(fs.mostInFlight).toBe(1);
  });

  it('keeps the new values when a write fails and retries with the next change', async () => {
    const prefs = store();
    await prefs.load();
    fs.failNext('writeText', 'disque plein');
    prefs.set('theme', 'light');
    await prefs.saved();
    expect([prefs.values.theme, fs.files.has(PATH)]).toEqual(['light', false]);
    prefs.set('uiScale', 1.1);
    await prefs.saved();
    expect(stored()).toMatchObject({ theme: 'light', uiScale: 1.1 });
  });

  it('never writes from the splash window', async () => {
    uninstallRuntime();
    shell = new FakeRuntime('splashscreen').install();
    const old = { ...freshLinux } as Record<string, unknown>;
    delete old.discordDefaultsMigrated;
    const text = JSON.stringify(old);
    fs = new MemoryFileSystem({ [PATH]: text });
    const prefs = store();
    await prefs.load();
    prefs.set('theme', 'light');
    prefs.reset();
    await prefs.saved();
    expect(prefs.values.discordDefaultsMigrated).toBe(true);
    expect([fs.writes, fs.files.get(PATH)]).toEqual([[], text]);
  });
});

describe('operations', () => {
  it('resets and records the event', async () => {
    const prefs = store();
    await prefs.load();
    prefs.set('theme', 'light');
    prefs.set('onboardingCompletedVersion', 1);
    prefs.reset();
    await prefs.saved();
    expect(stored()).toEqual({ ...freshLinux, onboardingCompletedVersion: 1 });
    expect(track.mock.calls).toEqual([['ui.preferences_reset']]);
  });

  it('exports to the chosen file without machine and consent values', async () => {
    await fs.mkdir('/home/ines');
    shell.answer('plugin:dialog|save', () => '/home/ines/prefs.json');
    const prefs = store();
    await prefs.load();
    prefs.set('theme', 'light');
    expect(await prefs.exportToFile()).toBe(true);
    const exported = JSON.parse(fs.files.get('/home/ines/prefs.json') ?? '{}');
    expect(exported.theme).toBe('light');
    expect(
      ['audioOutput', 'analyticsConsent', 'onboardingStartedFull'].filter((k) => k in exported),
    ).toEqual([]);
    expect(shell.calls.map(sent)).toEqual([
      [
        'plugin:dialog|save',
        {
          title: 'Exporter les préférences',
          defaultPath: 'velmiran-preferences.json',
          filters: [{ name: 'JSON', extensions: ['json'] }],
        },
      ],
    ]);
    expect(track.mock.calls).toEqual([['ui.preferences_exported']]);
  });

  it('does nothing when the export is cancelled', async () => {
    shell.answer('plugin:dialog|save', () => null);
    const prefs = store();
    await prefs.load();
    expect(await prefs.exportToFile()).toBe(false);
    expect([fs.writes, track.mock.calls]).toEqual([[], []]);
  });

  it('imports a file, keeping this machine’s audio output', async () => {
    fs = new MemoryFileSystem({ '/tmp/p.json': JSON.stringify({ theme: 'system', uiScale: 1.2 }) });
    shell.answer('plugin:dialog|open', () => '/tmp/p.json');
    const prefs = store();
    await prefs.load();
    const device = { ...prefs.values.audioOutput, deviceKey: 'alsa:hw:1' };
    prefs.set('audioOutput', device);
    expect(await prefs.importFromFile()).toBe(true);
    await prefs.saved();
    expect(stored()).toEqual({
      ...freshLinux,
      theme: 'system',
      uiScale: 1.25,
      audioOutput: device,
      snapSourcesInitialised: false,
    });
    expect(sent(shell.calls[0])).toEqual([
      'plugin:dialog|open',
      { title: 'Importer les préférences', filters: [{ name: 'JSON', extensions: ['json'] }] },
    ]);
    expect(track.mock.calls).toEqual([['ui.preferences_imported']]);
  });

  it.each(['[1, 2]', 'pas du JSON'])('refuses to import %s', async (text) => {
    fs = new MemoryFileSystem({ '/tmp/p.json': text });
    shell.answer('plugin:dialog|open', () => '/tmp/p.json');
    const prefs = store();
    await prefs.load();
    await expect(prefs.importFromFile()).rejects.toThrow('Fichier de préférences invalide');
    expect([prefs.values, fs.writes, track.mock.calls]).toEqual([freshLinux, [], []]);
  });

  it('deletes a custom status from the catalogue, the filter and the projects', async () => {
    const clearProjectStatus = vi.fn(async () => 2);
    const prefs = store({ hooks: { clearProjectStatus } });
    await prefs.load();
    const key = prefs.addCustomStatus('À relire') ?? '';
    prefs.set('homeStatusFilter', key);
    expect(prefs.values.homeStatusFilter).toBe('u-a-relire');
    await prefs.deleteCustomStatus(key);
    await prefs.deleteCustomStatus('termine');
    await prefs.saved();
    expect(stored()).toMatchObject({ customStatuses: [], homeStatusFilter: 'all' });
    expect(clearProjectStatus.mock.calls).toEqual([['u-a-relire']]);
    expect(prefs.catalogue.map((status) => status.key)).toContain('termine');
  });

  it('forgets a local original asked for with another source', async () => {
    const prefs = store();
    await prefs.load();
    prefs.setLocalOriginal('p1', '/media/p1.mp4', 'cloud:k1');
    expect(prefs.localOriginal('p1', 'cloud:k1')).toBe('/media/p1.mp4');
    expect(prefs.localOriginal('p1')).toBe('/media/p1.mp4');
    expect(prefs.localOriginal('p1', 'cloud:k2')).toBeNull();
    await prefs.saved();
    expect(stored()).toMatchObject({
      localOriginalByProject: {},
      localOriginalSourceByProject: {},
    });
    expect(prefs.localOriginal('p1', 'cloud:k1')).toBeNull();
  });

  it('keeps per-project choices and dismissed dialogs', async () => {
    const prefs = store();
    await prefs.load();
    expect([prefs.videoSource('p1'), prefs.waveformKind('p1')]).toEqual(['original', 'mix']);
    prefs.setVideoSource('p1', 'online');
    prefs.setWaveformKind('p1', 'voice');
    prefs.dismissDialog('project-delete');
    expect([prefs.videoSource('p1'), prefs.waveformKind('p1')]).toEqual(['online', 'voice']);
    expect(prefs.isDialogDismissed('project-delete')).toBe(true);
    prefs.resetDismissedDialogs();
    await prefs.saved();
    expect(stored()).toMatchObject({
      videoSourceByProject: { p1: 'online' },
      waveformKindByProject: { p1: 'voice' },
      dismissedDialogs: {},
    });
  });
});
