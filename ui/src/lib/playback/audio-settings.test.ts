import { describe, expect, it } from 'vitest';
import type { AudioEngineSnapshot, OutputCapabilities, OutputSelection } from './audio-engine';
import { freshPreferences, withPreference } from '$lib/settings/preferences';
import {
  bufferOptions,
  changedSelection,
  deviceOptions,
  figureLines,
  rateOptions,
  restoredLine,
  statusLine,
} from './audio-settings';
import type { OutputView } from './output-controller.svelte';

const CAPS: OutputCapabilities = {
  formats: [
    {
      channels: 2,
      minRate: 44_100,
      maxRate: 48_000,
      minBuffer: 32,
      maxBuffer: 1024,
      sampleFormat: 'f32',
    },
    {
      channels: 8,
      minRate: 8_000,
      maxRate: 96_000,
      minBuffer: null,
      maxBuffer: 256,
      sampleFormat: 's16',
    },
  ],
  defaultRate: 48_000,
  defaultChannels: 2,
  driverPanel: false,
};

const SELECTION: OutputSelection = {
  host: 'alsa',
  deviceKey: null,
  channels: [0, 1],
  sampleRate: null,
  buffer: { kind: 'fixed', frames: 256 },
};

describe('audio settings', () => {
  it('marks ambiguous devices, the default one and a remembered device that is absent', () => {
    const devices = [
      { key: 'a', name: 'Carte', host: 'alsa', isDefault: false, ambiguous: true },
      { key: 'b', name: 'Carte', host: 'alsa', isDefault: false, ambiguous: true },
      { key: 'c', name: 'Système', host: 'alsa', isDefault: true, ambiguous: false },
    ];
    expect(deviceOptions(devices, 'z')).toEqual([
      { key: null, label: 'Sortie par défaut', disabled: false },
      { key: 'a', label: 'Carte (identifiant ambigu)', disabled: true },
      { key: 'b', label: 'Carte (identifiant ambigu)', disabled: true },
      { key: 'c', label: 'Système (par défaut)', disabled: false },
      { key: 'z', label: 'Appareil mémorisé indisponible', disabled: true },
    ]);
  });

  it('offers the rates and buffers some format allows for the chosen channels', () => {
    expect(rateOptions(CAPS, [0, 1])).toEqual([8_000, 44_100, 48_000, 88_200, 96_000]);
    expect(rateOptions(CAPS, [0, 5])).toEqual([8_000, 44_100, 48_000, 88_200, 96_000]);
    expect(rateOptions({ ...CAPS, formats: [CAPS.formats[0]] }, [0, 1])).toEqual([44_100, 48_000]);
    expect(bufferOptions(CAPS, [0, 1], null)).toEqual([32, 64, 128, 256, 512, 1024]);
    expect(bufferOptions(CAPS, [0, 1], 96_000)).toEqual([64, 128, 256]);
    expect(bufferOptions(null, [0, 1], null)).toEqual([64, 128, 256, 512]);
  });

  it('writes the buffer of 256 frames at 48 kHz as 5,33 ms', () => {
    expect(figureLines(SELECTION, CAPS, null)).toEqual([
      'Tampon : 5,33 ms (théorique)',
      'Latence de sortie indisponible',
    ]);
  });

  it('counts the incidents over whole seconds of the open output', () => {
    const state = {
      latency: { outputMedianMs: null, reportedIncidents: 2, observedSeconds: 61.8 },
      effective: null,
    } as unknown as AudioEngineSnapshot;
    expect(figureLines(SELECTION, CAPS, state).at(-1)).toBe(
      '2 incident(s) signalé(s) en 61 s. Le pilote ne garantit pas la détection de toutes les coupures.',
    );
  });

  it('names the output kept after a refused change', () => {
    const effective = {
      requested: { ...SELECTION, deviceKey: 'alsa:hw:1,0' },
      deviceKey: 'alsa:hw:1,0',
      sampleRate: 48_000,
      callbackFrames: 256,
      channels: 2,
    };
    const devices = [
      { key: 'alsa:hw:1,0', name: 'USB Audio', host: 'alsa', isDefault: false, ambiguous: false },
    ];
    const view = { restored: true, state: { effective }, devices } as unknown as OutputView;
    expect(restoredLine(view)).toBe(
      'La sortie précédente a été restaurée : ALSA, USB Audio. L’estimation de sortie concerne cette configuration ; le réglage refusé n’a pas été enregistré.',
    );
    const byDefault = {
      ...view,
      state: { effective: { ...effective, requested: SELECTION, deviceKey: 'alsa:default' } },
    } as unknown as OutputView;
    expect(restoredLine(byDefault)).toMatch(
      /^La sortie précédente a été restaurée : ALSA, Sortie par défaut\. /,
    );
    expect(restoredLine({ ...view, restored: false })).toBeNull();
    expect(restoredLine({ ...view, state: null })).toBeNull();
  });

  it('tells first what locks the section, then the error, then the state', () => {
    const view = { error: 'x', busy: true, state: null } as unknown as OutputView;
    expect(statusLine(view, { playerActive: true, recording: true })).toMatch(/^Attendez/);
    expect(statusLine(view, { playerActive: false, recording: true })).toMatch(
      /^Terminez la prise/,
    );
    expect(statusLine(view, { playerActive: false, recording: false })).toMatch(/diagnostic/);
    expect(statusLine({ ...view, error: null }, { playerActive: false, recording: false })).toBe(
      'Ouverture du flux de test…',
    );
  });
});

describe('what each control of the section asks of the output', () => {
  const CHOSEN: OutputSelection = {
    host: 'alsa',
    deviceKey: 'alsa:hw:1,0',
    channels: [2, 3],
    sampleRate: 96_000,
    buffer: { kind: 'fixed', frames: 128 },
  };
  const FIRST_PAIR = { channels: [0, 1], sampleRate: null, buffer: { kind: 'default' } };

  // control, the list's value, what the selection becomes
  it.each([
    ['host', 'alsa', { host: 'alsa', deviceKey: null, ...FIRST_PAIR }],
    ['device', 'alsa:hw:2,0', { deviceKey: 'alsa:hw:2,0', ...FIRST_PAIR }],
    ['device', '', { deviceKey: null, ...FIRST_PAIR }],
    ['left', '5', { channels: [5, 3] }],
    ['right', '0', { channels: [2, 0] }],
    ['rate', '44100', { sampleRate: 44_100 }],
    ['rate', '', { sampleRate: null }],
    ['buffer', '256', { buffer: { kind: 'fixed', frames: 256 } }],
    ['buffer', '', { buffer: { kind: 'default' } }],
  ] as const)('%s set to "%s"', (control, value, change) => {
    const asked = changedSelection(CHOSEN, control, value);
    expect(asked).toEqual({ ...CHOSEN, ...change });
    // The output controller keeps an opened choice as the preference, as the store reads it.
    const kept = withPreference(freshPreferences('linux'), 'audioOutput', asked, 'linux');
    expect(kept.audioOutput).toEqual(asked);
  });
});
