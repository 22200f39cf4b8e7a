import { invoke, listen, noticeError } from '$lib/bridge';

/** What the start-up window hands over to the main window. */
export interface SplashPayload {
  projects: unknown[];
  currentUser: unknown;
}

export const handoff = $state<SplashPayload & { received: boolean }>({
  received: false,
  projects: [],
  currentUser: null,
});

function take(payload: SplashPayload | null): void {
  if (!payload) return;
  handoff.projects = payload.projects;
  handoff.currentUser = payload.currentUser;
  handoff.received = true;
}

/**
 * Receives the start-up payload in the main window: from the ready event, and
 * from the copy the native side kept in case the event came before this page.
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
