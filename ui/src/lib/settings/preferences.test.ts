import { describe, expect, it } from 'vitest';
import freshLinux from './fixtures/preferences-fresh-linux.json';
import {
  exportedPreferences,
  firstRunMode,
  freshPreferences,
  importedPreferences,
  normaliseAudioOutput,
  PREFERENCE_KEYS,
  readPreferences,
  resetPreferences,
  withPreference,
  type Platform,
  type PreferenceKey,
  type Preferences,
} from './preferences';

const fresh = () => freshPreferences('linux');

function set<K extends PreferenceKey>(key: K, value: unknown, from = fresh()): Preferences[K] {
  return withPreference(from, key, value as Preferences[K], 'linux')[key];
}

/** A file's text: the given keys over the fresh defaults, or alone with `bare`. */
function fileText(keys: Record<string, unknown>, bare = false): string {
  return JSON.stringify(bare ? keys : { ...fresh(), ...keys });
}

describe('defaults', () => {
  it('are the table of a fresh start, in file order', () => {
    expect(JSON.stringify(fresh(), null, 2)).toBe(JSON.stringify(freshLinux, null, 2));
  });

  it('are new objects each time', () => {
    const first = fresh();
    first.keyboardShortcuts.save = 'Ctrl+S';
    first.playbackSpeedPresets.push(3);
    expect(fresh()).toEqual(freshLinux);
  });
});

describe('setters clamp as the table says', () => {
  it.each<[PreferenceKey, unknown, unknown]>([
    ['userAutoSaveIntervalMs', 10_000, 60_000],
    ['userAutoSaveIntervalMs', 7_200_000, 1_800_000],
    ['userAutoSaveIntervalMs', 90_500.4, 90_500],
    ['userAutoSaveIntervalMs', '5', 300_000],
    ['undoHistorySize', 0, 1],
    ['undoHistorySize', 12.6, 13],
    ['undoHistorySize', Number.NaN, 50],
    ['undoHistorySize', Number.POSITIVE_INFINITY, 50],
    ['editorLaneScale', 0.1, 0.5],
    ['editorLaneScale', 3, 2],
    ['timelineResolutionFineTune', 2, 1.5],
    ['defaultSignDurationSec', 0, 0.1],
    ['defaultSignDurationSec', 9, 5],
    ['preRollSec', -1, 0],
    ['postRollSec', 6, 5],
    ['dubbingFilmVolume', 55.5, 56],
    ['dubbingFilmVolume', 120, 100],
    ['defaultVolume', 55.5, 55.5],
    ['defaultVolume', -3, 0],
    ['waveformGain', 0.1, 0.25],
    ['waveformGain', 5, 4],
    ['editorPlayheadPosition', 33.3, 33],
    ['editorPlayheadPosition', 150, 100],
    ['uiScale', 1.2, 1.25],
    ['uiScale', 1.05, 1],
    ['uiScale', 1.4, 1.5],
    ['uiScale', 'grande', 1],
    ['backupRotationCount', 0, 1],
    ['backupRotationCount', 11, 10],
    ['backupRotationCount', 2.6, 3],
    ['playbackSpeedPresets', [2, 2.004, -1, 5], [2]],
    ['playbackSpeedPresets', [1.5, 0.333, 1.5, 4, 0], [0.33, 1.5, 4]],
    ['playbackSpeedPresets', [], [0.5, 0.75, 1, 1.25, 1.5]],
    ['playbackSpeedPresets', [9, Number.NaN], [0.5, 0.75, 1, 1.25, 1.5]],
    ['theme', 'bleu', 'dark'],
    ['theme', 'system', 'system'],
    ['dubbingRecordMode', 'adr', 'adr'],
    ['dubbingRecordMode', 'boucle', 'continuous'],
    ['homePlaceView', 'mars', 'all'],
    ['homePlaceView', 'collab-mine', 'collab-mine'],
    ['homeWorkspaceFilter', 'mix', 'all'],
    ['homeWorkspaceFilter', 'dubbing', 'dubbing'],
    ['homeStatusFilter', 'termine', 'termine'],
    ['homeStatusFilter', 'u-inconnu', 'all'],
    ['defaultProjectsDir', '', null],
    ['defaultProjectsDir', '/home/ines/Projets', '/home/ines/Projets'],
    ['recordingMic', { deviceId: 'a', label: 1 }, null],
    ['recordingMic', { deviceId: 'a', label: 'USB' }, { deviceId: 'a', label: 'USB' }],
    ['audioEngine', 'web', 'native'],
  ])('%s given %o stores %o', (key, value, stored) => {
    expect(set(key, value)).toEqual(stored);
  });

  it('switches the three snap sources on when snapping goes on without any', () => {
    const off = { ...fresh(), snapEnabled: false, snapToCues: false };
    const allOff = { ...off, snapToBookmarks: false, snapToFrames: false };
    const sources = (prefs: Preferences) => [
      prefs.snapToCues,
      prefs.snapToBookmarks,
      prefs.snapToFrames,
    ];
    expect(sources(withPreference(allOff, 'snapEnabled', true, 'linux'))).toEqual([
      true,
      true,
      true,
    ]);
    expect(sources(withPreference(off, 'snapEnabled', true, 'linux'))).toEqual([false, true, true]);
    expect(sources(withPreference(allOff, 'snapEnabled', false, 'linux'))).toEqual([
      false,
      false,
      false,
    ]);
  });

  it('never changes the given preferences', () => {
    const before = fresh();
    const copy = structuredClone(before);
    withPreference(before, 'uiScale', 1.5, 'linux');
    withPreference(before, 'dismissedDialogs', { a: true }, 'linux');
    expect(before).toEqual(copy);
  });
});

describe('audio output', () => {
  const defaultOn = (host: string) => ({
    host,
    deviceKey: null,
    channels: [0, 1],
    sampleRate: null,
    buffer: { kind: 'default' },
  });
  it.each<[Platform, unknown, unknown]>([
    [
      'windows',
      { host: 'alsa', deviceKey: 'x', channels: [2, 3], sampleRate: 48_000 },
      defaultOn('wasapi'),
    ],
    ['linux', { host: 'wasapi', deviceKey: 'x' }, defaultOn('alsa')],
    ['macos', null, defaultOn('coreAudio')],
    ['windows', { host: 'asio' }, defaultOn('asio')],
    [
      'linux',
      {
        host: 'alsa',
        deviceKey: 'alsa:hw:1',
        channels: [2, 3],
        sampleRate: 48_000,
        buffer: { kind: 'fixed', frames: 256 },
      },
      {
        host: 'alsa',
        deviceKey: 'alsa:hw:1',
        channels: [2, 3],
        sampleRate: 48_000,
        buffer: { kind: 'fixed', frames: 256 },
      },
    ],
    [
      'linux',
      { host: 'alsa', deviceKey: '', channels: [1, 1], sampleRate: 0, buffer: { kind: 'fixed' } },
      defaultOn('alsa'),
    ],
    [
      'linux',
      {
        host: 'alsa',
        deviceKey: 'k'.repeat(4097),
        channels: [0, 65_535],
        sampleRate: 4_294_967_296,
        buffer: { kind: 'fixed', frames: 1.5 },
      },
      defaultOn('alsa'),
    ],
    [
      'linux',
      {
        host: 'alsa',
        deviceKey: 'k'.repeat(4096),
        channels: [65_534, 0],
        sampleRate: 4_294_967_295,
      },
      {
        ...defaultOn('alsa'),
        deviceKey: 'k'.repeat(4096),
        channels: [65_534, 0],
        sampleRate: 4_294_967_295,
      },
    ],
    ['linux', { host: 'alsa', channels: [0.5, 1] }, defaultOn('alsa')],
  ])('on %s, %o becomes %o', (platform, stored, normalised) => {
    expect(normaliseAudioOutput(stored, platform)).toEqual(normalised);
  });
});

describe('reading the file', () => {
  it.each<[string, string | null, { fresh: boolean; problem: string | null }]>([
    ['no file', null, { fresh: true, problem: 'missing' }],
    ['broken JSON', '{"keyboardShortcuts": {', { fresh: false, problem: 'unparsable' }],
    ['a list', '[]', { fresh: false, problem: 'malformed' }],
    ['no keyboardShortcuts', '{"theme": "light"}', { fresh: false, problem: 'malformed' }],
  ])('falls back to the fresh defaults for %s', (_, text, outcome) => {
    const read = readPreferences(text, 'linux');
    expect(read).toMatchObject({ ...outcome, migrated: false });
    expect(read.preferences).toEqual(fresh());
  });

  it('switches the snap sources on once, for a file from before the switch', () => {
    const read = readPreferences(
      fileText({ keyboardShortcuts: {}, snapToCues: false, snapToFrames: false }, true),
      'linux',
    );
    expect(read.migrated).toBe(true);
    expect(read.preferences).toMatchObject({
      snapToCues: true,
      snapToFrames: true,
      snapSourcesInitialised: true,
      discordDefaultsMigrated: true,
    });
  });

  it('resets the presence settings once, for a file from before that switch', () => {
    const text = fileText({
      discordDefaultsMigrated: false,
      discordRichPresence: { enabled: false, detailLevel: 'minimal' },
    });
    const read = readPreferences(text, 'linux');
    expect(read.migrated).toBe(true);
    expect(read.preferences.discordRichPresence).toEqual(fresh().discordRichPresence);
  });

  it('keeps the user’s choices once both switches are done', () => {
    const presence = {
      enabled: false,
      detailLevel: 'minimal',
      showElapsed: false,
      hideProjectName: false,
      showIdle: false,
    };
    const text = fileText({ snapToCues: false, discordRichPresence: presence });
    const read = readPreferences(text, 'linux');
    expect(read.migrated).toBe(false);
    expect(read.preferences.snapToCues).toBe(false);
    expect(read.preferences.discordRichPresence).toEqual(presence);
  });

  it.each<[string, unknown, unknown]>([
    ['snapEnabled', 'oui', true],
    ['editorShowTrackNames', 'non', true],
    ['editorShowTrackNames', false, false],
    ['editorPlayheadLocked', 1, false],
    ['timelineResolutionAdapt', 0, true],
    ['homeGroupByPlace', null, true],
    ['onboardingStartedFull', 'true', false],
    ['onboardingCompletedVersion', '1', null],
    ['audioEngine', 'web', 'native'],
    ['homePlaceView', 'favoris', 'all'],
    ['homeViewMode', 'table', 'grid'],
    ['keyboardShortcuts', { save: 'Ctrl+S', undo: 4 }, { save: 'Ctrl+S' }],
    [
      'analyticsConsent',
      { cguVersion: '3', localGranted: 'oui', decidedAt: 5 },
      { cguVersion: '3', syncedAt: null, localGranted: null, decidedAt: null },
    ],
    ['playbackSpeedPresets', 'rapide', [0.5, 0.75, 1, 1.25, 1.5]],
    ['uiScale', 1.2, 1.25],
  ])('reads %s stored as %o as %o', (key, stored, read) => {
    const preferences = readPreferences(fileText({ [key]: stored }), 'linux').preferences;
    expect(preferences[key as PreferenceKey]).toEqual(read);
  });

  it('keeps a status filter on a custom status and drops unknown keys', () => {
    const text = fileText({
      customStatuses: [{ key: 'u-relu', label: 'Relu' }],
      homeStatusFilter: 'u-relu',
      ancienneCle: 1,
    });
    const preferences = readPreferences(text, 'linux').preferences;
    expect(preferences.homeStatusFilter).toBe('u-relu');
    expect(Object.keys(preferences)).toEqual(PREFERENCE_KEYS);
  });

  it('drops an audio choice made on another system', () => {
    const text = fileText({ audioOutput: { host: 'wasapi', deviceKey: '{0.0.0}' } });
    expect(readPreferences(text, 'linux').preferences.audioOutput).toEqual(fresh().audioOutput);
  });
});

describe('first-run mode', () => {
  it.each<[boolean, number | null, boolean, string]>([
    [true, null, false, 'full'],
    [true, 1, false, 'full'],
    [false, 1, true, 'none'],
    [false, null, true, 'full'],
    [false, null, false, 'consent-only'],
  ])('fresh %s, completed %s, started %s: %s', (isFresh, completed, started, mode) => {
    const preferences = {
      ...fresh(),
      onboardingCompletedVersion: completed,
      onboardingStartedFull: started,
    };
    expect(firstRunMode({ fresh: isFresh, preferences })).toBe(mode);
  });
});

describe('reset, export and import', () => {
  const consent = { cguVersion: '2', syncedAt: null, localGranted: true, decidedAt: '2024-05-01' };
  const current: Preferences = {
    ...fresh(),
    theme: 'light',
    uiScale: 1.5,
    analyticsConsent: consent,
    lastSeenWhatsNewVersion: '1.13.0',
    onboardingCompletedVersion: 1,
    onboardingStartedFull: true,
    audioOutput: { ...fresh().audioOutput, deviceKey: 'alsa:hw:2' },
  };

  it('resets to the fresh defaults but keeps consent, release notes and onboarding', () => {
    expect(resetPreferences(current, 'linux')).toEqual({
      ...fresh(),
      analyticsConsent: consent,
      lastSeenWhatsNewVersion: '1.13.0',
      onboardingCompletedVersion: 1,
      onboardingStartedFull: true,
    });
  });

  it('exports everything but the machine and consent values', () => {
    const exported = exportedPreferences(current);
    const left = PREFERENCE_KEYS.filter((key) => !(key in exported));
    expect(left).toEqual([
      'audioOutput',
      'audioEngine',
      'lastSeenWhatsNewVersion',
      'analyticsConsent',
      'onboardingCompletedVersion',
      'onboardingStartedFull',
    ]);
    expect(exported).toMatchObject({ theme: 'light', uiScale: 1.5 });
  });

  it.each([null, [], 'texte', 3])('refuses %o as a preferences file', (file) => {
    expect(importedPreferences(current, file, 'linux')).toBeNull();
  });

  it('imports over the defaults, keeping this machine’s and this person’s values', () => {
    const imported = importedPreferences(
      current,
      {
        theme: 'system',
        uiScale: 1.2,
        undoHistorySize: 'beaucoup',
        audioOutput: { host: 'alsa', deviceKey: 'alsa:hw:9' },
        analyticsConsent: { localGranted: false },
        onboardingCompletedVersion: null,
        discordDefaultsMigrated: false,
        dismissedDialogs: { 'project-delete': true, 'cache-purge-all': 'oui' },
        videoSourceByProject: { p1: 'online', p2: 'cloud' },
        localOriginalByProject: { p1: '/media/v.mp4', p2: '' },
        localOriginalSourceByProject: { p1: 'cloud:k1', p2: 'cloud:k2' },
        waveformKindByProject: { p1: 'voice', p2: 'stem' },
        discordRichPresence: { enabled: false, detailLevel: 'bavard', showIdle: 'non' },
      },
      'linux',
    );
    expect(imported).toEqual({
      ...fresh(),
      theme: 'system',
      uiScale: 1.25,
      audioOutput: current.audioOutput,
      analyticsConsent: consent,
      lastSeenWhatsNewVersion: '1.13.0',
      onboardingCompletedVersion: 1,
      onboardingStartedFull: true,
      snapSourcesInitialised: false,
      dismissedDialogs: { 'project-delete': true },
      videoSourceByProject: { p1: 'online' },
      localOriginalByProject: { p1: '/media/v.mp4' },
      localOriginalSourceByProject: { p1: 'cloud:k1' },
      waveformKindByProject: { p1: 'voice' },
      discordRichPresence: { ...fresh().discordRichPresence, enabled: false },
    });
  });
});
