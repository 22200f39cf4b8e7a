/* What follows a finished export: the completion sound and the desktop notification. */
import { invoke } from '$lib/bridge';
import { isPermissionGranted, requestPermission, sendNotification } from '$lib/bridge/notification';
import { preferences } from '$lib/settings';

/** A pause after the sound so that it is heard before anything else plays. */
const AFTER_SOUND_MS = 1200;
/** The native side drops a sound asked for more than 2 s ago. */
const SOUND_START_LIMIT_MS = 2000;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

let soundPlaying = false;

/** Whether the completion sound is playing (a cancel request is ignored meanwhile). */
export const completionSoundPlaying = (): boolean => soundPlaying;

/** Plays the completion sound on the chosen output; failures are ignored. */
export async function playCompletionSound(): Promise<void> {
  soundPlaying = true;
  try {
    // A sound that does not start soon is not waited for: cancel requests wait on it.
    await Promise.race([
      invoke('audio_completion_sound', { selection: preferences.values.audioOutput }),
      sleep(SOUND_START_LIMIT_MS),
    ]);
    await sleep(AFTER_SOUND_MS);
  } catch {
    // No sound is no failure of the export.
  } finally {
    soundPlaying = false;
  }
}

/** Sends a desktop notification, asking for the permission first when needed. */
export async function notifyDesktop(title: string, body: string): Promise<void> {
  try {
    const granted = (await isPermissionGranted()) || (await requestPermission()) === 'granted';
    if (granted) await sendNotification({ title, body });
  } catch (err) {
    console.warn('[export] notification failed:', err);
  }
}
