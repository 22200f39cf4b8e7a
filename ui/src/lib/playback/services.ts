/*
 * The page's shared video host and transport, wired to the open project session, the
 * preferences and the native audio engine.
 */
import { proxyJobs } from '$lib/library/services';
import { playhead, session } from '$lib/session/services';
import { preferences } from '$lib/settings';
import { nativeEngine } from './audio-engine';
import { Transport } from './transport';
import { VideoHost } from './video-host.svelte';

export const videoHost = new VideoHost({
  session,
  selection: () => preferences.values.audioOutput,
  quality: () => preferences.values.proxyQuality,
  jobs: proxyJobs,
  engine: nativeEngine,
});

export const transport = new Transport({
  clock: () => videoHost.player,
  project: () => session.currentProject,
  writeVideoSettings: (patch) =>
    session.update((document) => ({ ...document, video: { ...document.video, ...patch } })),
  nudgeFrames: (frames) => playhead.nudgePlayheadFrames(frames),
  seekableEnd: (duration) => videoHost.seekableEnd(duration),
});
