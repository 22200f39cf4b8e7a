/* What follows a finished export: the completion sound and the desktop notification. */
import { invoke } from '$lib/bridge';
import { notifyWithPermission } from '$lib/bridge/notification';
import { preferences } from '$lib/settings';

/** A pause after the sound so that it is heard before anything else plays. */
const AFTER_SOUND_MS = 1200;
/** The native side drops a sound asked for more than 2 s ago. */
const SOUND_START_LIMIT_MS = 2000;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Plays the completion sound on the chosen output; failures are ignored. The finished run has
 * already left the export state, so a cancel made meanwhile reaches only a newer run.
 */
export async function playCompletionSound(): Promise<void> {
  try {
    // A sound that does not start soon is not waited for.
    await Promise.race([
      invoke('audio_completion_sound', { selection: preferences.values.audioOutput }),
      sleep(SOUND_START_LIMIT_MS),
    ]);
    await sleep(AFTER_SOUND_MS);
  } catch {
    // No sound is no failure of the export.
  }
}

/** Sends a desktop notification, asking for the permission first when needed. */
export async function notifyDesktop(title: string, body: string): Promise<void> {
  try {
    await notifyWithPermission(title, body);
  } catch (err) {
    console.warn('[export] notification failed:', err);
  }
}
