/**
 * The native audio engine as the page sees it: the records of the audio commands and a thin
 * service over them. The engine sends no events; players are polled.
 */
import { invoke } from '$lib/bridge/ipc';
import type { AudioOutput } from '$lib/settings';

export type OutputSelection = AudioOutput;

export interface AudioError {
  code: string;
  message: string;
}

export type PlaybackPhase = 'preparing' | 'paused' | 'playing' | 'buffering' | 'ended' | 'error';

export interface EffectiveOutput {
  requested: OutputSelection;
  deviceKey: string;
  sampleRate: number;
  callbackFrames: number | null;
  channels: number;
}

export interface PlaybackSnapshot {
  generation: number;
  phase: PlaybackPhase;
  position: number;
  audibleSeconds: number | null;
  clockAgeSeconds: number;
  advancing: boolean;
  speed: number;
  clockRate?: number | null;
  loopIteration?: number | null;
  duration: number;
  fps: number;
  wantsPlay: boolean;
  underruns: number;
  startOffset: number;
  startOutcome: string | null;
  error: AudioError | null;
  effective: EffectiveOutput | null;
}

export interface PlaybackOpenResult {
  id: string;
  path: string;
  snapshot: PlaybackSnapshot;
}

export type EnvelopePoint = [time: number, gain: number];

export interface ProjectSource {
  id: string;
  mediaKey: string;
  audioIndex: number;
  startFrame: number;
  sourceStartFrame: number;
  frameCount: number;
  gain: number;
  pan: number;
  preservePitch: boolean;
  envelope?: EnvelopePoint[] | null;
}

export interface ProjectPlan {
  generation: number;
  projectId: string;
  sampleRate: number;
  speed: number;
  durationFrames: number;
  masterGain: number;
  muted: boolean;
  sources: ProjectSource[];
}

export type SessionCommand =
  | { kind: 'play' }
  | { kind: 'pause' }
  | { kind: 'seek'; seconds: number }
  | { kind: 'rate'; speed: number }
  | { kind: 'videoReady'; generation: number; ready: boolean }
  | { kind: 'videoAnchor'; generation: number; seconds: number; age: number }
  | { kind: 'syncTempo'; generation: number; factor: number }
  | { kind: 'loop'; range: [number, number] | null }
  | { kind: 'gain'; gain: number }
  | { kind: 'stopAt'; seconds: number | null };

/** What a player needs of the engine; tests hand in a fake. */
export interface PlayerEngine {
  open(path: string, selection: OutputSelection): Promise<PlaybackOpenResult>;
  openProject(
    projectId: string,
    duration: number,
    fps: number,
    selection: OutputSelection,
  ): Promise<PlaybackOpenResult>;
  command(id: string, command: SessionCommand): Promise<number>;
  snapshot(id: string): Promise<PlaybackSnapshot>;
  register(id: string, paths: string[]): Promise<Record<string, string>>;
  /** Online renditions of a cloud bundle, by file name. */
  registerCloud(id: string, bundle: string, files: string[]): Promise<Record<string, string>>;
  mix(id: string, plan: ProjectPlan): Promise<number>;
  envelope(
    id: string,
    update: { projectId: string; sourceId: string; envelope: EnvelopePoint[] | null },
  ): Promise<void>;
  close(id: string): Promise<void>;
}

export interface OutputDevice {
  key: string;
  name: string;
  host: string;
  isDefault: boolean;
  ambiguous: boolean;
}

export interface OutputConfigRange {
  channels: number;
  minRate: number;
  maxRate: number;
  minBuffer: number | null;
  maxBuffer: number | null;
  sampleFormat: string;
}

export interface OutputCapabilities {
  formats: OutputConfigRange[];
  defaultRate: number;
  defaultChannels: number;
  driverPanel: boolean;
}

export interface OutputLatencyStats {
  generation: number;
  bufferMs: number | null;
  outputMedianMs: number | null;
  outputMinMs: number | null;
  outputMaxMs: number | null;
  observedSeconds: number;
  underruns: number | null;
  reportedIncidents: number;
  realtimeDenied: boolean;
}

export interface AudioEngineSnapshot {
  generation: number;
  phase: 'closed' | 'ready' | 'error';
  effective: EffectiveOutput | null;
  latency: OutputLatencyStats | null;
  recording: boolean;
  playbackActive: boolean;
  error: AudioError | null;
}

/** What the output controller needs of the engine; tests hand in a fake. */
export interface OutputEngine {
  listOutputs(host: string): Promise<OutputDevice[]>;
  capabilities(selection: OutputSelection): Promise<OutputCapabilities>;
  reserve(generation: number): Promise<void>;
  configure(selection: OutputSelection, generation: number): Promise<AudioEngineSnapshot>;
  snapshot(): Promise<AudioEngineSnapshot>;
  test(): Promise<void>;
  closeProbe(generation: number): Promise<void>;
}

export const nativeOutputs: OutputEngine = {
  listOutputs: (host) => invoke('audio_list_outputs', { host }),
  capabilities: (selection) => invoke('audio_output_capabilities', { selection }),
  reserve: (generation) => invoke('audio_reserve_output', { generation }),
  configure: (selection, generation) => invoke('audio_configure_output', { selection, generation }),
  snapshot: () => invoke('audio_snapshot'),
  test: () => invoke('audio_test_output'),
  closeProbe: (generation) => invoke('audio_close_probe', { generation }),
};

export const NO_ANSWER_TEXT =
  'La sortie audio ne répond pas. Actualisez les appareils ou choisissez une autre sortie.';

/** An audio call's failure as {code, message}: its own message, else the generic text. */
export function audioError(err: unknown): AudioError {
  if (typeof err === 'object' && err !== null) {
    const { code, message } = err as Record<string, unknown>;
    if (typeof message === 'string' && message) {
      return { code: typeof code === 'string' ? code : 'backendFailed', message };
    }
  }
  if (typeof err === 'string' && err) return { code: 'backendFailed', message: err };
  return { code: 'backendFailed', message: NO_ANSWER_TEXT };
}

let released: Promise<void> | undefined;

/** Closes a player a previous page left open; asked once per page, before the first open. */
export function releaseLeftover(): Promise<void> {
  released ??= invoke('audio_playback_release').then(
    () => undefined,
    () => undefined,
  );
  return released;
}

export const SESSION_EXPIRED: AudioError = {
  code: 'mediaUnauthorized',
  message: 'Session expirée, reconnectez-vous puis réessayez.',
};

let cloudSignedIn = false;

/**
 * Hands the signed-in user's token to the native side, which reads cloud media with it (the
 * page never passes it to a child process); null signs out and stops every cloud track.
 */
export async function setCloudAuth(token: string | null): Promise<void> {
  // Every read of the token hands it over again: only a sign-out stops cloud tracks at once.
  if (!token) cloudSignedIn = false;
  await invoke('audio_cloud_set_auth', { token: token || null });
  cloudSignedIn = !!token;
}

/** The engine through the native commands. */
export const nativeEngine: PlayerEngine = {
  async open(path, selection) {
    await releaseLeftover();
    return invoke('audio_playback_open', { path, selection });
  },
  async openProject(projectId, duration, fps, selection) {
    await releaseLeftover();
    return invoke('audio_project_open', { projectId, duration, fps, selection });
  },
  command: (id, command) => invoke('audio_playback_command', { id, command }),
  snapshot: (id) => invoke('audio_playback_snapshot', { id }),
  register: (id, paths) => invoke('audio_project_register', { id, paths }),
  async registerCloud(id, bundle, files) {
    if (!cloudSignedIn) throw SESSION_EXPIRED;
    return invoke('audio_project_register_cloud', { id, bundle, files });
  },
  mix: (id, plan) => invoke('audio_project_mix', { id, plan }),
  envelope: (id, update) => invoke('audio_project_envelope', { id, update }),
  close: (id) => invoke('audio_playback_close', { id }),
};
