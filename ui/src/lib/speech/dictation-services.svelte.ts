/* The page's dictation service, wired to the microphone, the player, the cloud and the editor. */
import { cloudClient } from '$lib/cloud/services.svelte';
import { takeRecorder } from '$lib/dubbing/services.svelte';
import { addCaptureBlocker } from '$lib/dubbing/capture-blockers';
import { micFailure } from '$lib/dubbing/mic';
import { CAPTURE_RATE, MicRecorder } from '$lib/dubbing/mic-recorder';
import { recordingOutput, videoHost } from '$lib/playback/services';
import { editor, session } from '$lib/session/services';
import { preferences } from '$lib/settings';
import { DictationService } from './dictation.svelte';

/** The chosen input, or the default one when it is gone. */
async function openMicrophone(onBlock: (samples: Float32Array, rate: number) => void) {
  const recorder = new MicRecorder(() => recordingOutput.begin());
  const options = { onBlock: (block: Float32Array) => onBlock(block, CAPTURE_RATE) };
  const chosen = preferences.values.recordingMic?.deviceId ?? null;
  try {
    await recorder.start(chosen, options);
  } catch (error) {
    if (!chosen || (error as { name?: string }).name !== 'OverconstrainedError') throw error;
    await recorder.start(null, options);
  }
  return { stop: () => void recorder.stop() };
}

export const dictation = new DictationService({
  project: () => session.currentProject,
  readOnly: () => editor.readOnly,
  takeRecording: () => takeRecorder.isRecording,
  player: () => videoHost.player,
  requestToken: () =>
    cloudClient.send('/api/v1/dictation/token', { method: 'POST', auth: 'lenient' }),
  openSocket: (url) => new WebSocket(url),
  openMicrophone,
  micMessage: (error) => micFailure(error, preferences.values.recordingMic?.label ?? null).message,
  placeTake: (perform) => editor.placeDictation(perform),
  storage: localStorage,
  newId: () => crypto.randomUUID(),
  now: () => performance.now(),
});

// A running dictation holds the microphone: no take starts meanwhile.
addCaptureBlocker(() => dictation.active);
