/*
 * The page's shared video host and transport, wired to the open project session, the
 * preferences and the native audio engine.
 */
import { exists } from '$lib/bridge/fs';
import { invoke } from '$lib/bridge/ipc';
import { steppedSpeed } from '$lib/editor';
import { proxyJobs } from '$lib/library/services';
import { playingBandFrames } from '$lib/band/frame-loop';
import { exportLock } from '$lib/export/export-state.svelte';
import {
  cloudHooks,
  editor,
  openRoomLive,
  playhead,
  saver,
  session,
  transport as editorActions,
} from '$lib/session/services';
import { preferences } from '$lib/settings';
import { normaliseAudioOutput } from '$lib/settings/preferences';
import { nativeEngine, nativeOutputs, releaseLeftover } from './audio-engine';
import { watchAudioOutput } from './audio-monitor';
import { ffmpegReady } from './ffmpeg-ready';
import { OutputController } from './output-controller.svelte';
import { PreviewHolds } from './preview-hold.svelte';
import { RecordingOutput } from './recording-output';
import { ProxySuggestion } from './proxy-suggestion.svelte';
import type { PreviewEnvironment } from './preview-player.svelte';
import { Transport } from './transport';
import { VideoHost } from './video-host.svelte';

export const videoHost = new VideoHost({
  session,
  selection: () => preferences.values.audioOutput,
  quality: () => preferences.values.proxyQuality,
  jobs: proxyJobs,
  engine: nativeEngine,
  ffmpegReady,
  onlinePlayback: async (project) => (await cloudHooks.onlinePlayback?.(project)) ?? null,
  exists,
  stemRenditions: async (projectId) => (await cloudHooks.stemRenditions?.(projectId)) ?? null,
  // Never while nothing may be saved.
  saveFound: async () => {
    if (!editor.readOnly && !openRoomLive()) await saver.saveProjectFound();
  },
  thumbnailMade: (projectId, path, askedAt) => cloudHooks.thumbnailMade?.(projectId, path, askedAt),
});

/** Offers a proxy when the editor's playback stutters on a file the page decodes itself. */
export const proxySuggestion = new ProxySuggestion({
  projectId: () => session.projectId,
  blockers: () => ({
    playingCopy: videoHost.playingCopy,
    jobRunning: proxyJobs.busy,
    hasLocalSource: videoHost.media === 'local' && !!videoHost.sourcePath,
    readOnly: editor.readOnly,
    exporting: exportLock.busy,
  }),
  bandFrames: () => playingBandFrames.count,
  pageHidden: () => document.visibilityState === 'hidden',
  now: () => performance.now(),
});

/** The chosen audio output, opened and watched for the whole page. */
export const outputs = new OutputController({
  engine: nativeOutputs,
  normalise: (value) => normaliseAudioOutput(value, 'linux'),
  remember: (selection) => {
    if (JSON.stringify(selection) !== JSON.stringify(preferences.values.audioOutput)) {
      preferences.set('audioOutput', selection);
    }
  },
});

/**
 * Opens the saved output once the preferences are read (started on the defaults, the controller
 * would keep them as the preference over the user's choice) and a player a previous page left
 * open is closed.
 */
export function startOutputs(): Promise<void> {
  return Promise.all([preferences.whenLoaded(), releaseLeftover()]).then(() =>
    outputs.start(preferences.values.audioOutput),
  );
}

/** The audio monitor of the shell, for the main page's whole life. Returns the stop. */
export const startAudioMonitor = (page: Window) => watchAudioOutput(page, outputs, startOutputs);

/** The engine's recording flag, held by every capture of the page (takes, dictation). */
export const recordingOutput = new RecordingOutput((active) =>
  invoke('audio_set_recording_active', { active }),
);

/** One preview at a time holds the engine; the editor's player stays closed meanwhile. */
export const previewHolds = new PreviewHolds(
  () => videoHost.player,
  () => videoHost.disposePlayer(),
);

/** What a preview player needs of the page. */
export const previewEnvironment: PreviewEnvironment = {
  holds: previewHolds,
  engine: nativeEngine,
  selection: () => preferences.values.audioOutput,
  settingsOpen: () => outputs.view.settingsOpen,
  recording: () => !!outputs.view.state?.recording,
};

export const playbackTransport = new Transport({
  clock: () => videoHost.player,
  project: () => session.currentProject,
  writeVideoSettings: (patch) =>
    session.update((document) => ({ ...document, video: { ...document.video, ...patch } })),
  nudgeFrames: (frames) => playhead.nudgePlayheadFrames(frames),
  seekableEnd: (duration) => videoHost.seekableEnd(duration),
});

/** The editor's actions (shortcuts, menus, command bar) reach playback through this. */
export function connectEditorActions(): () => void {
  return editorActions.install({
    get playing() {
      return !!videoHost.player && !videoHost.player.paused;
    },
    togglePlay: () => playbackTransport.toggle(),
    pause: () => playbackTransport.pause(),
    playRange: (from, stopAt) => playbackTransport.playRange(from, stopAt),
    stepSpeed: (direction) => {
      const current = session.currentProject?.video.playbackSpeed ?? 1;
      playbackTransport.setRate(
        steppedSpeed(preferences.values.playbackSpeedPresets, current, direction),
      );
    },
  });
}
