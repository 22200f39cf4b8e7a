import { invoke, listen, noticeError } from '$lib/bridge';
import { receiveProjectHandoff, type HandoffProjectRecord } from '$lib/projects';
import type { SplashUser } from './account';

/** What the start-up window hands over to the main window. */
export interface SplashPayload {
  projects: HandoffProjectRecord[];
  currentUser: SplashUser | null;
}

function take(payload: SplashPayload | null): void {
  if (payload) receiveProjectHandoff(payload);
}

/**
 * Receives the start-up payload in the main window (project list and user): from the ready
 * event, and from the copy the native side kept in case the event came before this page.
 * Returns the function that stops listening.
 */
export function receiveSplashHandoff(): () => void {
  let stopped = false;
  let stop = () => {};
  listen<SplashPayload | null>('splash-payload-ready', (message) => take(message.payload))
    .then((unlisten) => {
      if (stopped) return unlisten();
      stop = unlisten;
      return invoke<SplashPayload | null>('consume_splash_payload').then(take);
    })
    .catch((err) => noticeError('Reprise du démarrage impossible : ', err));
  return () => {
    stopped = true;
    stop();
  };
}
