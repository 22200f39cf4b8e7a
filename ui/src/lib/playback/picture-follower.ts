/**
 * Keeps the muted picture on the engine's audible clock: puts it on the engine's place, tells
 * the engine when it may be heard with it (readiness and start anchors), starts sound and
 * picture together, rides out the picture's waits and stalls, takes it round the loop and
 * steps the sound's tempo to the picture. It reaches the player through `FollowedPlayer`.
 */
import type { AudioError, PlaybackSnapshot, SessionCommand } from './audio-engine';
import {
  FrameGate,
  LoopWrapDetector,
  pictureTarget,
  TempoCorrector,
  videoAnchor,
  type PresentedFrame,
  type TimedSnapshot,
} from './picture-sync';
import { LoopPicture } from './picture-loop';
import { CorrectionReport } from './correction-report';
import { FrameFeed } from './frame-feed';
import type { StartReport } from './start-report';
import { PICTURE_STUCK, PictureStall } from './picture-stall';
import { StartTogether } from './start-together';
import { PictureGrace } from './picture-grace';
import type { PictureElement } from './native-player';

/** What the picture follower reads of its player and asks of it. */
export interface FollowedPlayer {
  readonly video: PictureElement;
  readonly fps: number;
  readonly audioOnly: boolean;
  readonly duration: number;
  readonly now: () => number;
  readonly log: (line: string) => void;
  /** The generation the player expects the engine's snapshots to have. */
  readonly expected: number;
  /** The last engine snapshot the player accepted. */
  readonly snap: TimedSnapshot | null;
  /** The player's present time; moved when the picture goes to the sound. */
  position: number;
  readonly speed: number;
  readonly wantsPlay: boolean;
  readonly advancing: boolean;
  /** A take is heard alone: no picture is followed. */
  readonly alone: boolean;
  /** A take is being recorded. */
  readonly capturing: boolean;
  readonly loop: [number, number] | null;
  /** Sound was heard since the player opened. */
  readonly soundPlayed: boolean;
  readonly planReady: boolean;
  /** The engine's player is open. */
  readonly open: boolean;
  /** A command is running. */
  readonly busy: boolean;
  readonly start: StartReport;
  healthy(): boolean;
  audiblePosition(atMs?: number): number | null;
  /** Queues a command. */
  send(command: SessionCommand): Promise<void>;
  /** Sends a command at once, from a queued job. */
  call(command: SessionCommand): Promise<void>;
  /** Queues a start of sound and picture together from the frame shown, when it still may. */
  startTogether(): Promise<void>;
  halt(): void;
  fail(problem: AudioError): void;
  changed(problem: { message: string } | null): void;
  emit(name: string): void;
}

const RESYNC_FRAMES = 2;

const isMoving = (phase: string | undefined) => phase === 'playing' || phase === 'buffering';
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export class PictureFollower {
  readonly correction: CorrectionReport;
  readonly #host: FollowedPlayer;
  readonly #video: PictureElement;
  readonly #now: () => number;
  readonly #log: (line: string) => void;
  readonly #gate = new FrameGate();
  readonly #corrector = new TempoCorrector();
  readonly #wraps = new LoopWrapDetector();
  readonly #loopPicture = new LoopPicture();
  readonly #stallWatch = new PictureStall();
  readonly #together: StartTogether;
  readonly #grace: PictureGrace;
  readonly #frames: FrameFeed;
  readonly #detach: (() => void)[] = [];
  /** The generation the picture was put on the engine's place for. */
  #aligned = 0;
  /** What the engine was last told of the picture: "<generation>:<ready>". */
  #readyKey = '';
  #videoWaiting = false;
  #videoStarting = false;
  /**
   * Whether this start's sound joined the picture: to check once heard and the picture runs
   * ("due"), then checked ("done"), once per start.
   */
  #rejoin: 'none' | 'due' | 'done' = 'none';
  /** The last playback stopped for a picture that did not come: the next sound clears it. */
  #stuck = false;

  constructor(host: FollowedPlayer) {
    this.#host = host;
    this.#video = host.video;
    this.#now = host.now;
    this.#log = host.log;
    this.correction = new CorrectionReport(host.log);
    this.#together = new StartTogether(host.now);
    this.#grace = new PictureGrace(host.now);
    this.#frames = new FrameFeed(this.#video, host.audioOnly, host.now, host.log, {
      frame: (frame) => this.#presented(frame),
      elementTime: () => this.#presentElementTime(),
      starting: () => host.wantsPlay && !host.advancing,
    });
    this.#listenToPicture();
  }

  /** A new start: whether its sound joined the picture is checked once it is heard. */
  newStart(): void {
    this.#rejoin = 'none';
  }

  /** The start's sound is heard. */
  soundHeard(): void {
    if (this.#rejoin === 'none') this.#rejoin = 'due';
    if (this.#stuck) {
      this.#stuck = false;
      this.#host.changed(null);
    }
  }

  /** Playback stopped: nothing waits for the picture any more. */
  halted(): void {
    this.#grace.end();
    this.#together.cancel();
    this.correction.report(this.#now());
    this.#resetSync();
  }

  /** The engine's generation moved on: the picture is put on its place again. */
  invalidated(): void {
    this.#grace.end();
    this.#resetSync();
    this.#aligned = 0;
    this.#readyKey = '';
    this.#together.cancel();
  }

  /** A start set together with the picture will not happen. */
  cancelTogether(): void {
    this.#together.cancel();
  }

  /** The engine was told, for `generation`, the picture is not ready. */
  notReady(generation: number): void {
    this.#readyKey = `${generation}:false`;
  }

  /** Takes the engine's answer to `command`, the generation it now runs. */
  answered(command: SessionCommand, generation: number): void {
    if (command.kind === 'seek' || command.kind === 'rate') this.notReady(generation);
    if (command.kind === 'videoReady') {
      this.#readyKey = `${command.generation}:${command.ready}`;
    }
    if (command.kind === 'videoAnchor') this.#readyKey = `${command.generation}:true`;
    if (command.kind === 'videoAnchor' || (command.kind === 'videoReady' && command.ready)) {
      this.#host.start.step('videoReady');
    }
  }

  /** Before play: the picture is reset and the engine told it is not ready yet. */
  async beforePlay(): Promise<void> {
    if (this.#host.audioOnly || this.#host.alone) return;
    this.#resetSync();
    const generation = this.#host.expected;
    if (this.#readyKey !== `${generation}:false`) {
      await this.#host.call({ kind: 'videoReady', generation, ready: false });
    }
  }

  /** A take's recording begins or ends: the tempo correction starts afresh. */
  resetTempo(): void {
    this.#corrector.reset();
  }

  /** Stops following the picture for good. */
  stop(): void {
    this.#together.cancel();
    this.#grace.end();
    this.#video.pause();
    this.#detach.forEach((stop) => stop());
    this.#frames.stop();
  }

  #resetSync(): void {
    this.#gate.reset(this.#video.currentTime);
    this.#corrector.reset();
    this.#wraps.reset();
    this.#loopPicture.reset();
  }

  /**
   * A sound that started without joining the picture (not decoded in time, anchor too old…)
   * runs behind or ahead of a picture that was already running; the tempo correction would
   * take a minute to absorb it. The picture goes to the sound once per start instead, and the
   * sound joins it again from there.
   */
  #rejoinPicture(snapshot: PlaybackSnapshot): void {
    if (this.#rejoin !== 'due') return;
    if (this.#host.audioOnly || this.#host.alone || snapshot.startOutcome === 'joined') {
      this.#rejoin = 'done';
      return;
    }
    const heard = this.#host.audiblePosition();
    if (heard === null || this.#video.paused || this.#video.seeking || this.#together.active) {
      return;
    }
    this.#rejoin = 'done';
    const gap = this.#video.currentTime - heard;
    if (Math.abs(gap) > 1 / this.#host.fps) this.#realignPicture('départ sans calage', gap, heard);
  }

  /** Moves the picture to the sound heard; the sound waits for it and joins it there. */
  #realignPicture(reason: string, gap: number, heard: number): void {
    this.#log(
      `[native] ${reason} : image à ${Math.round(gap * 1000)} ms du son, image recalée sur le son`,
    );
    this.#corrector.reset();
    this.#host.position = heard;
    this.#aligned = 0;
  }

  /** The picture holds the sound of a wanted playback: asked again after a while, then given up. */
  watchStall(): void {
    const holding =
      this.#host.wantsPlay &&
      !this.#host.advancing &&
      !this.#host.audioOnly &&
      !this.#host.alone &&
      this.#host.planReady &&
      this.#host.healthy() &&
      (this.#readyKey !== `${this.#host.expected}:true` || this.#together.active);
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
      this.seek(this.#host.position);
      return;
    }
    this.#host.start.interrupted('image bloquée');
    this.#host.halt();
    this.#stuck = true;
    this.#host.changed({ message: PICTURE_STUCK });
  }

  #listenToPicture(): void {
    const on = (events: string[], handler: () => void) => {
      for (const name of events) this.#video.addEventListener(name, handler);
      this.#detach.push(() => events.forEach((n) => this.#video.removeEventListener(n, handler)));
    };
    on(['waiting', 'seeking', 'emptied', 'error'], () => this.#pictureStalled());
    on(['seeked', 'canplay'], () => this.#pictureBack());
    on(['waiting'], () => this.#host.start.watch?.pictureWaiting(this.#now(), this.#video));
    on(['playing', 'canplay'], () => this.#host.start.watch?.pictureBack(this.#now()));
    on(['loadedmetadata'], () => {
      this.#resetSync();
      this.#aligned = 0;
      this.#readyKey = '';
      this.follow();
      this.#host.emit('loadedmetadata');
      this.#host.emit('durationchange');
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
      this.#host.start.step('image');
      this.#together.frame(frame, this.#host.speed);
      if (this.#together.active && this.#gate.playsOn) this.#together.settle();
    }
    // Frames that keep coming end a wait the element never says is over (WebKit may send
    // "waiting" and no "canplay" as it starts or after a seek, its frames flowing all the
    // same), and the grace given to it: the sound need not wait for that grace to run out.
    const flowing = this.#videoWaiting
      ? this.#gate.playsOn
      : this.#grace.running && this.#gate.flowsThroughWait;
    if (flowing && !this.#video.seeking) {
      this.#host.start.watch?.pictureBack(this.#now());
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
    const loop = this.#host.loop;
    const looping =
      loop &&
      this.#host.advancing &&
      !this.#host.alone &&
      !this.#host.audioOnly &&
      !this.#gate.held &&
      this.#host.snap;
    if (!looping) {
      this.#loopPicture.reset();
      return false;
    }
    const step = this.#loopPicture.frame(
      frame,
      (ms) => (this.#host.capturing ? null : this.#host.audiblePosition(ms)),
      loop,
      this.#host.speed,
      this.#now(),
      this.#video.seeking,
    );
    if (step.seekTo !== null) {
      const target = this.pictureTime(step.seekTo);
      this.#corrector.reset();
      this.#gate.movedTo(target);
      this.#video.currentTime = target;
    }
    return step.moving;
  }

  /** Where the picture shows `t` (see `pictureTarget`). */
  pictureTime(t: number): number {
    return pictureTarget(t, this.#video.duration, this.#host.fps);
  }

  /** Puts the picture where it shows `t`; false when it is loaded again first (see `#reload`). */
  seek(t: number): boolean {
    if (this.#reload()) return false;
    this.#video.currentTime = this.pictureTime(t);
    return true;
  }

  /**
   * WebKit's element that played into its end may never land a seek from there, nor play
   * again from anywhere but its start: an ended element playing a file is loaded again, and
   * put in place once it knows its metadata (`#listenToPicture`).
   */
  #reload(): boolean {
    const video = this.#video;
    if (!video.ended || !video.load || (video.currentSrc ?? '').startsWith('blob:')) return false;
    this.#log("[native] l'image a atteint sa fin : rechargée avant d'être déplacée");
    video.load();
    this.#aligned = 0;
    return true;
  }

  #pictureStalled(): void {
    // The picture seeks round the loop on purpose: the sound goes on without it.
    if (this.#loopPicture.moving) return;
    // An element starting tells it waits before its first frames: the sound started with it.
    if (this.#together.active && !this.#together.overdue) return;
    if (!this.#host.wantsPlay || this.#host.audioOnly) {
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
    this.follow();
  }

  /**
   * Sound and picture may start together from the frame shown: the picture stands, aligned, on
   * the engine's position, and the engine has its plan.
   */
  mayStartTogether(): boolean {
    const snapshot = this.#host.snap?.snapshot;
    return (
      !this.#host.audioOnly &&
      !this.#host.alone &&
      snapshot?.generation === this.#host.expected &&
      this.#host.planReady &&
      this.#aligned === this.#host.expected &&
      ['paused', 'buffering', 'playing'].includes(snapshot.phase) &&
      !this.#video.seeking &&
      !this.#videoWaiting &&
      this.#video.paused
    );
  }

  /** Sets sound and picture to start together from the frame shown (see `StartTogether`). */
  async startTogether(): Promise<void> {
    const snap = this.#host.snap;
    const rtt = snap ? snap.receivedMs - snap.sentMs : 0;
    const from = this.#video.currentTime;
    const transit = clamp(rtt / 2, 0, 25);
    const age = this.#together.schedule(from, transit, () => this.#startVideo());
    await this.#host.call({
      kind: 'videoAnchor',
      generation: this.#host.expected,
      seconds: from,
      age,
    });
  }

  #startVideo(): void {
    this.#host.start.step('video.play');
    this.#videoStarting = true;
    this.#video.playbackRate = this.#host.speed;
    this.#frames.readWhileStarting();
    this.#video.play().then(
      () => (this.#videoStarting = false),
      (err: unknown) => {
        this.#videoStarting = false;
        if ((err as { name?: string })?.name !== 'AbortError') {
          this.#host.fail({
            code: 'decodeFailed',
            message: `Lecture de l'image impossible : ${err}`,
          });
        }
      },
    );
  }

  /** Keeps the picture on the engine: after every accepted snapshot and when it comes back. */
  follow(): void {
    const snapshot = this.#host.snap?.snapshot;
    if (
      !snapshot ||
      snapshot.generation !== this.#host.expected ||
      this.#host.busy ||
      !this.#host.healthy()
    ) {
      return;
    }
    this.#video.muted = true;
    if (this.#host.audioOnly || this.#host.alone) {
      this.#aligned = this.#host.expected;
      this.#video.pause();
      this.#readiness();
      return;
    }
    if (this.#gate.watchStarvation(snapshot, this.#host.soundPlayed)) this.#wraps.reset();
    if (this.#gate.held) {
      this.#video.pause();
      this.#corrector.reset();
      return;
    }
    this.#rejoinPicture(snapshot);
    if (this.#aligned !== this.#host.expected && this.#video.readyState >= 1) {
      this.#video.pause();
      const target = this.pictureTime(this.#host.position);
      if (Math.abs(this.#video.currentTime - target) > 0.01 && !this.seek(target)) return;
      this.#video.playbackRate = this.#host.speed;
      this.#aligned = this.#host.expected;
      this.#videoWaiting = false;
      this.#gate.reset(target);
    }
    this.#readiness();
    // Without frame callbacks, the running element's time stands for the frames it shows.
    const running = this.#host.wantsPlay && !this.#video.paused && !this.#video.seeking;
    if (!this.#frames.perFrame && running) {
      this.#presented({ mediaTime: this.#video.currentTime, displayMs: this.#now() });
    }
    // The picture starts at the instant set with the sound, whatever the engine says meanwhile.
    if (this.#together.active) return;
    if (!this.#host.wantsPlay || !isMoving(snapshot.phase)) {
      this.#video.pause();
      return;
    }
    if (this.#video.seeking || this.#videoWaiting) return;
    // Playing an ended element would restart the picture from its beginning.
    if (!this.#video.paused || this.#videoStarting || this.#pictureOver()) return;
    // A start whose picture lands only now (play came during its seek) still starts with the
    // sound from the frame shown, rather than the sound skipping ahead to join it running.
    const landed = this.#video.readyState >= 2;
    if (this.#host.start.pending && landed && this.mayStartTogether()) {
      void this.#host.startTogether();
    } else this.#startVideo();
  }

  /**
   * The picture ended before the sound: its last frame stays and the sound goes on alone, never
   * waiting for frames that will not come (a take would otherwise never reach its stop).
   */
  #pictureOver(): boolean {
    return this.#video.ended === true && !this.#video.seeking;
  }

  #readiness(): void {
    if (
      this.#gate.held ||
      this.#grace.running ||
      !this.#host.open ||
      this.#host.busy ||
      !this.#host.healthy()
    )
      return;
    // The engine was told the picture runs from the instant set: it waits for its frames.
    if (this.#together.active && !this.#together.overdue) return;
    if (this.#loopPicture.moving) return;
    const snapshot = this.#host.snap?.snapshot;
    if (!snapshot || snapshot.generation !== this.#host.expected) return;
    if (this.#aligned !== this.#host.expected) return;
    const wasReady = this.#readyKey === `${this.#host.expected}:true`;
    const ready =
      this.#host.audioOnly ||
      this.#host.alone ||
      this.#pictureOver() ||
      (!this.#videoWaiting && this.#gate.ready(this.#video, wasReady));
    if (`${this.#host.expected}:${ready}` === this.#readyKey) return;
    void this.#host.send({ kind: 'videoReady', generation: this.#host.expected, ready });
  }

  anchor(): { seconds: number; age: number } | null {
    const frame = this.#gate.last;
    // A take's sound joins the picture as it starts; once heard it is the take's clock and
    // never jumps to the picture again.
    const capturing = this.#host.capturing && !this.#host.start.pending;
    if (!frame || this.#host.audioOnly || this.#host.alone || capturing || !this.#host.snap)
      return null;
    const rtt = this.#host.snap.receivedMs - this.#host.snap.sentMs;
    return videoAnchor(
      frame,
      this.#now(),
      rtt,
      this.#host.fps,
      this.#host.speed,
      this.#host.duration,
    );
  }

  #correctTempo(frame: PresentedFrame): void {
    if (
      !this.#host.advancing ||
      this.#video.seeking ||
      !this.#host.snap ||
      this.#host.audioOnly ||
      this.#host.alone
    ) {
      return;
    }
    const heard = this.#host.capturing ? null : this.#host.audiblePosition(frame.displayMs);
    // The picture went round with the sound (`#followLoop`); the gaps of the last turn are
    // no measure of this one.
    if (this.#wraps.wrapped(this.#host.snap.snapshot, heard, this.#host.loop)) {
      this.#corrector.reset();
      return;
    }
    const now = this.#now();
    const factor = this.#corrector.sample(
      heard,
      frame.mediaTime,
      frame.displayMs,
      now,
      this.#host.speed,
    );
    // A gap the tempo would take half a minute to absorb (the sound starved or fell behind
    // meanwhile): the picture goes to the sound at once.
    const gap = this.#corrector.settledGap(now);
    if (gap !== null) this.#together.learnGap(gap);
    if (gap !== null && heard !== null && Math.abs(gap) > RESYNC_FRAMES / this.#host.fps) {
      this.#realignPicture('écart image-son', gap, heard);
      this.follow();
      return;
    }
    this.correction.checkSettled(now, () => this.#corrector.medianGap());
    this.correction.count(now);
    if (factor === null || factor === this.correction.factor) return;
    this.correction.sent(factor);
    void this.#host.send({ kind: 'syncTempo', generation: this.#host.expected, factor });
  }
}
