/** The short chime that tells a long job has finished, on the chosen output. */
import { invoke } from '$lib/bridge/ipc';
import type { OutputSelection } from './audio-engine';

const CHIME_MS = 1200;

/** Plays the chime and resolves once it has had time to be heard; failures are ignored. */
export async function playCompletionSound(
  selection: OutputSelection,
  call: typeof invoke = invoke,
): Promise<void> {
  try {
    await call('audio_completion_sound', { selection });
    await new Promise((resolve) => setTimeout(resolve, CHIME_MS));
  } catch (err) {
    console.warn('[audio] son de fin indisponible :', err);
  }
}
