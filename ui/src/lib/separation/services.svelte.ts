/* The page's separation service, wired to the native side, the cloud account and the editor. */
import { invoke, listen, showNotice } from '$lib/bridge';
import { open, save } from '$lib/bridge/dialog';
import { exists } from '$lib/bridge/fs';
import { appDataDir, join } from '$lib/bridge/path';
import { fetch as nativeFetch } from '$lib/bridge/http';
import { cloudBaseUrl, vault } from '$lib/cloud/services.svelte';
import { videoExport } from '$lib/export/video-launch';
import { videoHost } from '$lib/playback/services';
import { tick } from 'svelte';
import { editor, saver, session } from '$lib/session/services';
import { SeparationService } from './separation.svelte';

export const separation = new SeparationService({
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen(event, (message) => handler(message.payload)),
  baseUrl: () => cloudBaseUrl(),
  bearerToken: () => vault.getBearerToken(),
  openSocket: (url, protocols) => new WebSocket(url, protocols),
  getJob: async (url, token) => {
    const response = await nativeFetch(url, { headers: { Authorization: `Bearer ${token}` } });
    if (!response.ok) throw new Error(`GET ${url}: ${response.status}`);
    return (await response.json()) as Record<string, unknown>;
  },
  project: () => session.currentProject,
  changeProject: (perform) => editor.changeAudio(perform),
  save: () => saver.saveProjectAutomatically(),
  chooseFile: (options) => open(options),
  chooseDestination: (options) =>
    save({ ...options, filters: [{ name: 'WAV', extensions: ['wav'] }] }),
  notify: (message, kind = 'info') => {
    showNotice(message, kind, kind === 'error' ? 6000 : 3000);
  },
  exists: (path) => exists(path),
  stemsFolderFile: async (projectId, name) =>
    join(await appDataDir(), 'media', 'stems', projectId, name),
  busyExporting: () => videoExport.active !== null,
  playbackSettled: async () => {
    await tick();
    await videoHost.player?.settled();
  },
  storage: localStorage,
  newId: () => crypto.randomUUID(),
});
