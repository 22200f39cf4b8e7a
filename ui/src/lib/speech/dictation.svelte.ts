/*
 * Dictation onto the band: the microphone streamed to the speech-to-text service while the
 * video plays, the recognised words shown live, and the take placed as phrases of the chosen
 * role at the video times they were spoken. One dictation at a time; page thread only. Every
 * ending releases the microphone, restores the sound, closes the socket and clears the timers.
 */
import type { ZezeraProject } from '$lib/document';
import type { CloudOutcome } from '$lib/cloud/client';
import { selectableRoles } from '$lib/editor/roles';
import {
  BEGIN_WAIT_MS,
  CHOOSE_ROLE,
  closeMessage,
  COUNTDOWN_SECONDS,
  dictatedPhrases,
  FINAL_TURN_WAIT_MS,
  INACTIVITY_MS,
  keyterms,
  NEEDS_VIDEO,
  NETWORK,
  NOT_PLACED,
  NOT_PLACED_READ_ONLY,
  placeTake,
  PREFS_KEY,
  readPrefs,
  readTokenAnswer,
  READ_ONLY,
  Resampler,
  ROLE_DELETED,
  SIGN_IN,
  startTrack,
  streamUrl,
  TAIL_SECONDS,
  TAKE_RECORDING,
  TERMINATION_WAIT_MS,
  timedWords,
  turnWords,
  UNAVAILABLE,
  VIDEO_DID_NOT_START,
  VIDEO_START_WAIT_MS,
  type DictationPrefs,
  type SyncPoint,
  type TurnWord,
} from './dictation-core';
import type { SpokenPhrase, SpokenWord } from './segmentation';

export type DictationStatus = 'idle' | 'connecting' | 'live' | 'finishing' | 'error';

/** The part of the player dictation drives and listens to. */
export interface DictationPlayer extends EventTarget {
  readonly paused: boolean;
  readonly currentTime: number;
  readonly playbackRate: number;
  muted: boolean;
  play(): Promise<void>;
  pause(): void;
}

/** The part of a WebSocket dictation uses. */
export interface DictationSocket {
  binaryType: BinaryType;
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  send(data: string | ArrayBuffer): void;
  close(code?: number): void;
}

export interface Microphone {
  stop(): void;
}

export interface DictationPorts {
  project: () => ZezeraProject | null;
  readOnly: () => boolean;
  takeRecording: () => boolean;
  player: () => DictationPlayer | null;
  /** POST of the token request with the session's token. */
  requestToken: () => Promise<CloudOutcome>;
  openSocket: (url: string) => DictationSocket;
  /** Opens the chosen input (the default one when it is missing); blocks at `sampleRate`. */
  openMicrophone: (
    onBlock: (samples: Float32Array, sampleRate: number) => void,
  ) => Promise<Microphone>;
  /** The recorder's text for a microphone that could not open. */
  micMessage: (error: unknown) => string;
  /** Adds the take as one history step "Dictée"; false when refused. */
  placeTake: (perform: (doc: ZezeraProject) => ZezeraProject) => boolean;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  newId: () => string;
  /** Page clock, ms. */
  now: () => number;
}

const OPEN = 1;

interface Run {
  projectId: string;
  roleId: string;
  aborted: boolean;
  socket: DictationSocket | null;
  mic: Microphone | null;
  resampler: Resampler | null;
  /** The microphone's rate, known with its first block. */
  inputRate: number;
  sentAudio: boolean;
  countdownDone: boolean;
  terminated: boolean;
  turns: Map<number, TurnWord[]>;
  openTurn: boolean;
  sync: Omit<SyncPoint, 'stalls'> & { stalls: { from: number; to: number }[] };
  stallSince: number | null;
  timers: Set<ReturnType<typeof setTimeout>>;
  waits: Map<string, () => void>;
  cleanups: (() => void)[];
  restoreMuted: boolean | null;
}

/** Whether the active mix plays only music, centre-cut or effects tracks. */
export function mixWithoutVoice(doc: ZezeraProject): boolean {
  const entries = doc.audio.activeMix.entries;
  return (
    entries.length > 0 &&
    entries.every((entry) => {
      if (entry.source.kind !== 'stem') return false;
      const { stemId } = entry.source;
      const stem = doc.audio.stems.find((s) => s.id === stemId);
      return !!stem && ['instrumental', 'center-cut', 'fx'].includes(stem.kind);
    })
  );
}

export class DictationService {
  status: DictationStatus = $state('idle');
  roleId: string | null = $state(null);
  liveWords: SpokenWord[] = $state([]);
  errorMessage: string | null = $state(null);
  targetTrackId: number | null = $state(null);
  forceMuted = $state(false);
  countdown: number | null = $state(null);
  prefs: DictationPrefs = $state({
    roleByProject: {},
    cutMode: 'phrase',
    density: 0.5,
    language: 'fr',
  });

  #run: Run | null = null;

  constructor(private readonly ports: DictationPorts) {
    this.prefs = readPrefs(ports.storage);
  }

  get active(): boolean {
    return this.status === 'connecting' || this.status === 'live' || this.status === 'finishing';
  }

  /** The live words as phrases of the dictated role, for the band's preview. */
  get livePhrases(): SpokenPhrase[] {
    return this.status === 'live' ? dictatedPhrases(this.liveWords, this.prefs) : [];
  }

  // ——— role and preferences ———

  /** The role remembered for `projectId`, when it still exists; a running dictation stops. */
  projectOpened(project: ZezeraProject | null): void {
    if (this.#run && this.#run.projectId !== project?.metadata.id) this.#abort();
    const remembered = project ? this.prefs.roleByProject[project.metadata.id] : undefined;
    this.roleId = project?.roles.some((r) => r.id === remembered) ? remembered! : null;
  }

  setDictationRole(roleId: string): void {
    const project = this.ports.project();
    this.roleId = roleId;
    if (project)
      this.#savePrefs({
        roleByProject: { ...this.prefs.roleByProject, [project.metadata.id]: roleId },
      });
  }

  /** The next visible role in display order, wrapping. */
  cycleDictationRole(): void {
    const project = this.ports.project();
    if (!project) return;
    const roles = selectableRoles(project).filter((r) => r.isVisible);
    if (!roles.length) return;
    const at = roles.findIndex((r) => r.id === this.roleId);
    this.setDictationRole(roles[(at + 1) % roles.length].id);
  }

  setPrefs(change: Partial<Omit<DictationPrefs, 'roleByProject'>>): void {
    this.#savePrefs(change);
  }

  #savePrefs(change: Partial<DictationPrefs>): void {
    this.prefs = { ...this.prefs, ...change };
    this.ports.storage.setItem(PREFS_KEY, JSON.stringify(this.prefs));
  }

  // ——— start ———

  toggleDictation(): void {
    if (this.active) void this.stopDictation();
    else void this.startDictation();
  }

  async startDictation(): Promise<void> {
    if (this.active) return;
    this.errorMessage = null;
    const project = this.ports.project();
    const refusal = this.#refusal(project);
    if (refusal) return this.#fail(refusal);
    const doc = project!;
    const player = this.ports.player()!;
    const run: Run = {
      projectId: doc.metadata.id,
      roleId: this.roleId!,
      aborted: false,
      socket: null,
      mic: null,
      resampler: null,
      inputRate: 0,
      sentAudio: false,
      countdownDone: false,
      terminated: false,
      turns: new Map(),
      openTurn: false,
      sync: {
        firstBlockAt: 0,
        playStartedAt: 0,
        videoTimeAtPlay: 0,
        latencyOffset: doc.dubbing?.latencyOffset ?? 0,
        playbackRate: player.playbackRate || 1,
        stalls: [],
      },
      stallSince: null,
      timers: new Set(),
      waits: new Map(),
      cleanups: [],
      restoreMuted: null,
    };
    this.#run = run;
    this.targetTrackId = startTrack(doc, run.roleId);
    this.liveWords = [];
    player.pause();
    this.status = 'connecting';
    const countdown = this.#countdown(run);
    try {
      await this.#connect(run, doc, player);
      await countdown;
      if (run.aborted) return;
      await this.#startPicture(run, player);
    } catch (error) {
      if (run.aborted || this.#run !== run) return;
      const message = error instanceof Error ? error.message : String(error);
      // The status moved on while this ran.
      const status = this.status as DictationStatus;
      if (status === 'live') await this.#finish(run, message);
      else this.#end(run, message);
    }
  }

  #refusal(project: ZezeraProject | null): string | null {
    if (!project) return UNAVAILABLE;
    if (this.ports.readOnly()) return READ_ONLY;
    if (this.ports.takeRecording()) return TAKE_RECORDING;
    if (!this.roleId || !project.roles.some((r) => r.id === this.roleId)) return CHOOSE_ROLE;
    if (!project.video.source?.path || !this.ports.player()) return NEEDS_VIDEO;
    return null;
  }

  /** 3, 2, 1, one second each; resolves at its end, or when the run is released. */
  #countdown(run: Run): Promise<void> {
    return new Promise((resolve) => {
      run.waits.set('countdown', () => {
        run.waits.delete('countdown');
        resolve();
      });
      let left = COUNTDOWN_SECONDS;
      this.countdown = left;
      const tick = () => {
        left -= 1;
        if (left > 0) {
          this.countdown = left;
          this.#later(run, tick, 1000);
          return;
        }
        this.countdown = null;
        run.countdownDone = true;
        this.#resolve(run, 'countdown');
      };
      this.#later(run, tick, 1000);
    });
  }

  async #token(): Promise<{ token: string; maxSessionSeconds: number; wsUrl: string }> {
    for (let retried = false; ; retried = true) {
      const outcome = await this.ports.requestToken();
      if (outcome.kind === 'no-token') throw new Error(SIGN_IN);
      if (outcome.kind === 'offline') throw new Error(NETWORK);
      const { status, json, headers } = outcome.answer;
      const read = readTokenAnswer(status, json, headers.get('Retry-After'), retried);
      if (read.kind === 'token') return read.answer;
      if (read.kind === 'error') {
        if (read.detail) console.warn(`[dictation] ${read.detail}`);
        throw new Error(read.message);
      }
      await new Promise((resolve) => setTimeout(resolve, read.afterMs));
    }
  }

  async #connect(run: Run, doc: ZezeraProject, player: DictationPlayer): Promise<void> {
    const answer = await this.#token();
    if (run.aborted) return;
    const url = streamUrl(
      answer.wsUrl,
      answer.token,
      this.prefs.language,
      keyterms(doc.roles.map((r) => r.name)),
    );
    const socket = this.ports.openSocket(url);
    socket.binaryType = 'arraybuffer';
    run.socket = socket;
    const begun = this.#wait(run, 'begin', BEGIN_WAIT_MS);
    socket.onmessage = (event) => this.#onMessage(run, event);
    socket.onclose = (event) => void this.#onClose(run, event.code);
    socket.onerror = () => console.warn('[dictation] socket error');
    if (!(await begun)) throw new Error(UNAVAILABLE);
    if (run.aborted) return;
    const limit = Math.max(1, answer.maxSessionSeconds - 10) * 1000;
    this.#later(run, () => void this.#finish(run, null), limit);
    if (!mixWithoutVoice(doc)) {
      run.restoreMuted = player.muted;
      player.muted = true;
      this.forceMuted = true;
    }
    try {
      run.mic = await this.ports.openMicrophone((samples, rate) =>
        this.#onAudio(run, samples, rate),
      );
    } catch (error) {
      throw new Error(this.ports.micMessage(error));
    }
    if (run.aborted) run.mic.stop();
  }

  #onAudio(run: Run, samples: Float32Array, rate: number): void {
    if (run.aborted || run.terminated || !run.socket || run.socket.readyState !== OPEN) return;
    if (!run.resampler) {
      run.resampler = new Resampler(rate);
      run.inputRate = rate;
      run.sync.firstBlockAt = this.ports.now() - (samples.length / rate) * 1000;
    }
    const heard = run.countdownDone ? samples : new Float32Array(samples.length);
    for (const block of run.resampler.push(heard)) {
      run.socket.send(block.buffer as ArrayBuffer);
      run.sentAudio = true;
    }
  }

  async #startPicture(run: Run, player: DictationPlayer): Promise<void> {
    const started = player.paused
      ? new Promise<boolean>((resolve) => {
          const playing = () => resolve(true);
          player.addEventListener('playing', playing, { once: true });
          run.cleanups.push(() => player.removeEventListener('playing', playing));
          this.#later(run, () => resolve(false), VIDEO_START_WAIT_MS);
          player.play().catch(() => resolve(false));
        })
      : Promise.resolve(true);
    if (!(await started)) throw new Error(VIDEO_DID_NOT_START);
    if (run.aborted) return;
    run.sync.playStartedAt = this.ports.now();
    run.sync.videoTimeAtPlay = player.currentTime;
    run.sync.playbackRate = player.playbackRate || 1;
    this.status = 'live';
    this.#restartInactivity(run);
    const finish = () => void this.#finish(run, null);
    const stall = () => (run.stallSince ??= this.ports.now());
    const resume = () => {
      if (run.stallSince === null) return;
      run.sync.stalls.push({ from: run.stallSince, to: this.ports.now() });
      run.stallSince = null;
    };
    const events: [string, () => void][] = [
      ['pause', finish],
      ['ended', finish],
      ['seeking', finish],
      ['ratechange', finish],
      ['waiting', stall],
      ['playing', resume],
    ];
    for (const [name, handler] of events) player.addEventListener(name, handler);
    run.cleanups.push(() => {
      for (const [name, handler] of events) player.removeEventListener(name, handler);
    });
  }

  #onMessage(run: Run, event: MessageEvent): void {
    if (run.aborted || typeof event.data !== 'string') return;
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    if (message.error !== undefined || message.type === 'Error') {
      console.warn('[dictation] service error:', message.error ?? message.message);
      return;
    }
    switch (message.type) {
      case 'Begin':
        this.#resolve(run, 'begin');
        return;
      case 'Turn': {
        const order = Number(message.turn_order);
        if (!Number.isFinite(order)) return;
        run.turns.set(order, Array.isArray(message.words) ? (message.words as TurnWord[]) : []);
        run.openTurn = message.end_of_turn !== true;
        if (!run.openTurn) this.#resolve(run, 'final-turn');
        this.#refreshWords(run);
        return;
      }
      case 'Termination':
        run.terminated = true;
        this.#resolve(run, 'termination');
        if (this.status === 'live') void this.#finish(run, null);
    }
  }

  #refreshWords(run: Run): void {
    if (this.status !== 'live' && this.status !== 'finishing') return;
    const words = timedWords(turnWords(run.turns), run.sync);
    if (JSON.stringify(words) === JSON.stringify(this.liveWords)) return;
    this.liveWords = words;
    this.#restartInactivity(run);
  }

  #inactivity: ReturnType<typeof setTimeout> | null = null;

  #restartInactivity(run: Run): void {
    if (this.#inactivity) {
      clearTimeout(this.#inactivity);
      run.timers.delete(this.#inactivity);
    }
    if (this.status === 'live')
      this.#inactivity = this.#later(run, () => void this.#finish(run, null), INACTIVITY_MS);
  }

  async #onClose(run: Run, code: number): Promise<void> {
    if (run.aborted || this.#run !== run) return;
    run.terminated = true;
    this.#resolve(run, 'termination');
    this.#resolve(run, 'final-turn');
    if (this.status === 'finishing') return;
    const live = this.status === 'live';
    const message = closeMessage(code, live, run.turns.size > 0);
    if (live) await this.#finish(run, message);
    else this.#end(run, message ?? UNAVAILABLE);
  }

  // ——— stop and finish ———

  /** While live the take is placed; before, the dictation is dropped. */
  async stopDictation(): Promise<void> {
    const run = this.#run;
    if (!run) return;
    if (this.status === 'live') await this.#finish(run, null);
    else if (this.status === 'connecting') this.#abort();
  }

  #abort(): void {
    const run = this.#run;
    if (!run) return;
    run.aborted = true;
    this.#release(run);
    run.socket?.close(1000);
    this.#run = null;
    this.status = 'idle';
    this.countdown = null;
    this.liveWords = [];
  }

  async #finish(run: Run, message: string | null): Promise<void> {
    if (this.#run !== run || this.status === 'finishing') return;
    this.status = 'finishing';
    if (run.mic && run.sentAudio) {
      const tail = new Float32Array(Math.round(TAIL_SECONDS * run.inputRate));
      this.#onAudio(run, tail, run.inputRate);
    }
    this.#release(run);
    const socket = run.socket;
    if (socket && socket.readyState === OPEN && !run.terminated) {
      socket.send(JSON.stringify({ type: 'ForceEndpoint' }));
      if (run.openTurn) await this.#wait(run, 'final-turn', FINAL_TURN_WAIT_MS);
      if (socket.readyState === OPEN && !run.terminated) {
        const terminated = this.#wait(run, 'termination', TERMINATION_WAIT_MS);
        socket.send(JSON.stringify({ type: 'Terminate' }));
        await terminated;
      }
    }
    socket?.close(1000);
    this.#refreshWordsFinal(run);
    const placed = this.#place(run);
    this.#run = null;
    this.liveWords = [];
    const text = message ?? placed;
    this.errorMessage = text;
    this.status = text ? 'error' : 'idle';
  }

  #refreshWordsFinal(run: Run): void {
    this.liveWords = timedWords(turnWords(run.turns), run.sync);
  }

  /** Places the take; the text of a refusal, null when placed or when there was nothing. */
  #place(run: Run): string | null {
    const words = this.liveWords;
    const project = this.ports.project();
    if (!words.length || !project || project.metadata.id !== run.projectId) return null;
    if (this.ports.readOnly()) return NOT_PLACED_READ_ONLY;
    if (!project.roles.some((r) => r.id === run.roleId)) return ROLE_DELETED;
    const phrases = dictatedPhrases(words, this.prefs);
    let placed = 0;
    const changed = this.ports.placeTake((doc) => {
      const result = placeTake(doc, phrases, run.roleId, this.targetTrackId, this.ports.newId);
      placed = result.placed;
      return result.doc;
    });
    if (changed && placed > 0) return null;
    return this.ports.readOnly() ? NOT_PLACED_READ_ONLY : NOT_PLACED;
  }

  #release(run: Run): void {
    for (const timer of run.timers) clearTimeout(timer);
    run.timers.clear();
    this.#inactivity = null;
    for (const cleanup of run.cleanups.splice(0)) cleanup();
    for (const resolve of run.waits.values()) resolve();
    run.waits.clear();
    run.mic?.stop();
    run.mic = null;
    const player = this.ports.player();
    if (run.restoreMuted !== null && player) player.muted = run.restoreMuted;
    run.restoreMuted = null;
    this.forceMuted = false;
    this.countdown = null;
  }

  #end(run: Run, message: string): void {
    run.aborted = true;
    this.#release(run);
    run.socket?.close(1000);
    this.#run = null;
    this.#fail(message);
  }

  #fail(message: string): void {
    this.errorMessage = message;
    this.status = 'error';
  }

  // ——— timers and waits ———

  #later(run: Run, action: () => void, ms: number): ReturnType<typeof setTimeout> {
    const timer = setTimeout(() => {
      run.timers.delete(timer);
      action();
    }, ms);
    run.timers.add(timer);
    return timer;
  }

  /** Resolves true on `resolve(key)`, false after `ms` (or when the run is released). */
  #wait(run: Run, key: string, ms: number): Promise<boolean> {
    return new Promise((resolve) => {
      const timer = this.#later(
        run,
        () => {
          run.waits.delete(key);
          resolve(false);
        },
        ms,
      );
      run.waits.set(key, () => {
        clearTimeout(timer);
        run.timers.delete(timer);
        run.waits.delete(key);
        resolve(true);
      });
    });
  }

  #resolve(run: Run, key: string): void {
    run.waits.get(key)?.();
  }
}
