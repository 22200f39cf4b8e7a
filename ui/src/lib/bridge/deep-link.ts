import { invoke } from './ipc';

/** The links of the program's schemes it was started with (or last handed); null when none. */
export function currentLinks(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current');
}
