import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normaliseAudioOutput } from '$lib/settings/preferences';
import type { AudioEngineSnapshot, OutputEngine, OutputSelection } from './audio-engine';
import { restoredLine } from './audio-settings';
import { OutputController } from './output-controller.svelte';

const MISSING = { code: 'deviceMissing', message: 'La sortie choisie est déconnectée.' };

/** An engine with one card whose presence the test switches. */
function engine() {
  const calls: string[] = [];
  const state = { plugged: true, lost: false, generation: 0, open: null as OutputSelection | null };
  const snapshot = (): AudioEngineSnapshot => ({
    generation: state.generation,
    phase: state.open ? 'ready' : 'closed',
    effective: state.open
      ? {
          requested: state.open,
          deviceKey: state.open.deviceKey ?? 'alsa:default',
          sampleRate: 48_000,
          callbackFrames: 512,
          channels: 2,
        }
      : null,
    latency: null,
    recording: false,
    playbackActive: false,
    error: state.lost ? MISSING : null,
  });
  const fake: OutputEngine = {
    listOutputs: async () => [
      { key: 'alsa:default', name: 'Par défaut', host: 'alsa', isDefault: true, ambiguous: false },
      { key: 'alsa:hw:1', name: 'Carte USB', host: 'alsa', isDefault: false, ambiguous: false },
    ],
    capabilities: async () => ({
      formats: [],
      defaultRate: 48_000,
      defaultChannels: 2,
      driverPanel: false,
    }),
    reserve: async (g) => {
      calls.push(`reserve ${g}`);
    },
    configure: async (selection, g) => {
      calls.push(`configure ${selection.deviceKey} ${g}`);
      state.generation = g;
      if (selection.deviceKey === 'alsa:hw:1' && !state.plugged) {
        state.open = null;
        throw MISSING;
      }
      state.open = selection;
      state.lost = false;
      return snapshot();
    },
    snapshot: async () => snapshot(),
    test: async () => {
      calls.push('test');
    },
    closeProbe: async () => {},
  };
  return { fake, calls, state };
}

describe('OutputController', () => {
  let now = 1_000_000;
  beforeEach(() => {
    vi.useFakeTimers();
    now = 1_000_000;
  });
  afterEach(() => vi.useRealTimers());

  function controller(e: ReturnType<typeof engine>) {
    const remembered: OutputSelection[] = [];
    const made = new OutputController({
      engine: e.fake,
      normalise: (value) => normaliseAudioOutput(value, 'linux'),
      remember: (s) => remembered.push(s),
      now: () => now,
    });
    return { made, remembered };
  }

  const usb = { host: 'alsa', deviceKey: 'alsa:hw:1', channels: [0, 1] };

  it('reserves every choice but opens only the last of three within 300 ms', async () => {
    const e = engine();
    const { made, remembered } = controller(e);
    made.select({ host: 'alsa' });
    now += 1;
    made.select(usb);
    now += 1;
    made.select({ host: 'alsa', channels: [1, 1] });
    expect(made.view.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(350);
    expect(e.calls.filter((c) => c.startsWith('reserve'))).toHaveLength(3);
    expect(e.calls.filter((c) => c.startsWith('configure'))).toEqual(['configure null 1000002000']);
    expect(made.view).toMatchObject({ busy: false, error: null, deviceName: 'Par défaut' });
    expect(remembered).toEqual([
      {
        host: 'alsa',
        deviceKey: null,
        channels: [0, 1],
        sampleRate: null,
        buffer: { kind: 'default' },
      },
    ]);
    await made.test();
    expect(e.calls.at(-1)).toBe('test');
  });

  it('a refused reservation superseded within 300 ms is dropped without an unhandled rejection', async () => {
    const e = engine();
    e.fake.reserve = async () => {
      throw { code: 'staleGeneration', message: 'Ce choix audio a été remplacé.' };
    };
    const unhandled: unknown[] = [];
    const note = (reason: unknown) => unhandled.push(reason);
    process.on('unhandledRejection', note);
    try {
      const { made } = controller(e);
      made.select(usb);
      now += 1;
      made.select({ host: 'alsa' });
      await vi.advanceTimersByTimeAsync(350);
      // Rejections are reported once the turn they were left in has ended.
      vi.useRealTimers();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(unhandled).toEqual([]);
      expect(made.view).toMatchObject({ busy: false, error: 'Ce choix audio a été remplacé.' });
    } finally {
      process.off('unhandledRejection', note);
    }
  });

  it('shows an unplugged device as reconnecting and opens it again 3 s after it is back', async () => {
    const e = engine();
    const { made } = controller(e);
    made.select(usb);
    await vi.advanceTimersByTimeAsync(350);
    expect(made.view.deviceName).toBe('Carte USB');
    e.state.plugged = false;
    e.state.lost = true;
    e.state.open = null;
    await vi.advanceTimersByTimeAsync(300);
    expect(made.view.reconnecting).toBe(true);
    made.dismissed = true;
    const attempts = () => e.calls.filter((c) => c.startsWith('configure')).length;
    const before = attempts();
    e.state.plugged = true;
    now += 1000;
    await vi.advanceTimersByTimeAsync(300);
    expect(attempts()).toBe(before);
    now += 3000;
    await vi.advanceTimersByTimeAsync(300);
    expect(attempts()).toBe(before + 1);
    expect(made.view.reconnecting).toBe(false);
    expect(made.dismissed).toBe(false);
    expect(made.view.state?.effective?.deviceKey).toBe('alsa:hw:1');
  });

  it('counts settings panels and never below zero', () => {
    const { made } = controller(engine());
    made.leaveSettings();
    made.enterSettings();
    made.enterSettings();
    made.leaveSettings();
    expect(made.view.settingsOpen).toBe(true);
    made.leaveSettings();
    expect(made.view.settingsOpen).toBe(false);
  });

  it('names the output kept when the engine refuses a change, and does not remember it', async () => {
    const e = engine();
    const { made, remembered } = controller(e);
    made.select({ host: 'alsa', deviceKey: 'alsa:hw:1' });
    await vi.advanceTimersByTimeAsync(350);
    const open = e.fake.configure;
    // The engine refuses the new rate and keeps the card open as it was.
    e.fake.configure = async () => {
      throw { code: 'formatUnsupported', message: 'Cette fréquence n’est pas prise en charge.' };
    };
    made.select({ host: 'alsa', deviceKey: 'alsa:hw:1', sampleRate: 192_000 });
    await vi.advanceTimersByTimeAsync(350);
    expect(made.view.error).toBe('Cette fréquence n’est pas prise en charge.');
    expect(restoredLine(made.view)).toMatch(
      /^La sortie précédente a été restaurée : ALSA, Carte USB\. /,
    );
    expect(remembered.map((s) => s.sampleRate)).toEqual([null]);
    e.fake.configure = open;
    made.select({ host: 'alsa', deviceKey: 'alsa:hw:1' });
    await vi.advanceTimersByTimeAsync(350);
    expect(restoredLine(made.view)).toBeNull();
  });

  it('asks again for an output the engine refused while a player held it', async () => {
    const e = engine();
    const refuse = e.fake.configure;
    e.fake.configure = async () => {
      throw { code: 'deviceBusy', message: 'Arrêtez le lecteur avant de changer la sortie audio.' };
    };
    const { made } = controller(e);
    made.select({ host: 'alsa' });
    await vi.advanceTimersByTimeAsync(350);
    expect(made.view.state?.effective ?? null).toBeNull();
    e.fake.configure = refuse;
    now += 5000;
    made.enterSettings();
    await vi.advanceTimersByTimeAsync(350);
    expect(made.view.state?.effective?.deviceKey).toBe('alsa:default');
  });
});
