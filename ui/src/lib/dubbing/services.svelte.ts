/*
 * The dubbing services of the page, wired to the native side. The take recorder outlives the
 * workspace view: takes waiting to be written stay with it when the user goes elsewhere.
 */
import { invoke } from '$lib/bridge';
import { exists, mkdir, readDir, remove, rename } from '$lib/bridge/fs';
import { showNotice } from '$lib/bridge/notices.svelte';
import { revealItemInDir } from '$lib/bridge/opener';
import { appDataDir } from '$lib/bridge/path';
import { joinPath } from '$lib/files/paths';
import type { DubbingSection, DubbingTake, ZezeraProject } from '$lib/document/types';
import type { PlanPass } from '$lib/playback/video-host.svelte';
import { OUTPUT_PREPARING } from '$lib/playback/native-player';
import { recordingOutput, videoHost } from '$lib/playback/services';
import { editor, session, shortcuts } from '$lib/session/services';
import { preferences } from '$lib/settings';
import { captureBlocked } from './capture-blockers';
import { TakeListener } from './listening.svelte';
import { MicRecorder } from './mic-recorder';
import { MicState } from './mic-state.svelte';
import type { Picture } from './picture';
import { clampRoll } from './placement';
import { TakeRecorder } from './recording.svelte';
import { readTakePeaks } from './take-peaks';
import { TakeWaveforms } from './take-waveforms.svelte';
import { dubbingOf, takesMutedWhileRecording } from './takes';
import { DubbingWorkspace } from './workspace.svelte';

/** The picture of the dubbing view, set while it is shown. */
export const pictureSlot: { current: Picture | null } = { current: null };

const updateDubbing = (change: (section: DubbingSection) => DubbingSection) =>
  session.update((project) => ({ ...project, dubbing: change(dubbingOf(project)) }));

const rolls = () => ({
  preRoll: clampRoll(preferences.values.preRollSec),
  postRoll: clampRoll(preferences.values.postRollSec),
});

export const mic = new MicState({
  saved: () => preferences.values.recordingMic,
  save: (choice) => preferences.set('recordingMic', choice),
  media: () => navigator.mediaDevices,
});

export const takeRecorder = new TakeRecorder({
  project: () => session.currentProject,
  generation: () => session.generation,
  readOnly: () => editor.readOnly,
  updateDubbing,
  settings: () => ({
    ...rolls(),
    latency: session.currentProject ? dubbingOf(session.currentProject).latencyOffset : 0,
  }),
  picture: () => pictureSlot.current,
  prepareCapture: async () => {
    // The takes muted for the recording reach the player's plan first.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const player = videoHost.player;
    if (!player) throw new Error(videoHost.playerProblem?.message ?? OUTPUT_PREPARING);
    return player.prepareCapture();
  },
  newRecorder: () =>
    new MicRecorder(
      () => recordingOutput.begin(),
      () => navigator.mediaDevices,
      (deviceId) => mic.armed(deviceId),
    ),
  micDevice: () => mic.ensureReady(),
  micFailure: (error) => mic.failureOf(error),
  sendChunk: (chunk) => invoke('append_take_capture', chunk),
  writeTakeWav: (args) => invoke<string>('write_take_wav', { ...args }),
  discardCapture: (projectId, captureId) =>
    invoke('discard_take_capture', { projectId, captureId }),
  newId: () => crypto.randomUUID(),
  now: () => new Date(),
  captureBlocked,
});

export const takeListener = new TakeListener({
  player: () => videoHost.player,
  openPlayer: () => {
    const project = session.currentProject;
    return project ? videoHost.openAudioPlayer(project) : null;
  },
});

/** The waveforms of the takes shown, their peaks read from the files by the native side. */
export const takeWaveforms = new TakeWaveforms({
  readPeaks: readTakePeaks,
  warn: (message) => console.warn(message),
});

export const dubbing = new DubbingWorkspace({
  project: () => session.currentProject,
  readOnly: () => editor.readOnly,
  updateDubbing,
  settings: () => ({
    ...rolls(),
    mode: preferences.values.dubbingRecordMode,
    countdown: preferences.values.dubbingCountdown,
  }),
  pictureTime: () => pictureSlot.current?.time ?? 0,
  seekPicture: (time) => pictureSlot.current?.seek(time),
  pausePicture: () => pictureSlot.current?.pause(),
  clearScheduledStop: () => pictureSlot.current?.clearScheduledStop(),
  stopScheduled: () => pictureSlot.current?.stopAt != null,
  playPicture: (from, stopAt, onStop) => pictureSlot.current?.play(from, stopAt ?? null, onStop),
  filmVolume: () => preferences.values.dubbingFilmVolume,
  setFilmVolume: (volume) => preferences.set('dubbingFilmVolume', volume),
  undoKey: () => shortcuts.bindingOf('undo'),
  reveal: revealItemInDir,
  recorder: takeRecorder,
  recordingsDir: async (projectId) =>
    joinPath(joinPath(await appDataDir(), 'recordings'), projectId),
  files: {
    readDir,
    rename,
    remove: (path) => remove(path),
    mkdir: (path) => mkdir(path, { recursive: true }),
    exists,
  },
  notify: (message, undo) =>
    showNotice(message, 'info', undo ? 6_000 : 2_500, undo && { label: 'Annuler', onClick: undo }),
  warn: (message) => showNotice(message, 'error', 4_000),
  stopListening: (ids) => {
    if (ids.length === 0 || (takeListener.takeId && ids.includes(takeListener.takeId))) {
      void takeListener.stop();
    }
  },
});

/**
 * What the project's player mixes in the dubbing workspace: the dubbing base at the film's
 * volume and the retained takes, less the takes muted by the user, those the take being
 * recorded replaces, and those whose file is not on this computer.
 */
export function dubbingPlanOptions(project: ZezeraProject): PlanPass {
  const muted = new Set(dubbing.mutedTakeIds);
  const section = dubbingOf(project);
  const roleId = takeRecorder.recordingRoleId;
  const phrase = project.phrases.find((p) => p.id === takeRecorder.recordingPhraseId);
  const replaced =
    takeRecorder.recordingKind === 'continuous' && roleId
      ? takesMutedWhileRecording(section, { kind: 'continuous', roleId })
      : takeRecorder.recordingKind === 'adr' && phrase
        ? takesMutedWhileRecording(section, { kind: 'adr', phrase, ...rolls() })
        : [];
  for (const id of replaced) muted.add(id);
  return {
    reference: 'dubbing',
    includeTakes: true,
    mutedTakeIds: muted,
    missingFiles: new Set(dubbing.missingFiles),
    onMissingFiles: (paths) => dubbing.markMissing(paths),
    baseGain: Math.min(100, Math.max(0, preferences.values.dubbingFilmVolume)) / 100,
  };
}

/** Plays a take alone (the picture pauses), or stops the one heard. */
export function listenToTake(take: DubbingTake): void {
  pictureSlot.current?.clearScheduledStop();
  pictureSlot.current?.pause();
  void takeListener.toggle(take);
}
