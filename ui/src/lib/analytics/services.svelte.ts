import { onNoticeShown } from '$lib/bridge/notices.svelte';
import { exists, readTextFile, remove, writeTextFile } from '$lib/bridge/fs';
import { preferences } from '$lib/settings';
import { platform, version } from '$lib/bridge/os';
import { account, cloudClient, vault } from '$lib/cloud/services.svelte';
import { APP_VERSION } from '$lib/session/build-info';
import { updateChannel } from '$lib/session/splash.svelte';
import { Analytics } from './analytics.svelte';
import { drainPendingPanic, installErrorReporting } from './error-reports';
import { AnalyticsQueue } from './queue';

/* The page's analytics, wired to the app data folder and the cloud service. */

const QUEUE_PATH = '$APPDATA/analytics-queue.ndjson';
const PANIC_PATH = '$APPDATA/pending-panic.json';

async function gzip(text: string): Promise<Uint8Array> {
  const stream = new Blob([text]).stream().pipeThrough(new CompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export const analytics = new Analytics({
  client: cloudClient,
  queue: new AnalyticsQueue({
    read: async () => ((await exists(QUEUE_PATH)) ? readTextFile(QUEUE_PATH) : null),
    append: (text) => writeTextFile(QUEUE_PATH, text, { append: true }),
    write: (text) => writeTextFile(QUEUE_PATH, text),
  }),
  context: async () => ({
    deviceId: await vault.getOrCreateDeviceId(),
    platform: await platform().catch(() => 'linux'),
    osVersion: await version().catch(() => ''),
    appVersion: APP_VERSION,
    updateChannel: updateChannel(APP_VERSION),
    locale: navigator.language || 'en',
  }),
  gzip,
  randomUUID: () => crypto.randomUUID(),
});

let started = false;

/** Follows the consent preference: the first grant starts the session, later ones resume it. */
export function followConsent(granted: boolean | null): void {
  if (granted !== true) {
    if (analytics.initialized) void analytics.setConsent(false);
    return;
  }
  if (started) {
    analytics.setPaused(false);
    void analytics.setConsent(true);
    return;
  }
  started = true;
  analytics
    .init(true)
    .then(() =>
      drainPendingPanic(
        {
          exists: () => exists(PANIC_PATH),
          read: () => readTextFile(PANIC_PATH),
          remove: () => remove(PANIC_PATH),
        },
        (name, props) => analytics.track(name, props),
      ),
    )
    .then(() => analytics.track('session.started', { reason: 'cold_start' }))
    .catch((error) => console.warn('[analytics] startup failed:', error));
}

/** The page's uncaught errors and rejections become error events (with consent). */
export function reportPageErrors(target: Window): () => void {
  return installErrorReporting(target, (name, props) => analytics.reportError(name, props));
}

/** `track` for every feature. */
export function track(event: string, properties: Record<string, unknown> = {}): void {
  void analytics.track(event, properties);
}

onNoticeShown((kind) => track('ui.notification_shown', { kind }));
preferences.connect({ track: (event) => track(event) });

// Signing out pauses the sending; signing in resumes it when consent was given.
account.signOutSteps.pauseAnalytics = () => analytics.setPaused(true);
account.onSignedIn(() => {
  if (analytics.consentGranted) analytics.setPaused(false);
});
