/* The page's one dub export batch, wired to the native side. */
import { invoke, listen } from '$lib/bridge';
import { DubExportBatch } from './dub-batch.svelte';

export const dubExport = new DubExportBatch({
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen(event, handler),
  storage: typeof localStorage === 'undefined' ? undefined : localStorage,
  every: (ms, run) => {
    const timer = setInterval(run, ms);
    return () => clearInterval(timer);
  },
});
