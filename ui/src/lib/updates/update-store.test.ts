import { describe, expect, it, vi } from 'vitest';
import type { EventMessage } from '$lib/bridge';
import {
  POLL_INTERVAL_MS,
  UpdateStore,
  channelOf,
  formatUpdateSize,
  overlayView,
  pillView,
  type UpdateDownload,
  type UpdatePorts,
} from './update-store.svelte';

type Handler = (message: EventMessage<unknown>) => void;

function rig(answers: Record<string, (args?: Record<string, unknown>) => unknown> = {}) {
  const handlers = new Map<string, Handler>();
  const timers: { run: () => void; ms: number }[] = [];
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const notify = vi.fn();
  const ports: UpdatePorts = {
    invoke: async <T>(command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      const answer = answers[command];
      if (!answer) throw new Error(`no answer for ${command}`);
      return (await answer(args)) as T;
    },
    listen: async <T>(event: string, handler: (message: EventMessage<T>) => void) => {
      handlers.set(event, handler as Handler);
      return () => handlers.delete(event);
    },
    getVersion: async () => '1.13.1',
    notify,
    setTimer: (run, ms) => timers.push({ run, ms }),
    clearTimer: () => timers.splice(0),
  };
  const store = new UpdateStore(ports);
  const fire = (event: string, payload: unknown) =>
    handlers.get(event)?.({ event, id: 1, payload });
  const download = (payload: UpdateDownload) => fire('update-download-progress', payload);
  return { store, handlers, timers, calls, notify, fire, download };
}

describe('the update state', () => {
  it('follows an announced download to "ready", summing the chunks against the total', async () => {
    const { store, fire, download } = rig();
    await store.startUpdateChecks();
    fire('update-available', { version: '1.14.0' });
    expect(store.uiState).toBe('downloading');
    expect(store.availableVersion).toBe('1.14.0');
    download({ event: 'Started', data: { contentLength: 4 * 1024 * 1024 } });
    download({ event: 'Progress', data: { chunkLength: 1024 * 1024 } });
    download({ event: 'Progress', data: { chunkLength: 512 * 1024 } });
    expect(store.downloadProgress).toBe(38);
    expect(overlayView(store)).toEqual({
      icon: 'download',
      title: 'Mise à jour disponible : v1.14.0',
      text: "Téléchargement en cours, l'application redémarrera automatiquement.",
      progress: { percent: 38, sizes: '1,5 MB / 4,0 MB · 38%' },
    });
    download({ event: 'Finished' });
    expect(store.uiState).toBe('ready');
    expect(overlayView(store)?.text).toBe('Redémarrage en cours…');
    expect(pillView(store)).toMatchObject({ label: 'Mise à jour en cours…', disabled: true });
  });

  it('shows only the received amount while the size is unknown', async () => {
    const { store, fire, download } = rig();
    await store.startUpdateChecks();
    fire('update-available', { version: '1.14.0' });
    download({ event: 'Started', data: { contentLength: null } });
    download({ event: 'Progress', data: { chunkLength: 300 * 1024 } });
    expect(store.downloadProgress).toBe(0);
    expect(overlayView(store)?.progress).toEqual({ percent: 0, sizes: '300,0 KB téléchargés…' });
  });

  it('polls the stable feed every 30 minutes, and not while an update is announced', async () => {
    const check = vi.fn(async () => '1.14.0');
    const { store, timers, calls } = rig({ check_for_update_only: check });
    await store.startUpdateChecks();
    expect(timers.map((timer) => timer.ms)).toEqual([POLL_INTERVAL_MS]);
    expect(calls).toEqual([]);
    timers.shift()!.run();
    await vi.waitFor(() => expect(timers).toHaveLength(1));
    expect(calls).toEqual([['check_for_update_only', undefined]]);
    expect(store.uiState).toBe('available');
    expect(pillView(store)).toEqual({
      text: 'v1.14.0',
      label: 'Mise à jour v1.14.0 disponible : cliquer pour redémarrer',
      available: true,
      disabled: false,
    });
    timers.shift()!.run();
    await vi.waitFor(() => expect(timers).toHaveLength(1));
    expect(check).toHaveBeenCalledTimes(1);
    store.stopUpdateChecks();
    expect(timers).toHaveLength(0);
  });

  it('installs from the pill; a failure keeps the pill clickable, nothing found goes idle', async () => {
    let answer: () => unknown = () => {
      throw "Le serveur des mises à jour n'a donné aucune description de version valable.";
    };
    const { store, calls } = rig({ check_and_install_update: () => answer() });
    const warn = vi.spyOn(console, 'error').mockImplementation(() => {});
    store.availableVersion = '1.14.0';
    store.uiState = 'available';
    await store.installUpdate();
    expect(calls).toEqual([['check_and_install_update', undefined]]);
    expect(store.uiState).toBe('available');
    expect(warn).toHaveBeenCalledWith('[update-store] install failed:', expect.anything());
    answer = () => null;
    await store.installUpdate();
    expect(store.uiState).toBe('idle');
    expect(store.availableVersion).toBeNull();
    warn.mockRestore();
  });

  it('switches channel by a forced install, telling when the channel has nothing', async () => {
    let answer: () => unknown = () => null;
    const { store, calls, notify } = rig({ force_install_channel: () => answer() });
    await store.switchChannel('beta');
    expect(calls).toEqual([['force_install_channel', { channel: 'beta' }]]);
    expect(store.uiState).toBe('idle');
    expect(notify).toHaveBeenLastCalledWith(
      'Aucune version beta disponible pour le moment.',
      'warn',
    );
    answer = () => {
      throw 'La mise à jour est signée pour la version 2.0.1 mais …';
    };
    await store.switchChannel('stable');
    expect(notify).toHaveBeenLastCalledWith(
      'Bascule impossible : La mise à jour est signée pour la version 2.0.1 mais …',
      'error',
    );
    store.uiState = 'downloading';
    await store.switchChannel('beta');
    expect(calls).toHaveLength(2);
  });

  it('names sizes and channels', () => {
    expect(formatUpdateSize(1024 * 1024 - 1)).toBe('1 024,0 KB');
    expect(formatUpdateSize(5.25 * 1024 * 1024)).toBe('5,3 MB');
    expect(channelOf('1.14.0-beta.2')).toBe('beta');
    expect(channelOf('1.13.1')).toBe('stable');
  });
});
