/**
 * One player of the native audio engine behind the surface of a media element. The page never
 * plays project sound itself: the engine plays it, the video element shows the picture only,
 * muted, kept on the engine's audible clock. The engine has no events: the player polls its
 * snapshot every 40 ms (8 ms while a start is pending) and recognises late answers by the
 * engine's generations and its own revisions.
 */
import {
  audioError,
  type AudioError,
  type EnvelopePoint,
  type OutputSelection,
  type PlaybackSnapshot,
  type PlayerEngine,
  type ProjectPlan,
  type SessionCommand,
} from './audio-engine';
import { audiblePosition, type TimedSnapshot } from './picture-sync';
import { platform } from '$lib/bridge/window';
import { CommandQueue } from './command-queue';
import { PlanMixer, type MixingPlayer } from './plan-mixer';
import { closeInTurn, closesSettled, turnToOpen } from './player-turns';
import { SnapshotPoll, type PolledPlayer } from './snapshot-poll';
import type { SoloTake } from './solo-take';
import { TakeListening, type ListeningPlayer } from './take-listening';
import { StartReport } from './start-report';
import { PictureFollower, type FollowedPlayer } from './picture-follower';

export type { SoloTake } from './solo-take';

/** What the player needs of the video element (an `HTMLVideoElement` fits). */
export interface PictureElement extends EventTarget {
  paused: boolean;
  seeking: boolean;
  readyState: number;
  currentTime: number;
  /** The picture reached its end (a film whose sound outlasts its picture). */
  readonly ended?: boolean;
  playbackRate: number;
  muted: boolean;
  /** Seconds of picture, when the element knows them. */
  readonly duration?: number;
  play(): Promise<void>;
  pause(): void;
  requestVideoFrameCallback?(
    callback: (now: number, metadata: { mediaTime: number; expectedDisplayTime?: number }) => void,
  ): number;
  cancelVideoFrameCallback?(handle: number): void;
  videoWidth?: number;
  videoHeight?: number;
  buffered?: TimeRanges;
  getVideoPlaybackQuality?(): { droppedVideoFrames: number; totalVideoFrames: number };
  /** The address the element plays ("blob:" for a media source fed by the page). */
  readonly currentSrc?: string;
  load?(): void;
}

export interface NativePlayerConfig {
  /** The project's id, or "export-preview". */
  projectId: string;
  duration: number;
  fps?: number;
  selection: OutputSelection;
  /** A file player plays this file; without it the player plays the project's plan. */
  localPath?: string;
  /** No picture is followed. */
  audioOnly?: boolean;
  /** Never opens: its owner builds a new player once the reason is gone. */
  suspended?: boolean;
  /** Waited for before opening (a preview waits for its hold). */
  gate?: Promise<unknown>;
  /**
   * At most one command of each kind waits (a newer one replaces it wherever it waits, and
   * takes its place at the end); else only the last waiting command is replaced.
   */
  pendingPerKind?: boolean;
  /** A seek the engine refuses goes back to the last snapshot instead of stopping the player. */
  seekRefusalRestores?: boolean;
  /** The cloud media bundle whose online renditions ("cloud:<file>") the plan may name. */
  cloudBundle?: string | null;
  video: PictureElement;
  engine: PlayerEngine;
  /**
   * The engine refused `plan`: answers true when files of it were gone from this computer and
   * a plan without them follows; false lets the refusal stop the player.
   */
  dropMissing?: (plan: ProjectPlan) => Promise<boolean>;
  /** Null when the player is usable, else why it failed or why its plan is blocked. */
  onChange?: (problem: AudioError | { message: string; code?: string } | null) => void;
  now?: () => number;
  log?: (line: string) => void;
}

const TRANSPORT_EVENTS = new Set(['play', 'playing', 'pause', 'waiting', 'ended']);
export const OUTPUT_PREPARING =
  'La sortie audio est en préparation. Fermez les réglages audio avant de démarrer une prise.';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export class NativePlayer extends EventTarget {
  id: string | null = null;
  error: { message: string; code?: string } | null = null;
  readonly fps: number;
  readonly audioOnly: boolean;
  #duration: number;
  readonly #cfg: NativePlayerConfig;
  readonly #video: PictureElement;
  readonly #engine: PlayerEngine;
  readonly #now: () => number;
  readonly #log: (line: string) => void;
  readonly #opened: Promise<void>;

  #expected = 0;
  #revision = 0;
  #controls = 0;
  /**
   * Commands the engine answered: a snapshot asked before an answer may have been read before
   * the command took effect (the bridge answers calls in any order), so it is out of date.
   */
  #answers = 0;
  #snap: TimedSnapshot | null = null;
  #position = 0;
  #speed = 1;
  #gain = 1;
  #muted = false;
  #wantsPlay = false;
  #advancing = false;
  #seeking = false;
  #ended = false;
  #soundPlayed = false;
  #loop: [number, number] | null = null;
  #stopAt: number | null = null;
  readonly #listening: TakeListening;
  readonly #mixer: PlanMixer;
  #playPending = false;
  #captures = 0;
  readonly #picture: PictureFollower;
  readonly #queue: CommandQueue;
  readonly #polling: SnapshotPoll;
  #disposed = false;
  readonly #start: StartReport;

  constructor(config: NativePlayerConfig) {
    super();
    this.#cfg = config;
    this.#video = config.video;
    this.#engine = config.engine;
    this.#now = config.now ?? (() => performance.now());
    this.#log = config.log ?? ((line) => console.info(line));
    this.#duration = Math.max(0, config.duration);
    this.fps = config.fps && config.fps > 0 ? config.fps : 25;
    this.audioOnly = config.audioOnly ?? false;
    const player = this;
    this.#start = new StartReport({
      now: this.#now,
      log: this.#log,
      get id() {
        return player.id;
      },
      video: this.audioOnly ? null : this.#video,
    });
    this.#listening = new TakeListening(this.#listened());
    this.#mixer = new PlanMixer(this.#mixing(), config.cloudBundle ?? null);
    this.#video.pause();
    this.#video.muted = true;
    this.#picture = new PictureFollower(this.#followed());
    this.#opened = config.suspended ? new Promise(() => {}) : this.#open();
    this.#queue = new CommandQueue({
      opened: this.#opened,
      mayRun: () => this.#healthy() && this.id !== null,
      failed: (err) => this.#fail(audioError(err)),
      pendingPerKind: config.pendingPerKind,
    });
    this.#polling = new SnapshotPoll(this.#polled());
    if (!config.suspended) this.#polling.schedule(0);
  }

  // --- media-element surface -------------------------------------------------------------

  get duration(): number {
    return this.#duration;
  }

  get paused(): boolean {
    return this.#listening.active || !this.#wantsPlay;
  }

  get ended(): boolean {
    return this.#ended;
  }

  get seeking(): boolean {
    return this.#seeking;
  }

  get currentTime(): number {
    if (this.#seeking || !this.#snap || !this.#advancing) return this.#position;
    const heard = this.audiblePosition();
    return heard === null ? this.#position : clamp(heard, 0, this.#duration);
  }

  set currentTime(t: number) {
    if (!Number.isFinite(t)) return;
    this.#listening.end(false);
    this.#seekTo(t);
  }

  #seekTo(t: number): void {
    const time = clamp(t, 0, this.#duration);
    this.#position = time;
    this.#seeking = true;
    this.#ended = false;
    this.#emit('seeking');
    this.#emit('timeupdate');
    this.#start.seek(time);
    void this.#send({ kind: 'seek', seconds: time });
    if (!this.audioOnly && !this.#listening.active && this.#video.readyState >= 1) {
      this.#picture.seek(time);
    }
  }

  fastSeek(t: number): void {
    this.currentTime = t;
  }

  get playbackRate(): number {
    return this.#listening.keptSpeed ?? this.#speed;
  }

  set playbackRate(rate: number) {
    if (!Number.isFinite(rate) || rate < 0.05 || rate > 4) return;
    if (this.#listening.keepSpeed(rate) || rate === this.#speed) return;
    this.#setRate(rate);
  }

  #setRate(rate: number): void {
    this.#position = this.currentTime;
    this.#speed = rate;
    this.#emit('ratechange');
    void this.#send({ kind: 'rate', speed: rate });
  }

  get volume(): number {
    return this.#gain;
  }

  set volume(v: number) {
    if (!Number.isFinite(v)) return;
    this.#gain = clamp(v, 0, 1);
    this.#emit('volumechange');
    void this.#send({ kind: 'gain', gain: this.#muted ? 0 : this.#gain });
  }

  get muted(): boolean {
    return this.#muted;
  }

  set muted(muted: boolean) {
    this.#muted = muted;
    this.#emit('volumechange');
    void this.#send({ kind: 'gain', gain: muted ? 0 : this.#gain });
  }

  /** The engine's clock advances: the project is being heard (a take alone does not count). */
  get clockAdvancing(): boolean {
    return this.#advancing && !this.#listening.active;
  }

  get captureActive(): boolean {
    return this.#captures > 0;
  }

  /** The chosen output with the device the engine actually opened; null before a snapshot. */
  get outputSelection(): OutputSelection | null {
    const effective = this.#snap?.snapshot.effective;
    return effective ? { ...this.#cfg.selection, deviceKey: effective.deviceKey } : null;
  }

  /** The last engine snapshot the player accepted. */
  get snapshot(): PlaybackSnapshot | null {
    return this.#snap?.snapshot ?? null;
  }

  get planReady(): boolean {
    return this.#mixer.ready;
  }

  /** Why the caller blocked the plan, or null. */
  get planError(): string | null {
    return this.#mixer.error;
  }

  /** The media time heard now (or at `atMs`), or null when the engine cannot tell it. */
  audiblePosition(atMs = this.#now()): number | null {
    return this.#snap ? audiblePosition(this.#snap, atMs, this.#speed) : null;
  }

  async play(): Promise<void> {
    if (this.#disposed || this.error || this.#cfg.suspended) return;
    if (this.#listening.active) this.#listening.end(true);
    else if (this.#wantsPlay) return;
    await this.#startPlay();
  }

  async #startPlay(): Promise<void> {
    if (this.#ended) this.#seekTo(0);
    this.#picture.newStart();
    this.#wantsPlay = true;
    this.#ended = false;
    this.#start.began({
      sources: this.#mixer.plan ? this.#mixer.plan.sources.length : null,
      platform: platform(),
      host: this.#cfg.selection.host,
      seeking: this.#seeking,
      planPending: this.#mixer.pending,
      outputOpen: !!this.#snap?.snapshot.effective,
    });
    this.#emit('play');
    this.#controls++;
    await this.#send({ kind: 'play' });
  }

  pause(): void {
    if (this.#disposed) return;
    this.#start.interrupted('pause');
    if (this.#listening.active) {
      this.#listening.end(true);
      return;
    }
    this.#halt();
  }

  /** Stops the engine and the picture, keeping the present time. */
  #halt(): void {
    this.#position = this.currentTime;
    this.#start.endWatch();
    const wanted = this.#wantsPlay;
    this.#wantsPlay = false;
    this.#playPending = false;
    this.#advancing = false;
    this.#picture.halted();
    this.#video.pause();
    if (wanted) this.#emit('pause');
    this.#controls++;
    void this.#send({ kind: 'pause' });
  }

  /** Repeats `range` (seconds, kept within the media) until a new range or null. */
  setLoop(range: [number, number] | null): void {
    const start = range ? clamp(range[0], 0, this.#duration) : 0;
    const end = range ? clamp(range[1], 0, this.#duration) : 0;
    this.#loop = range && end - start > 1 / this.fps ? [start, end] : null;
    if (!this.#listening.active) void this.#send({ kind: 'loop', range: this.#loop });
  }

  setStopAt(seconds: number | null): void {
    if (seconds === null && this.#stopAt === null) return;
    this.#stopAt = seconds === null ? null : clamp(seconds, 0, this.#duration);
    if (!this.#listening.active) void this.#send({ kind: 'stopAt', seconds: this.#stopAt });
  }

  // --- take listening ------------------------------------------------------------------------

  /**
   * Plays one take alone, from its start trim to its end trim, at its gain; the transport's
   * position, speed, loop and scheduled stop come back when listening ends. A take whose trims
   * leave nothing, or a player without a plan, ends listening at once ("soloended").
   */
  startSolo(take: SoloTake): void {
    this.#listening.start(take);
  }

  /** Ends take listening and gives the transport back as it was. */
  stopSolo(): void {
    this.#listening.end(true);
  }

  /** How far through the take's file the take being heard is (0 to 1), else null. */
  soloProgress(takeId: string): number | null {
    return this.#listening.progress(takeId);
  }

  /** The take being heard alone, or null. */
  get soloTakeId(): string | null {
    return this.#listening.takeId;
  }

  /** The bundle whose online renditions the plan names; a plan it blocked is mixed again. */
  useCloudBundle(bundle: string | null): void {
    this.#mixer.useCloudBundle(bundle);
  }

  // --- plans ---------------------------------------------------------------------------------

  setPlan(plan: ProjectPlan): Promise<void> {
    this.#start.watch?.newMix();
    return this.#mixer.set(plan);
  }

  /**
   * Resolves once every plan and command given so far has been handled by the engine (at once
   * for a player that is closed or not opened while suspended).
   */
  settled(): Promise<void> {
    if (this.#disposed || this.#cfg.suspended) return Promise.resolve();
    return this.#queue.enqueue('settle', async () => {});
  }

  /** Replaces one source's envelope without rebuilding the mix (null removes it). */
  setEnvelope(sourceId: string, envelope: EnvelopePoint[] | null): Promise<void> {
    return this.#mixer.setEnvelope(sourceId, envelope);
  }

  /** The caller cannot build a plan: playback is refused with `message` until a new plan. */
  blockPlan(message: string): void {
    if (this.#mixer.blockedBy(message)) return;
    this.#log(`[native] plan audio bloqué : ${message}`);
    this.#start.interrupted('plan bloqué');
    this.#start.forgetOpening();
    this.pause();
    this.#mixer.block(message);
  }

  /**
   * Readies the player for a take: refused unless open with its plan mixed. The release (once)
   * ends the capture.
   */
  async prepareCapture(): Promise<() => void> {
    await this.#queue.enqueue('capture', async () => {});
    while (this.#mixer.pending && this.#healthy())
      await this.#queue.enqueue('capture', async () => {});
    if (!this.#healthy() || !this.id || this.#cfg.suspended || !this.#mixer.ready) {
      this.#log(
        `[native] prise refusée : fermé=${this.#disposed}, erreur=${this.error !== null}, ` +
          `ouvert=${this.id !== null}, suspendu=${!!this.#cfg.suspended}, ` +
          `plan prêt=${this.#mixer.ready}, plan en cours=${this.#mixer.pending}, ` +
          `plan bloqué=${this.planError !== null}`,
      );
      throw new Error(this.error?.message ?? this.planError ?? OUTPUT_PREPARING);
    }
    this.#captures++;
    this.#picture.resetTempo();
    void this.#send({ kind: 'syncTempo', generation: this.#expected, factor: 1 });
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.#captures--;
      this.#picture.resetTempo();
    };
  }

  /** Stops everything; resolves once the engine's player is closed. */
  dispose(): Promise<void> {
    if (this.#disposed) return closesSettled();
    this.#start.interrupted('fermeture');
    this.#start.endWatch();
    this.#picture.correction.report(this.#now());
    this.#listening.drop();
    this.#emit('soloended');
    this.#disposed = true;
    this.#polling.stop();
    this.#picture.stop();
    this.#queue.drop();
    const opened = this.#cfg.suspended ? Promise.resolve() : this.#opened;
    return closeInTurn(opened, () => {
      const id = this.id;
      this.id = null;
      return id ? this.#engine.close(id) : undefined;
    });
  }

  // --- opening and failure -----------------------------------------------------------------

  async #open(): Promise<void> {
    try {
      await turnToOpen(this.#cfg.gate, () => this.#disposed);
      if (this.#disposed) return;
      this.#start.opening?.waited(this.#now());
      const { localPath, projectId, selection } = this.#cfg;
      const opened = localPath
        ? await this.#engine.open(localPath, selection)
        : await this.#engine.openProject(projectId, this.#duration, this.fps, selection);
      this.id = opened.id;
      this.#start.opening?.opened(this.#now());
      // Disposed while opening: the close chain, which waits for this open, closes it.
      if (this.#disposed) return;
      this.#expected = opened.snapshot.generation;
      if (localPath) {
        this.#duration = opened.snapshot.duration;
        this.#mixer.readyWithoutPlan();
        this.#start.planMixed();
        this.#emit('durationchange');
        this.#emit('loadedmetadata');
      }
      this.#cfg.onChange?.(null);
    } catch (err) {
      this.#fail(audioError(err));
    }
  }

  #healthy(): boolean {
    return !this.#disposed && this.error === null;
  }

  #fail(problem: AudioError): void {
    if (this.#disposed || this.error) return;
    this.error = problem;
    this.#picture.cancelTogether();
    this.#start.interrupted('erreur');
    this.#log(`[native] lecteur arrêté (${problem.code}) : ${problem.message}`);
    this.#wantsPlay = false;
    this.#advancing = false;
    this.#video.pause();
    if (this.#listening.active) {
      this.#listening.drop();
      this.#emit('soloended');
    }
    const id = this.id;
    this.id = null;
    if (id) void this.#engine.close(id).catch(() => undefined);
    this.#cfg.onChange?.(problem);
    this.#emit('error');
    this.#emit('pause');
  }

  #send(command: SessionCommand): Promise<void> {
    if (command.kind === 'seek' || command.kind === 'rate') this.#invalidate();
    const queuedAt = this.#revision;
    return this.#queue.enqueue(command.kind, () => this.#run(command, queuedAt));
  }

  async #run(command: SessionCommand, queuedAt: number): Promise<void> {
    if (command.kind === 'syncTempo') {
      // Before the engine has told any generation there is nothing to correct.
      if (typeof command.generation !== 'number') return;
      if (command.generation !== this.#expected || queuedAt !== this.#revision) return;
    }
    if (command.kind === 'play') {
      if (!this.#mixer.ready) {
        if (this.#mixer.pending && this.#wantsPlay) {
          this.#playPending = true;
          return;
        }
        this.#wantsPlay = false;
        this.#emit('pause');
        return;
      }
      const together = this.#picture.mayStartTogether();
      await this.#picture.beforePlay();
      this.#start.step('envoi play');
      const revision = this.#revision;
      await this.#call(command);
      if (together && revision === this.#revision && this.#wantsPlay) {
        await this.#picture.startTogether();
      }
      return;
    }
    if (command.kind === 'videoReady' && command.ready) {
      const anchor = this.#picture.anchor();
      if (anchor) {
        await this.#call({ kind: 'videoAnchor', generation: command.generation, ...anchor });
        return;
      }
    }
    await this.#call(command);
  }

  /** Sends one command and takes the engine's answer. */
  async #call(command: SessionCommand): Promise<void> {
    const revision = this.#revision;
    let generation: number;
    try {
      generation = await this.#engine.command(this.id as string, command);
      this.#answers++;
    } catch (err) {
      const readiness = ['videoReady', 'videoAnchor', 'syncTempo'].includes(command.kind);
      if (readiness && audioError(err).code === 'staleGeneration') return;
      if (command.kind === 'seek' && this.#restoreAfterRefusedSeek(revision, err)) return;
      throw err;
    }
    if (revision !== this.#revision) return;
    this.#expected = generation;
    this.#picture.answered(command, generation);
  }

  /**
   * The engine kept its generation: the player expects the last snapshot's again, so the next
   * snapshot gives back its position and the picture is put there. A newer seek or rate sent
   * meanwhile carries on alone.
   */
  #restoreAfterRefusedSeek(revision: number, err: unknown): boolean {
    const last = this.#snap?.snapshot;
    if (!this.#cfg.seekRefusalRestores || !last) return false;
    this.#log(`[native] seek refusé : ${audioError(err).message}`);
    if (revision === this.#revision) this.#expected = last.generation;
    return true;
  }

  #invalidate(): void {
    this.#picture.invalidated();
    this.#revision++;
    this.#expected = 0;
    const wasAdvancing = this.#advancing;
    this.#advancing = false;
    this.#video.pause();
    if (wasAdvancing && this.#wantsPlay) this.#emit('waiting');
  }

  /** The engine answered `generation` to a mix sent at `revision`. */
  async #mixed(generation: number, revision: number): Promise<void> {
    if (revision === this.#revision && generation !== this.#expected) {
      this.#invalidate();
      this.#expected = generation;
      this.#picture.notReady(generation);
    }
    if (this.#playPending && this.#mixer.ready) {
      this.#playPending = false;
      await this.#run({ kind: 'play' }, this.#revision);
    }
  }

  // --- snapshots -------------------------------------------------------------------------------

  #accept(timed: TimedSnapshot): void {
    const { snapshot } = timed;
    this.#snap = timed;
    this.#expected = snapshot.generation;
    if (snapshot.error) {
      this.#fail(snapshot.error);
      return;
    }
    const settled = snapshot.phase === 'paused' || snapshot.phase === 'ended';
    if (snapshot.phase === 'buffering') this.#start.step('buffering');
    this.#position = settled
      ? snapshot.position
      : (audiblePosition(timed, timed.receivedMs, this.#speed) ?? snapshot.position);
    const wasAdvancing = this.#advancing;
    this.#advancing = snapshot.advancing && snapshot.phase === 'playing';
    if (this.#seeking && snapshot.phase !== 'preparing') {
      this.#seeking = false;
      this.#emit('seeked');
    }
    if (this.#start.watch && !this.#start.watch.running(timed.receivedMs)) this.#start.endWatch();
    if (this.#advancing && !wasAdvancing) {
      this.#start.watch?.soundHeard(timed.receivedMs);
      this.#soundPlayed = true;
      if (this.#start.pending) {
        this.#picture.correction.started(timed.receivedMs, snapshot.startOutcome === 'joined');
      }
      this.#start.heard(snapshot);
      this.#picture.soundHeard();
      this.#emit('playing');
    } else if (!this.#advancing && wasAdvancing && snapshot.wantsPlay) {
      this.#start.watch?.starved(timed.receivedMs);
      this.#emit('waiting');
    }
    if (this.#wantsPlay && !snapshot.wantsPlay && settled && this.#listening.active) {
      this.#listening.end(true);
      return;
    }
    if (this.#wantsPlay && !snapshot.wantsPlay && settled) {
      this.#picture.correction.report(this.#now());
      this.#wantsPlay = false;
      // A scheduled stop is used once; only the end of the media makes the next play restart.
      const scheduled = this.#stopAt !== null;
      this.#ended = snapshot.phase === 'ended' && !scheduled;
      if (scheduled) this.setStopAt(null);
      this.#emit(this.#ended ? 'ended' : 'pause');
    }
    this.#emit('timeupdate');
    this.#picture.follow();
  }

  /** What take listening reads of this player and asks of it. */
  #listened(): ListeningPlayer {
    const player = this;
    return {
      get duration() {
        return player.#duration;
      },
      get currentTime() {
        return player.currentTime;
      },
      get speed() {
        return player.#speed;
      },
      get loop() {
        return player.#loop;
      },
      set loop(range) {
        player.#loop = range;
      },
      get stopAt() {
        return player.#stopAt;
      },
      set stopAt(seconds) {
        player.#stopAt = seconds;
      },
      get plan() {
        return player.#mixer.plan;
      },
      heard: () => (this.#advancing ? (this.audiblePosition() ?? this.#position) : this.#position),
      healthy: () => this.#healthy(),
      halt: () => this.#halt(),
      mix: (plan) => void this.#mixer.mix(plan),
      remix: () => void this.#mixer.apply(),
      setRate: (rate) => this.#setRate(rate),
      seekTo: (seconds) => this.#seekTo(seconds),
      send: (command) => void this.#send(command),
      startPlay: () => void this.#startPlay(),
      emit: (name) => this.#emit(name),
    };
  }

  /** What the mixer reads of this player and asks of it. */
  #mixing(): MixingPlayer {
    const player = this;
    return {
      engine: this.#engine,
      now: this.#now,
      log: this.#log,
      start: this.#start,
      dropMissing: this.#cfg.dropMissing,
      get id() {
        return player.id;
      },
      get revision() {
        return player.#revision;
      },
      get alone() {
        return player.#listening.active;
      },
      healthy: () => this.#healthy(),
      enqueue: (key, run) => this.#queue.enqueue(key, run),
      changed: (problem) => this.#cfg.onChange?.(problem),
      mixed: (generation, revision) => this.#mixed(generation, revision),
    };
  }

  /** What the poll reads of this player and tells it. */
  #polled(): PolledPlayer {
    const player = this;
    return {
      engine: this.#engine,
      now: this.#now,
      log: this.#log,
      start: this.#start,
      opened: this.#opened,
      get id() {
        return player.id;
      },
      get epoch() {
        return `${player.#revision}:${player.#controls}:${player.#answers}`;
      },
      get wantsPlay() {
        return player.#wantsPlay;
      },
      get advancing() {
        return player.#advancing;
      },
      healthy: () => this.#healthy(),
      takes: (snapshot) =>
        !this.#queue.busy && this.#expected !== 0 && snapshot.generation >= this.#expected,
      accept: (timed) => this.#accept(timed),
      fail: (problem) => this.#fail(problem),
      polled: () => this.#picture.watchStall(),
    };
  }

  /** What the picture follower reads of this player and asks of it. */
  #followed(): FollowedPlayer {
    const player = this;
    return {
      video: this.#video,
      fps: this.fps,
      audioOnly: this.audioOnly,
      now: this.#now,
      log: this.#log,
      start: this.#start,
      get duration() {
        return player.#duration;
      },
      get expected() {
        return player.#expected;
      },
      get snap() {
        return player.#snap;
      },
      get position() {
        return player.#position;
      },
      set position(t: number) {
        player.#position = t;
      },
      get speed() {
        return player.#speed;
      },
      get wantsPlay() {
        return player.#wantsPlay;
      },
      get advancing() {
        return player.#advancing;
      },
      get alone() {
        return player.#listening.active;
      },
      get capturing() {
        return player.#captures > 0;
      },
      get loop() {
        return player.#loop;
      },
      get soundPlayed() {
        return player.#soundPlayed;
      },
      get planReady() {
        return player.#mixer.ready;
      },
      get open() {
        return player.id !== null;
      },
      get busy() {
        return player.#queue.busy;
      },
      healthy: () => this.#healthy(),
      audiblePosition: (atMs) => this.audiblePosition(atMs),
      send: (command) => this.#send(command),
      call: (command) => this.#call(command),
      startTogether: () =>
        this.#queue.enqueue('together', async () => {
          if (this.#wantsPlay && this.#picture.mayStartTogether()) {
            await this.#picture.startTogether();
          }
        }),
      halt: () => this.#halt(),
      fail: (problem) => this.#fail(problem),
      changed: (problem) => this.#cfg.onChange?.(problem),
      emit: (name) => this.#emit(name),
    };
  }

  #emit(name: string): void {
    // A take heard alone is not the project's playback: its transport stays paused.
    if (this.#listening.active && TRANSPORT_EVENTS.has(name)) return;
    this.dispatchEvent(new Event(name));
  }
}
