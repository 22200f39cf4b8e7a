import { invoke } from '$lib/bridge';
import type { SplashPayload } from './splash-handoff.svelte';

/** Hands the start-up result to the main window, which then replaces the splash window. */
export function handOff(payload: SplashPayload): Promise<void> {
  return invoke('splash_done', { payload });
}

/** Start-up sequence of the splash window. */
export async function runStartup(): Promise<void> {
  await invoke('show_splashscreen_window');
  // The FFmpeg check and the project list will fill the payload here.
  await handOff({ projects: [], currentUser: null });
}
