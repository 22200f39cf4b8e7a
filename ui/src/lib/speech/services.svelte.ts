/* The page's transcription service, wired to the native side, the cloud account and the editor. */
import { invoke, listen } from '$lib/bridge';
import { exists } from '$lib/bridge/fs';
import {
  cloudBaseUrl,
  cloudClient,
  cloudSockets,
  onlineAnalysisStream,
  vault,
} from '$lib/cloud/services.svelte';
import { editor, session } from '$lib/session/services';
import { TranscriptionService } from './transcription.svelte';

export const transcription = new TranscriptionService({
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen(event, (message) => handler(message.payload)),
  baseUrl: () => cloudBaseUrl(),
  bearerToken: () => vault.getBearerToken(),
  request: (path, init) => cloudClient.send(path, { ...init, auth: 'lenient' }),
  openStream: (path) => cloudSockets.open(path),
  project: () => session.currentProject,
  importInto: (perform) => editor.importTranscript(perform),
  exists: (path) => exists(path),
  onlineStream: onlineAnalysisStream,
  storage: localStorage,
  newId: () => crypto.randomUUID(),
  now: () => Date.now(),
});
