/* The program's one set of corrections, on the native bridge. */
import { invoke, listen } from '$lib/bridge';
import { currentWindowLabel } from '$lib/bridge/window';
import { noGesture } from '$lib/editor/gesture-activity';
import { bridgeFileSystem, settingsPath } from '$lib/settings/file-system';
import { Corrections } from './corrections.svelte';
import { SpellClient } from './spell-client.svelte';

export { Corrections } from './corrections.svelte';
export type { Issue } from './words';

const memoryStorage = new Map<string, string>();
const storage: Pick<Storage, 'getItem' | 'setItem'> =
  typeof localStorage !== 'undefined'
    ? localStorage
    : {
        getItem: (key) => memoryStorage.get(key) ?? null,
        setItem: (key, value) => void memoryStorage.set(key, value),
      };

export const corrections = new Corrections({
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen(event, (message) => handler(message.payload as never)),
  fs: bridgeFileSystem,
  settingsPath,
  writable: () => currentWindowLabel() === 'main',
  storage,
  spell: new SpellClient(),
  processors: typeof navigator !== 'undefined' ? navigator.hardwareConcurrency : undefined,
  idle: noGesture,
});
