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
import {
  audiblePosition,
  FrameGate,
  LoopWrapDetector,
  pictureTarget,
  TempoCorrector,
  videoAnchor,
  type PresentedFrame,
  type TimedSnapshot,
} from './picture-sync';
import { LoopPicture } from './picture-loop';
import { platform } from '$lib/bridge/window';
import { OpeningTimer, type StartStep } from './start-timer';
import { CommandQueue } from './command-queue';
import { CorrectionReport } from './correction-report';
import { FrameFeed } from './frame-feed';
import { MediaKeys } from './media-keys';
import { PollPace, slowPollLine } from './poll-pace';
import { soloLength, soloPlan, soloTrims, type Solo, type SoloTake } from './solo-take';
import { startContext, StartReport } from './start-report';
import { PICTURE_STUCK, PictureStall } from './picture-stall';
import { StartTogether } from './start-together';
import { PictureGrace } from './picture-grace';

export { startOutcomeText } from './start-report';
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

const RESYNC_FRAMES = 2;
const TRANSPORT_EVENTS = new Set(['play', 'playing', 'pause', 'waiting', 'ended']);
export const OUTPUT_PREPARING =
  'La sortie audio est en préparation. Fermez les réglages audio avant de démarrer une prise.';

/** The close of the last player: a new player opens only once it has settled. */
let playerCloseChain: Promise<void> = Promise.resolve();

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

const isMoving = (phase: string | undefined) => phase === 'playing' || phase === 'buffering';

export class NativePlayer extends EventTarget {
  id: string | null = null;
  error: { message: string; code?: string } | null = null;
  planError: string | null = null;
  readonly fps: number;
  readonly audioOnly: boolean;
  #duration: number;
  readonly #cfg: NativePlayerConfig;
  readonly #video: PictureElement;
  readonly #engine: PlayerEngine;
  readonly #now: () => number;
  readonly #log: (line: string) => void;
  readonly #opened: Promise<void>;
  readonly #gate = new FrameGate();
  readonly #corrector = new TempoCorrector();
  readonly #wraps = new LoopWrapDetector();
  readonly #loopPicture = new LoopPicture();
  readonly #detach: (() => void)[] = [];

  #expected = 0;
  #aligned = 0;
  #readyKey = '';
  #revision = 0;
  #controls = 0;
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
  #plan: ProjectPlan | null = null;
  #cloudBundle: string | null;
  #solo: Solo | null = null;
  #planReady = false;
  #planPending = false;
  #playPending = false;
  #planRevision = 0;
  readonly #media = new MediaKeys();
  #captures = 0;
  #videoWaiting = false;
  #videoStarting = false;
  readonly #together: StartTogether;
  readonly #grace: PictureGrace;
  readonly #correction: CorrectionReport;
  readonly #queue: CommandQueue;
  #pollTimer: ReturnType<typeof setTimeout> | null = null;
  #disposed = false;
  readonly #pace = new PollPace();
  #lastPollAt = -1;
  readonly #start: StartReport;
  /** How the player opened, until its first plan is mixed. */
  #opening: OpeningTimer | null;
  /**
   * Whether this start's sound joined the picture: to check once heard and the picture runs
   * ("due"), then checked ("done"), once per start.
   */
  #rejoin: 'none' | 'due' | 'done' = 'none';
  readonly #frames: FrameFeed;
  readonly #stallWatch = new PictureStall();
  /** The last playback stopped for a picture that did not come: the next sound clears it. */
  #stuck = false;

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
    this.#cloudBundle = config.cloudBundle ?? null;
    this.#opening = new OpeningTimer(this.#now());
    this.#start = new StartReport(this.#log);
    this.#correction = new CorrectionReport(this.#log);
    this.#together = new StartTogether(this.#now);
    this.#grace = new PictureGrace(this.#now);
    this.#video.pause();
    this.#video.muted = true;
    this.#frames = new FrameFeed(this.#video, this.audioOnly, this.#now, this.#log, {
      frame: (frame) => this.#presented(frame),
      elementTime: () => this.#presentElementTime(),
      starting: () => this.#wantsPlay && !this.#advancing,
    });
    this.#listenToPicture();
    this.#opened = config.suspended ? new Promise(() => {}) : this.#open();
    this.#queue = new CommandQueue({
      opened: this.#opened,
      mayRun: () => this.#healthy() && this.id !== null,
      failed: (err) => this.#fail(audioError(err)),
      pendingPerKind: config.pendingPerKind,
    });
    if (!config.suspended) this.#schedulePoll(0);
  }

  // --- media-element surface -------------------------------------------------------------

  get duration(): number {
    return this.#duration;
  }

  get paused(): boolean {
    return this.#solo !== null || !this.#wantsPlay;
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
    this.#endSolo(false);
    this.#seekTo(t);
  }

  #seekTo(t: number): void {
    const time = clamp(t, 0, this.#duration);
    this.#position = time;
    this.#seeking = true;
    this.#ended = false;
    this.#emit('seeking');
    this.#emit('timeupdate');
    this.#start.seek(this.#now(), time);
    void this.#send({ kind: 'seek', seconds: time });
    if (!this.audioOnly && !this.#solo && this.#video.readyState >= 1) {
      this.#video.currentTime = this.#pictureTime(time);
    }
  }

  fastSeek(t: number): void {
    this.currentTime = t;
  }

  get playbackRate(): number {
    return this.#solo ? this.#solo.speed : this.#speed;
  }

  set playbackRate(rate: number) {
    if (!Number.isFinite(rate) || rate < 0.05 || rate > 4) return;
    if (this.#solo) {
      this.#solo.speed = rate;
      return;
    }
    if (rate === this.#speed) return;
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
    return this.#advancing && this.#solo === null;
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
    return this.#planReady;
  }

  /** The media time heard now (or at `atMs`), or null when the engine cannot tell it. */
  audiblePosition(atMs = this.#now()): number | null {
    return this.#snap ? audiblePosition(this.#snap, atMs, this.#speed) : null;
  }

  async play(): Promise<void> {
    if (this.#disposed || this.error || this.#cfg.suspended) return;
    if (this.#solo) this.#endSolo(true);
    else if (this.#wantsPlay) return;
    await this.#startPlay();
  }

  async #startPlay(): Promise<void> {
    if (this.#ended) this.#seekTo(0);
    this.#rejoin = 'none';
    this.#wantsPlay = true;
    this.#ended = false;
    const now = this.#now();
    const context = this.#describeStart(now);
    this.#endWatch();
    this.#start.began(now, context);
    this.#emit('play');
    this.#controls++;
    await this.#send({ kind: 'play' });
  }

  pause(): void {
    if (this.#disposed) return;
    this.#endStart('pause');
    if (this.#solo) {
      this.#endSolo(true);
      return;
    }
    this.#halt();
  }

  /** Stops the engine and the picture, keeping the present time. */
  #halt(): void {
    this.#grace.end();
    this.#position = this.currentTime;
    this.#endWatch();
    const wanted = this.#wantsPlay;
    this.#wantsPlay = false;
    this.#playPending = false;
    this.#advancing = false;
    this.#together.cancel();
    this.#correction.report(this.#now());
    this.#resetSync();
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
    if (!this.#solo) void this.#send({ kind: 'loop', range: this.#loop });
  }

  setStopAt(seconds: number | null): void {
    if (seconds === null && this.#stopAt === null) return;
    this.#stopAt = seconds === null ? null : clamp(seconds, 0, this.#duration);
    if (!this.#solo) void this.#send({ kind: 'stopAt', seconds: this.#stopAt });
  }

  // --- take listening ------------------------------------------------------------------------

  /**
   * Plays one take alone, from its start trim to its end trim, at its gain; the transport's
   * position, speed, loop and scheduled stop come back when listening ends. A take whose trims
   * leave nothing, or a player without a plan, ends listening at once ("soloended").
   */
  startSolo(take: SoloTake): void {
    this.#endSolo(true);
    const position = this.currentTime;
    this.#halt();
    const length = soloLength(take, this.#duration);
    const plan = this.#plan;
    if (!(length > 0) || !plan || !this.#healthy()) {
      this.#emit('soloended');
      return;
    }
    this.#solo = {
      id: take.id,
      position,
      speed: this.#speed,
      loop: this.#loop,
      stopAt: this.#stopAt,
      offset: soloTrims(take).trimStart,
      fileDuration: take.duration,
    };
    void this.#mixPlan(soloPlan(plan, take, this.#duration));
    const solo = this.#solo;
    const still = () => this.#solo === solo;
    if (this.#speed !== 1) this.#setRate(1);
    this.#seekTo(0);
    void this.#send({ kind: 'loop', range: null });
    void this.#send({ kind: 'stopAt', seconds: length });
    if (still()) void this.#startPlay();
  }

  /** Ends take listening and gives the transport back as it was. */
  stopSolo(): void {
    this.#endSolo(true);
  }

  /** How far through the take's file the take being heard is (0 to 1), else null. */
  soloProgress(takeId: string): number | null {
    const solo = this.#solo;
    if (!solo || solo.id !== takeId || !(solo.fileDuration > 0)) return null;
    const heard = this.#advancing ? (this.audiblePosition() ?? this.#position) : this.#position;
    return clamp((solo.offset + heard) / solo.fileDuration, 0, 1);
  }

  /** The take being heard alone, or null. */
  get soloTakeId(): string | null {
    return this.#solo?.id ?? null;
  }

  #endSolo(restorePosition: boolean): void {
    const solo = this.#solo;
    if (!solo) return;
    this.#solo = null;
    this.#halt();
    this.#stopAt = solo.stopAt;
    this.#loop = solo.loop;
    void this.#applyPlan();
    if (solo.speed !== this.#speed) this.#setRate(solo.speed);
    if (restorePosition) this.#seekTo(solo.position);
    void this.#send({ kind: 'loop', range: solo.loop });
    void this.#send({ kind: 'stopAt', seconds: solo.stopAt });
    this.#emit('soloended');
    this.#emit('timeupdate');
  }

  /** The bundle whose online renditions the plan names; a plan it blocked is mixed again. */
  useCloudBundle(bundle: string | null): void {
    if (bundle === this.#cloudBundle) return;
    this.#cloudBundle = bundle;
    if (this.#plan && !this.#planReady && !this.#planPending) void this.#applyPlan();
  }

  // --- plans ---------------------------------------------------------------------------------

  setPlan(plan: ProjectPlan): Promise<void> {
    this.#plan = plan;
    this.#start.watch?.newMix();
    return this.#solo ? Promise.resolve() : this.#applyPlan();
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
    const plan = this.#plan;
    if (!plan) return Promise.resolve();
    this.#plan = {
      ...plan,
      sources: plan.sources.map((s) => (s.id === sourceId ? { ...s, envelope } : s)),
    };
    if (this.#solo) return Promise.resolve();
    return this.#queue.enqueue(`envelope:${sourceId}`, async () => {
      try {
        await this.#engine.envelope(this.id as string, {
          projectId: plan.projectId,
          sourceId,
          envelope,
        });
      } catch {
        this.#log('[native] envelope swap failed, remixing the plan');
        void this.#applyPlan();
      }
    });
  }

  /** The caller cannot build a plan: playback is refused with `message` until a new plan. */
  blockPlan(message: string): void {
    if (this.planError === message && !this.#planReady) return;
    this.#log(`[native] plan audio bloqué : ${message}`);
    this.#endStart('plan bloqué');
    this.#opening = null;
    this.pause();
    this.#planRevision++;
    this.#planReady = false;
    this.#planPending = false;
    this.planError = message;
    this.#cfg.onChange?.({ message });
  }

  /**
   * Readies the player for a take: refused unless open with its plan mixed. The release (once)
   * ends the capture.
   */
  async prepareCapture(): Promise<() => void> {
    await this.#queue.enqueue('capture', async () => {});
    while (this.#planPending && this.#healthy())
      await this.#queue.enqueue('capture', async () => {});
    if (!this.#healthy() || !this.id || this.#cfg.suspended || !this.#planReady) {
      this.#log(
        `[native] prise refusée : fermé=${this.#disposed}, erreur=${this.error !== null}, ` +
          `ouvert=${this.id !== null}, suspendu=${!!this.#cfg.suspended}, ` +
          `plan prêt=${this.#planReady}, plan en cours=${this.#planPending}, ` +
          `plan bloqué=${this.planError !== null}`,
      );
      throw new Error(this.error?.message ?? this.planError ?? OUTPUT_PREPARING);
    }
    this.#captures++;
    this.#corrector.reset();
    void this.#send({ kind: 'syncTempo', generation: this.#expected, factor: 1 });
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.#captures--;
      this.#corrector.reset();
    };
  }

  /** Stops everything; resolves once the engine's player is closed. */
  dispose(): Promise<void> {
    if (this.#disposed) return playerCloseChain;
    this.#endStart('fermeture');
    this.#endWatch();
    this.#correction.report(this.#now());
    this.#solo = null;
    this.#emit('soloended');
    this.#disposed = true;
    this.#together.cancel();
    if (this.#pollTimer !== null) clearTimeout(this.#pollTimer);
    this.#grace.end();
    this.#video.pause();
    this.#detach.forEach((stop) => stop());
    this.#frames.stop();
    this.#queue.drop();
    const opened = this.#cfg.suspended ? Promise.resolve() : this.#opened;
    playerCloseChain = playerCloseChain
      .then(() => opened)
      .then(() => {
        const id = this.id;
        this.id = null;
        return id ? this.#engine.close(id) : undefined;
      })
      .catch(() => undefined);
    return playerCloseChain;
  }

  // --- opening and failure -----------------------------------------------------------------

  /**
   * Waits for the gate and for every close asked before this player's open, including one
   * asked while the gate was pending: the engine holds one player at a time. A player disposed
   * meanwhile stops waiting, since its own close waits for this open.
   */
  async #closesAndGate(): Promise<void> {
    let chain: Promise<void>;
    do {
      chain = playerCloseChain;
      await chain;
      await this.#cfg.gate;
    } while (!this.#disposed && chain !== playerCloseChain);
  }

  async #open(): Promise<void> {
    try {
      await this.#closesAndGate();
      if (this.#disposed) return;
      this.#opening?.waited(this.#now());
      const { localPath, projectId, selection } = this.#cfg;
      const opened = localPath
        ? await this.#engine.open(localPath, selection)
        : await this.#engine.openProject(projectId, this.#duration, this.fps, selection);
      this.id = opened.id;
      this.#opening?.opened(this.#now());
      // Disposed while opening: the close chain, which waits for this open, closes it.
      if (this.#disposed) return;
      this.#expected = opened.snapshot.generation;
      if (localPath) {
        this.#duration = opened.snapshot.duration;
        this.#planReady = true;
        this.#endOpening();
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
    this.#together.cancel();
    this.#endStart('erreur');
    this.#log(`[native] lecteur arrêté (${problem.code}) : ${problem.message}`);
    this.#wantsPlay = false;
    this.#advancing = false;
    this.#video.pause();
    if (this.#solo) {
      this.#solo = null;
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
      if (!this.#planReady) {
        if (this.#planPending && this.#wantsPlay) {
          this.#playPending = true;
          return;
        }
        this.#wantsPlay = false;
        this.#emit('pause');
        return;
      }
      const together = this.#mayStartTogether();
      if (!this.audioOnly && !this.#solo) {
        this.#resetSync();
        if (this.#readyKey !== `${this.#expected}:false`) {
          await this.#call({ kind: 'videoReady', generation: this.#expected, ready: false });
        }
      }
      this.#stepTaken('envoi play');
      const revision = this.#revision;
      await this.#call(command);
      if (together && revision === this.#revision && this.#wantsPlay) await this.#startTogether();
      return;
    }
    if (command.kind === 'videoReady' && command.ready) {
      const anchor = this.#anchor();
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
    } catch (err) {
      const readiness = ['videoReady', 'videoAnchor', 'syncTempo'].includes(command.kind);
      if (readiness && audioError(err).code === 'staleGeneration') return;
      if (command.kind === 'seek' && this.#restoreAfterRefusedSeek(revision, err)) return;
      throw err;
    }
    if (revision !== this.#revision) return;
    this.#expected = generation;
    if (command.kind === 'seek' || command.kind === 'rate') this.#readyKey = `${generation}:false`;
    if (command.kind === 'videoReady') {
      this.#readyKey = `${command.generation}:${command.ready}`;
    }
    if (command.kind === 'videoAnchor') this.#readyKey = `${command.generation}:true`;
    if (command.kind === 'videoAnchor' || (command.kind === 'videoReady' && command.ready)) {
      this.#stepTaken('videoReady');
    }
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
    this.#grace.end();
    this.#resetSync();
    this.#revision++;
    this.#expected = 0;
    this.#aligned = 0;
    this.#readyKey = '';
    this.#together.cancel();
    const wasAdvancing = this.#advancing;
    this.#advancing = false;
    this.#video.pause();
    if (wasAdvancing && this.#wantsPlay) this.#emit('waiting');
  }

  #resetSync(): void {
    this.#gate.reset(this.#video.currentTime);
    this.#corrector.reset();
    this.#wraps.reset();
    this.#loopPicture.reset();
  }

  #applyPlan(): Promise<void> {
    return this.#plan ? this.#mixPlan(this.#plan) : Promise.resolve();
  }

  async #mixPlan(plan: ProjectPlan): Promise<void> {
    this.#planRevision++;
    this.#planReady = false;
    this.#planPending = true;
    await this.#queue.enqueue('mix', () => this.#mix(plan));
  }

  /** Registers the plan's media not yet known to this player: false when it stopped meanwhile. */
  async #register(plan: ProjectPlan): Promise<boolean> {
    const registering = this.#now();
    const healthy = () => this.#healthy();
    const id = this.id as string;
    const added = await this.#media.register(this.#engine, id, plan, this.#cloudBundle, healthy);
    if (added === false) return false;
    if (added > 0) this.#opening?.registered(added, this.#now() - registering);
    return true;
  }

  /**
   * Mixes `plan` unless a newer plan replaced it meanwhile: the newer one's job follows, and a
   * replaced plan may name files that are gone by now (stems removed before a new separation),
   * so neither it nor its failure reaches the engine's player.
   */
  async #mix(plan: ProjectPlan): Promise<void> {
    const planRevision = this.#planRevision;
    const replaced = () => planRevision !== this.#planRevision;
    const id = this.id as string;
    let generation: number;
    let revision: number;
    try {
      if (!(await this.#register(plan)) || replaced()) return;
      revision = this.#revision;
      const mixing = this.#now();
      generation = await this.#engine.mix(id, {
        ...plan,
        sources: plan.sources.map((s) => ({ ...s, mediaKey: this.#media.engineKey(s.mediaKey) })),
      });
      this.#opening?.mixed(this.#now() - mixing);
    } catch (err) {
      if (replaced()) return;
      const dropped = await this.#cfg.dropMissing?.(plan);
      if (dropped || replaced()) return;
      throw err;
    }
    if (!replaced()) {
      this.#planReady = true;
      this.#planPending = false;
      this.planError = null;
      this.#endOpening();
      this.#cfg.onChange?.(null);
    }
    if (revision === this.#revision && generation !== this.#expected) {
      this.#invalidate();
      this.#expected = generation;
      this.#readyKey = `${generation}:false`;
    }
    if (this.#playPending && this.#planReady) {
      this.#playPending = false;
      await this.#run({ kind: 'play' }, this.#revision);
    }
  }

  // --- polling ---------------------------------------------------------------------------------

  #schedulePoll(delayMs: number): void {
    if (this.#disposed || this.error) return;
    this.#pollTimer = setTimeout(() => void this.#poll(), delayMs);
  }

  async #poll(): Promise<void> {
    this.#pollTimer = null;
    await this.#opened;
    if (!this.#healthy() || !this.id) return;
    const revision = this.#revision;
    const controls = this.#controls;
    const sentMs = this.#now();
    const sincePoll = this.#lastPollAt < 0 ? 0 : sentMs - this.#lastPollAt;
    this.#lastPollAt = sentMs;
    let snapshot: PlaybackSnapshot;
    try {
      snapshot = await this.#engine.snapshot(this.id);
    } catch (err) {
      this.#fail(audioError(err));
      return;
    }
    const receivedMs = this.#now();
    this.#start.poll(receivedMs - sentMs);
    const slow = slowPollLine(sincePoll, receivedMs - sentMs, this.id);
    if (slow) this.#log(slow);
    const stale =
      !this.#healthy() ||
      revision !== this.#revision ||
      controls !== this.#controls ||
      this.#queue.busy ||
      this.#expected === 0 ||
      snapshot.generation < this.#expected;
    if (!stale) this.#accept({ snapshot, sentMs, receivedMs });
    this.#watchPictureStall();
    this.#schedulePoll(this.#pace.next(this.#wantsPlay, this.#advancing, this.#now()));
  }

  #accept(timed: TimedSnapshot): void {
    const { snapshot } = timed;
    this.#snap = timed;
    this.#expected = snapshot.generation;
    if (snapshot.error) {
      this.#fail(snapshot.error);
      return;
    }
    const settled = snapshot.phase === 'paused' || snapshot.phase === 'ended';
    if (snapshot.phase === 'buffering') this.#stepTaken('buffering');
    this.#position = settled
      ? snapshot.position
      : (audiblePosition(timed, timed.receivedMs, this.#speed) ?? snapshot.position);
    const wasAdvancing = this.#advancing;
    this.#advancing = snapshot.advancing && snapshot.phase === 'playing';
    if (this.#seeking && snapshot.phase !== 'preparing') {
      this.#seeking = false;
      this.#emit('seeked');
    }
    if (this.#start.watch && !this.#start.watch.running(timed.receivedMs)) this.#endWatch();
    if (this.#advancing && !wasAdvancing) {
      this.#start.watch?.soundHeard(timed.receivedMs);
      this.#soundPlayed = true;
      if (this.#start.pending) {
        this.#correction.started(timed.receivedMs, snapshot.startOutcome === 'joined');
      }
      this.#start.heard(snapshot, this.#now(), this.id);
      if (this.#rejoin === 'none') this.#rejoin = 'due';
      if (this.#stuck) {
        this.#stuck = false;
        this.#cfg.onChange?.(null);
      }
      this.#emit('playing');
    } else if (!this.#advancing && wasAdvancing && snapshot.wantsPlay) {
      this.#start.watch?.starved(timed.receivedMs);
      this.#emit('waiting');
    }
    if (this.#wantsPlay && !snapshot.wantsPlay && settled && this.#solo) {
      this.#endSolo(true);
      return;
    }
    if (this.#wantsPlay && !snapshot.wantsPlay && settled) {
      this.#correction.report(this.#now());
      this.#wantsPlay = false;
      // A scheduled stop is used once; only the end of the media makes the next play restart.
      const scheduled = this.#stopAt !== null;
      this.#ended = snapshot.phase === 'ended' && !scheduled;
      if (scheduled) this.setStopAt(null);
      this.#emit(this.#ended ? 'ended' : 'pause');
    }
    this.#emit('timeupdate');
    this.#follow();
  }

  /** A step of the present start, timed once. */
  #stepTaken(step: StartStep): void {
    this.#start.step(step, this.#now());
  }

  /** The first plan is mixed: how the player opened is told once. */
  #endOpening(): void {
    const opening = this.#opening;
    this.#opening = null;
    if (opening) this.#log(opening.line(this.#now(), this.id));
  }

  /** Logs what disturbed the start, when anything did, and stops watching. */
  #endWatch(): void {
    const video = this.#video;
    const quality = video.getVideoPlaybackQuality?.();
    this.#start.endWatch(
      this.audioOnly
        ? null
        : {
            width: video.videoWidth ?? 0,
            height: video.videoHeight ?? 0,
            dropped: quality?.droppedVideoFrames ?? 0,
            presented: quality?.totalVideoFrames ?? 0,
          },
    );
  }

  /** A start that ends before any sound was heard, and why. */
  #endStart(reason: string): void {
    this.#start.interrupted(reason, this.#now(), this.id);
  }

  /** What was going on when play was sent at `now` (ms): the sources, a recent seek, the plan. */
  #describeStart(now: number): string {
    return startContext({
      sources: this.#plan ? this.#plan.sources.length : null,
      platform: platform(),
      host: this.#cfg.selection.host,
      seekAgoMs: this.#start.seekAgo(now),
      seeking: this.#seeking,
      planPending: this.#planPending,
      outputOpen: !!this.#snap?.snapshot.effective,
    });
  }

  /**
   * A sound that started without joining the picture (not decoded in time, anchor too old…)
   * runs behind or ahead of a picture that was already running; the tempo correction would
   * take a minute to absorb it. The picture goes to the sound once per start instead, and the
   * sound joins it again from there.
   */
  #rejoinPicture(snapshot: PlaybackSnapshot): void {
    if (this.#rejoin !== 'due') return;
    if (this.audioOnly || this.#solo || snapshot.startOutcome === 'joined') {
      this.#rejoin = 'done';
      return;
    }
    const heard = this.audiblePosition();
    if (heard === null || this.#video.paused || this.#video.seeking || this.#together.active) {
      return;
    }
    this.#rejoin = 'done';
    const gap = this.#video.currentTime - heard;
    if (Math.abs(gap) > 1 / this.fps) this.#realignPicture('départ sans calage', gap, heard);
  }

  /** Moves the picture to the sound heard; the sound waits for it and joins it there. */
  #realignPicture(reason: string, gap: number, heard: number): void {
    this.#log(
      `[native] ${reason} : image à ${Math.round(gap * 1000)} ms du son, image recalée sur le son`,
    );
    this.#corrector.reset();
    this.#position = heard;
    this.#aligned = 0;
  }

  // --- picture --------------------------------------------------------------------------------

  /** The picture holds the sound of a wanted playback: asked again after a while, then given up. */
  #watchPictureStall(): void {
    const holding =
      this.#wantsPlay &&
      !this.#advancing &&
      !this.audioOnly &&
      !this.#solo &&
      this.#planReady &&
      this.#healthy() &&
      (this.#readyKey !== `${this.#expected}:true` || this.#together.active);
    const now = this.#now();
    const held = this.#stallWatch.heldFor(now);
    const step = this.#stallWatch.check(holding, now);
    if (step === 'wait') return;
    const video = this.#video;
    const state = `recherche ${video.seeking}, pause ${video.paused}, état ${video.readyState}`;
    this.#log(
      `[native] l'image retient le son depuis ${(held / 1000).toFixed(1)} s (${state}) : ` +
        (step === 'recover' ? 'nouvelle recherche' : 'lecture arrêtée'),
    );
    if (step === 'recover') {
      video.currentTime = this.#pictureTime(this.#position);
      return;
    }
    this.#endStart('image bloquée');
    this.#halt();
    this.#stuck = true;
    this.#cfg.onChange?.({ message: PICTURE_STUCK });
  }

  #listenToPicture(): void {
    const on = (events: string[], handler: () => void) => {
      for (const name of events) this.#video.addEventListener(name, handler);
      this.#detach.push(() => events.forEach((n) => this.#video.removeEventListener(n, handler)));
    };
    on(['waiting', 'seeking', 'emptied', 'error'], () => this.#pictureStalled());
    on(['seeked', 'canplay'], () => this.#pictureBack());
    on(['waiting'], () => this.#start.watch?.pictureWaiting(this.#now(), this.#video));
    on(['playing', 'canplay'], () => this.#start.watch?.pictureBack(this.#now()));
    on(['loadedmetadata'], () => {
      this.#resetSync();
      this.#aligned = 0;
      this.#readyKey = '';
      this.#follow();
      this.#emit('loadedmetadata');
      this.#emit('durationchange');
    });
    on(['playing'], () => {
      this.#grace.renew();
      this.#frames.playing();
    });
  }

  /** Without frame callbacks, the element's own time stands for the frame it shows. */
  #presentElementTime(): void {
    this.#gate.presented({ mediaTime: this.#video.currentTime, displayMs: this.#now() });
    this.#readiness();
  }

  #presented(frame: PresentedFrame): void {
    // The frame a paused picture shows after a seek tells nothing of when the running picture
    // shows its frames: it neither readies nor anchors the sound.
    if (!this.#video.paused) {
      this.#gate.presented(frame);
      this.#stepTaken('image');
      this.#together.frame(frame, this.#speed);
      if (this.#together.active && this.#gate.playsOn) this.#together.settle();
    }
    // Frames that keep coming end a wait the element never says is over (WebKit may send
    // "waiting" and no "canplay" as it starts or after a seek, its frames flowing all the
    // same), and the grace given to it: the sound need not wait for that grace to run out.
    const flowing = this.#videoWaiting
      ? this.#gate.playsOn
      : this.#grace.running && this.#gate.flowsThroughWait;
    if (flowing && !this.#video.seeking) {
      this.#start.watch?.pictureBack(this.#now());
      this.#pictureBack();
    }
    if (this.#followLoop(frame)) return;
    this.#readiness();
    this.#correctTempo(frame);
  }

  /**
   * Takes the running picture round the loop with the sound; true while it is being moved,
   * when the frame neither readies the sound nor corrects the tempo.
   */
  #followLoop(frame: PresentedFrame): boolean {
    const loop = this.#loop;
    const looping =
      loop && this.#advancing && !this.#solo && !this.audioOnly && !this.#gate.held && this.#snap;
    if (!looping) {
      this.#loopPicture.reset();
      return false;
    }
    const step = this.#loopPicture.frame(
      frame,
      (ms) => (this.#captures > 0 ? null : this.audiblePosition(ms)),
      loop,
      this.#speed,
      this.#now(),
      this.#video.seeking,
    );
    if (step.seekTo !== null) {
      const target = this.#pictureTime(step.seekTo);
      this.#corrector.reset();
      this.#gate.movedTo(target);
      this.#video.currentTime = target;
    }
    return step.moving;
  }

  /** Where the picture shows `t` (see `pictureTarget`). */
  #pictureTime(t: number): number {
    return pictureTarget(t, this.#video.duration, this.fps);
  }

  #pictureStalled(): void {
    // The picture seeks round the loop on purpose: the sound goes on without it.
    if (this.#loopPicture.moving) return;
    // An element starting tells it waits before its first frames: the sound started with it.
    if (this.#together.active && !this.#together.overdue) return;
    if (!this.#wantsPlay || this.audioOnly) {
      this.#videoWaiting = true;
      return;
    }
    if (!this.#video.paused && !this.#video.seeking && this.#grace.left > 0) {
      if (this.#grace.running) return;
      this.#gate.waitBegan(this.#video.currentTime);
      this.#grace.give(() => this.#stall());
      return;
    }
    this.#stall();
  }

  #stall(): void {
    this.#together.cancel();
    this.#videoWaiting = true;
    this.#resetSync();
    this.#readiness();
  }

  #pictureBack(): void {
    this.#grace.end();
    this.#videoWaiting = false;
    this.#follow();
  }

  /**
   * Sound and picture may start together from the frame shown: the picture stands, aligned, on
   * the engine's position, and the engine has its plan.
   */
  #mayStartTogether(): boolean {
    const snapshot = this.#snap?.snapshot;
    return (
      !this.audioOnly &&
      !this.#solo &&
      snapshot?.generation === this.#expected &&
      this.#planReady &&
      this.#aligned === this.#expected &&
      ['paused', 'buffering', 'playing'].includes(snapshot.phase) &&
      !this.#video.seeking &&
      !this.#videoWaiting &&
      this.#video.paused
    );
  }

  /** Sets sound and picture to start together from the frame shown (see `StartTogether`). */
  async #startTogether(): Promise<void> {
    const snap = this.#snap;
    const rtt = snap ? snap.receivedMs - snap.sentMs : 0;
    const from = this.#video.currentTime;
    const transit = clamp(rtt / 2, 0, 25);
    const age = this.#together.schedule(from, transit, () => this.#startVideo());
    await this.#call({ kind: 'videoAnchor', generation: this.#expected, seconds: from, age });
  }

  #startVideo(): void {
    this.#stepTaken('video.play');
    this.#videoStarting = true;
    this.#video.playbackRate = this.#speed;
    this.#frames.readWhileStarting();
    this.#video.play().then(
      () => (this.#videoStarting = false),
      (err: unknown) => {
        this.#videoStarting = false;
        if ((err as { name?: string })?.name !== 'AbortError') {
          this.#fail({ code: 'decodeFailed', message: `Lecture de l'image impossible : ${err}` });
        }
      },
    );
  }

  /** Keeps the picture on the engine: after every accepted snapshot and when it comes back. */
  #follow(): void {
    const snapshot = this.#snap?.snapshot;
    if (
      !snapshot ||
      snapshot.generation !== this.#expected ||
      this.#queue.busy ||
      !this.#healthy()
    ) {
      return;
    }
    this.#video.muted = true;
    if (this.audioOnly || this.#solo) {
      this.#aligned = this.#expected;
      this.#video.pause();
      this.#readiness();
      return;
    }
    if (this.#gate.watchStarvation(snapshot, this.#soundPlayed)) this.#wraps.reset();
    if (this.#gate.held) {
      this.#video.pause();
      this.#corrector.reset();
      return;
    }
    this.#rejoinPicture(snapshot);
    if (this.#aligned !== this.#expected && this.#video.readyState >= 1) {
      this.#video.pause();
      const target = this.#pictureTime(this.#position);
      if (Math.abs(this.#video.currentTime - target) > 0.01) this.#video.currentTime = target;
      this.#video.playbackRate = this.#speed;
      this.#aligned = this.#expected;
      this.#videoWaiting = false;
      this.#gate.reset(target);
    }
    this.#readiness();
    // Without frame callbacks, the running element's time stands for the frames it shows.
    const running = this.#wantsPlay && !this.#video.paused && !this.#video.seeking;
    if (!this.#frames.perFrame && running) {
      this.#presented({ mediaTime: this.#video.currentTime, displayMs: this.#now() });
    }
    // The picture starts at the instant set with the sound, whatever the engine says meanwhile.
    if (this.#together.active) return;
    if (!this.#wantsPlay || !isMoving(snapshot.phase)) {
      this.#video.pause();
      return;
    }
    if (this.#video.seeking || this.#videoWaiting) return;
    // Playing an ended element would restart the picture from its beginning.
    if (this.#video.paused && !this.#videoStarting && !this.#pictureOver()) this.#startVideo();
  }

  /**
   * The picture ended before the sound: its last frame stays and the sound goes on alone, never
   * waiting for frames that will not come (a take would otherwise never reach its stop).
   */
  #pictureOver(): boolean {
    return this.#video.ended === true && !this.#video.seeking;
  }

  #readiness(): void {
    if (this.#gate.held || this.#grace.running || !this.id || this.#queue.busy || !this.#healthy())
      return;
    // The engine was told the picture runs from the instant set: it waits for its frames.
    if (this.#together.active && !this.#together.overdue) return;
    if (this.#loopPicture.moving) return;
    const snapshot = this.#snap?.snapshot;
    if (!snapshot || snapshot.generation !== this.#expected) return;
    if (this.#aligned !== this.#expected) return;
    const wasReady = this.#readyKey === `${this.#expected}:true`;
    const ready =
      this.audioOnly ||
      this.#solo !== null ||
      this.#pictureOver() ||
      (!this.#videoWaiting && this.#gate.ready(this.#video, wasReady));
    if (`${this.#expected}:${ready}` === this.#readyKey) return;
    void this.#send({ kind: 'videoReady', generation: this.#expected, ready });
  }

  #anchor(): { seconds: number; age: number } | null {
    const frame = this.#gate.last;
    // A take's sound joins the picture as it starts; once heard it is the take's clock and
    // never jumps to the picture again.
    const capturing = this.#captures > 0 && !this.#start.pending;
    if (!frame || this.audioOnly || this.#solo || capturing || !this.#snap) return null;
    const rtt = this.#snap.receivedMs - this.#snap.sentMs;
    return videoAnchor(frame, this.#now(), rtt, this.fps, this.#speed, this.#duration);
  }

  #correctTempo(frame: PresentedFrame): void {
    if (!this.#advancing || this.#video.seeking || !this.#snap || this.audioOnly || this.#solo) {
      return;
    }
    const heard = this.#captures > 0 ? null : this.audiblePosition(frame.displayMs);
    // The picture went round with the sound (`#followLoop`); the gaps of the last turn are
    // no measure of this one.
    if (this.#wraps.wrapped(this.#snap.snapshot, heard, this.#loop)) {
      this.#corrector.reset();
      return;
    }
    const now = this.#now();
    const factor = this.#corrector.sample(
      heard,
      frame.mediaTime,
      frame.displayMs,
      now,
      this.#speed,
    );
    // A gap the tempo would take half a minute to absorb (the sound starved or fell behind
    // meanwhile): the picture goes to the sound at once.
    const gap = this.#corrector.settledGap(now);
    if (gap !== null) this.#together.learnGap(gap);
    if (gap !== null && heard !== null && Math.abs(gap) > RESYNC_FRAMES / this.fps) {
      this.#realignPicture('écart image-son', gap, heard);
      this.#follow();
      return;
    }
    this.#correction.checkSettled(now, () => this.#corrector.medianGap());
    this.#correction.count(now);
    if (factor === null || factor === this.#correction.factor) return;
    this.#correction.sent(factor);
    void this.#send({ kind: 'syncTempo', generation: this.#expected, factor });
  }

  #emit(name: string): void {
    // A take heard alone is not the project's playback: its transport stays paused.
    if (this.#solo && TRANSPORT_EVENTS.has(name)) return;
    this.dispatchEvent(new Event(name));
  }
}
