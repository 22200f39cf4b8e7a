import { invoke, listen, noticeError } from '$lib/bridge';
import { receiveProjectHandoff, type HandoffProjectRecord } from '$lib/projects';
import type { SplashUser } from './account';

/** What the start-up window hands over to the main window. */
export interface SplashPayload {
  projects: HandoffProjectRecord[];
  currentUser: SplashUser | null;
}

/**
 * Receives the start-up payload in the main window (project list and user): from the ready
 * event, and from the copy the native side kept in case the event came before this page;
 * `handedOver` runs after the first one taken. Returns the function that stops listening.
 */
export function receiveSplashHandoff(handedOver: () => void = () => {}): () => void {
  let stopped = false;
  let stop = () => {};
  let taken = false;
  const take = (payload: SplashPayload | null) => {
    if (!payload) return;
    receiveProjectHandoff(payload);
    if (!taken) {
      taken = true;
      handedOver();
    }
  };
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
