/**
 * Stand-ins for unit tests: an audio engine that keeps the contract of the native one
 * (generations that never decrease, a start held until the picture of its generation is ready,
 * an audible clock on a test clock) and a video element whose frames the test presents.
 */
import type {
  AudioError,
  PlaybackOpenResult,
  PlaybackSnapshot,
  PlayerEngine,
  ProjectPlan,
  SessionCommand,
} from './audio-engine';
import type { PictureElement } from './native-player';

const stale = (): AudioError => ({
  code: 'staleGeneration',
  message: 'Ce choix audio a été remplacé.',
});

export class FakeAudioEngine implements PlayerEngine {
  readonly calls: { name: string; args: unknown }[] = [];
  generation = 1;
  phase: PlaybackSnapshot['phase'] = 'paused';
  position = 0;
  wantsPlay = false;
  speed = 1;
  factor = 1;
  duration = 60;
  failure: AudioError | null = null;
  plan: ProjectPlan | null = null;
  closed: string[] = [];
  stopAt: number | null = null;
  /** Commands of these kinds are refused as a busy player refuses them, changing nothing. */
  readonly refused = new Set<SessionCommand['kind']>();
  /** Milliseconds of answer delay for every call. */
  delayMs = 0;
  /** Milliseconds of further delay for snapshots (the round trips of a slow bridge). */
  snapshotDelayMs = 0;
  /**
   * Milliseconds a snapshot takes to come back once read: the answers to commands sent after
   * it may come first, as on a loaded bridge.
   */
  snapshotReplyMs = 0;
  /**
   * How the next start on an anchor goes: "joined" follows it, anything else ignores it. A
   * start without an anchor is "none", as the engine tells it.
   */
  startOutcome = 'joined';
  /** Where the next start that ignores its anchor is heard from, when set. */
  startFrom: number | null = null;
  #startedAt = 0;
  #startedFrom = 0;
  #readyGeneration = -1;
  #readyAnchored = false;
  /** The last anchor's age (s): a negative one sets the picture's start ahead, the sound waits. */
  #anchorAge = 0;
  #outcome: string | null = null;
  #opens = 0;

  constructor(readonly now: () => number) {}

  #record(name: string, args: unknown): Promise<void> {
    this.calls.push({ name, args });
    return this.delayMs > 0 ? new Promise((r) => setTimeout(r, this.delayMs)) : Promise.resolve();
  }

  /** The commands sent to the player, by kind. */
  kinds(): string[] {
    return this.calls
      .filter((c) => c.name === 'command')
      .map((c) => (c.args as SessionCommand).kind);
  }

  heard(): number {
    if (this.phase !== 'playing') return this.position;
    const running = Math.max(0, this.now() - this.#startedAt) / 1000;
    return this.#startedFrom + running * this.speed * this.factor;
  }

  #start(): void {
    this.phase = 'playing';
    this.#startedAt = this.now();
    this.#startedFrom = this.position;
    this.#outcome = this.#readyAnchored ? this.startOutcome : 'none';
    // Joined to an anchor set ahead: silence until the picture's start.
    if (this.#outcome === 'joined') this.#startedAt += Math.max(0, -this.#anchorAge) * 1000;
    if (this.#outcome !== 'joined' && this.startFrom !== null) {
      this.#startedFrom = this.startFrom;
      this.startFrom = null;
    }
  }

  /** The sound heard falls `seconds` behind, as after an underrun. */
  lose(seconds: number): void {
    this.#startedAt += seconds * 1000;
  }

  #settle(): void {
    this.position = this.heard();
  }

  async open(path: string): Promise<PlaybackOpenResult> {
    await this.#record('open', { path });
    return { id: `player-${++this.#opens}`, path, snapshot: this.#snapshot() };
  }

  async openProject(projectId: string, duration: number): Promise<PlaybackOpenResult> {
    await this.#record('openProject', { projectId, duration });
    this.duration = duration;
    return { id: `player-${++this.#opens}`, path: '', snapshot: this.#snapshot() };
  }

  async command(_id: string, command: SessionCommand): Promise<number> {
    await this.#record('command', command);
    if (this.refused.has(command.kind)) {
      throw { code: 'deviceBusy', message: 'Le lecteur est occupé.' } satisfies AudioError;
    }
    switch (command.kind) {
      case 'play':
        this.wantsPlay = true;
        if (this.#readyGeneration === this.generation) this.#start();
        else this.phase = 'buffering';
        break;
      case 'pause':
        this.#settle();
        this.wantsPlay = false;
        this.phase = 'paused';
        break;
      case 'seek':
      case 'rate':
        this.#settle();
        this.generation++;
        if (command.kind === 'seek') this.position = command.seconds;
        else this.speed = command.speed;
        this.#readyGeneration = -1;
        this.phase = this.wantsPlay ? 'buffering' : 'paused';
        break;
      case 'videoReady':
      case 'videoAnchor': {
        if (command.generation < this.generation) throw stale();
        const ready = command.kind === 'videoAnchor' || command.ready;
        this.#readyGeneration = ready ? command.generation : -1;
        this.#readyAnchored = command.kind === 'videoAnchor';
        this.#anchorAge = command.kind === 'videoAnchor' ? command.age : 0;
        if (ready && this.wantsPlay && this.phase !== 'playing') this.#start();
        if (!ready && this.phase === 'playing') {
          this.#settle();
          this.phase = 'buffering';
        }
        break;
      }
      case 'stopAt':
        this.stopAt = command.seconds;
        break;
      case 'syncTempo':
        if (command.generation < this.generation) throw stale();
        this.#settle();
        this.#startedFrom = this.position;
        this.#startedAt = this.now();
        this.factor = command.factor;
        break;
      default:
        break;
    }
    return this.generation;
  }

  #snapshot(): PlaybackSnapshot {
    if (this.phase === 'playing' && this.stopAt !== null && this.heard() >= this.stopAt) {
      this.position = this.stopAt;
      this.phase = 'ended';
      this.wantsPlay = false;
    }
    const position = Math.min(this.heard(), this.duration);
    return {
      generation: this.generation,
      phase: this.phase,
      position,
      audibleSeconds: position,
      clockAgeSeconds: 0,
      advancing: this.phase === 'playing' && this.now() >= this.#startedAt,
      speed: this.speed,
      clockRate: this.speed * this.factor,
      loopIteration: null,
      duration: this.duration,
      fps: 25,
      wantsPlay: this.wantsPlay,
      underruns: 0,
      startOffset: 0,
      startOutcome: this.phase === 'playing' ? this.#outcome : null,
      error: this.failure,
      effective: null,
    };
  }

  async snapshot(): Promise<PlaybackSnapshot> {
    await this.#record('snapshot', null);
    if (this.snapshotDelayMs > 0) await new Promise((r) => setTimeout(r, this.snapshotDelayMs));
    const snapshot = this.#snapshot();
    if (this.snapshotReplyMs > 0) await new Promise((r) => setTimeout(r, this.snapshotReplyMs));
    return snapshot;
  }

  async register(_id: string, paths: string[]): Promise<Record<string, string>> {
    await this.#record('register', paths);
    return Object.fromEntries(paths.map((p) => [p, `media:${p}`]));
  }

  async registerCloud(
    _id: string,
    bundle: string,
    files: string[],
  ): Promise<Record<string, string>> {
    await this.#record('registerCloud', { bundle, files });
    return Object.fromEntries(files.map((f) => [f, `cloud-media:${bundle}/${f}`]));
  }

  async mix(_id: string, plan: ProjectPlan): Promise<number> {
    await this.#record('mix', plan);
    this.plan = plan;
    this.#settle();
    this.generation++;
    this.#readyGeneration = -1;
    if (this.phase === 'playing') this.phase = 'buffering';
    return this.generation;
  }

  async envelope(_id: string, update: unknown): Promise<void> {
    await this.#record('envelope', update);
  }

  async close(id: string): Promise<void> {
    await this.#record('close', id);
    this.closed.push(id);
  }
}

/**
 * A video element whose state the test sets; play() starts it at once. Given a clock, its time
 * runs while it plays, up to its `duration`, where it ends as an element does (paused, "pause"
 * then "ended"; play() then starts it over from 0).
 */
export class FakeVideo extends EventTarget implements PictureElement {
  seeking = false;
  readyState = 4;
  playbackRate = 1;
  muted = false;
  duration = Infinity;
  #paused = true;
  #stalled = false;
  #time = 0;
  #since = 0;

  constructor(readonly now?: () => number) {
    super();
  }

  get paused(): boolean {
    this.#reachEnd();
    return this.#paused;
  }

  set paused(paused: boolean) {
    this.#paused = paused;
  }

  get ended(): boolean {
    return this.currentTime >= this.duration;
  }

  /** A stalled element plays without its time running, as one whose data ran out. */
  get stalled(): boolean {
    return this.#stalled;
  }

  set stalled(stalled: boolean) {
    this.currentTime = this.currentTime;
    this.#stalled = stalled;
  }

  get currentTime(): number {
    if (this.#paused || this.#stalled || !this.now) return this.#time;
    const running = this.#time + ((this.now() - this.#since) / 1000) * this.playbackRate;
    return Math.min(running, this.duration);
  }

  set currentTime(t: number) {
    this.#time = Math.min(t, this.duration);
    this.#since = this.now?.() ?? 0;
  }

  async play(): Promise<void> {
    this.currentTime = this.ended ? 0 : this.currentTime;
    this.#paused = false;
    queueMicrotask(() => this.dispatchEvent(new Event('playing')));
  }

  pause(): void {
    this.#time = this.currentTime;
    this.#paused = true;
  }

  #reachEnd(): void {
    if (this.#paused || !this.ended) return;
    this.pause();
    this.dispatchEvent(new Event('pause'));
    this.dispatchEvent(new Event('ended'));
  }
}

type FrameCallback = (
  now: number,
  metadata: { mediaTime: number; expectedDisplayTime: number },
) => void;

/**
 * A video element with per-frame callbacks, as a browser offers them: no frame is presented
 * unless the test presents it, paused (the frame of a seek) or playing.
 */
export class FrameVideo extends FakeVideo {
  #callbacks = new Map<number, FrameCallback>();
  #handles = 0;

  requestVideoFrameCallback(callback: FrameCallback): number {
    this.#callbacks.set(++this.#handles, callback);
    return this.#handles;
  }

  cancelVideoFrameCallback(handle: number): void {
    this.#callbacks.delete(handle);
  }

  /** Presents the frame at the present media time, displayed now. */
  present(): void {
    const now = this.now?.() ?? 0;
    const callbacks = [...this.#callbacks.values()];
    this.#callbacks.clear();
    const mediaTime = this.currentTime;
    for (const callback of callbacks) callback(now, { mediaTime, expectedDisplayTime: now });
  }
}
