/**
 * What the player tells of its starts: the start line once the sound of a start is heard (or
 * why the start ended first), with its steps, the engine's outcome and what was going on when
 * play was sent; the watch of what disturbed the first seconds of the playback; and, once, how
 * the player opened. Times in milliseconds of the page's monotonic clock.
 */
import type { PlaybackSnapshot } from './audio-engine';
import type { PictureElement } from './native-player';
import { StartWatch } from './start-watch';
import { OpeningTimer, StartupTimer, type StartStep } from './start-timer';

const START_OUTCOME_REASONS: Record<string, string> = {
  none: "pas d'ancre",
  stale: 'ancre périmée',
  bounds: 'hors bornes',
  pcm: 'son pas encore décodé',
  latency: 'latence inconnue',
};

/** How the engine's sound started against the picture, as the start line tells it. */
export function startOutcomeText(outcome: string | null, offsetSeconds: number): string {
  if (outcome === 'joined') {
    return `calage ${offsetSeconds >= 0 ? '+' : ''}${Math.round(offsetSeconds * 1000)} ms`;
  }
  return `sans calage (${START_OUTCOME_REASONS[outcome ?? ''] ?? outcome ?? 'inconnu'})`;
}

/** What was going on as play was sent. */
export interface StartScene {
  /** The plan's sources, or null for a file player. */
  sources: number | null;
  platform: string;
  host: string;
  /** How long before play the last seek was sent (ms), or null. */
  seekAgoMs: number | null;
  /** That seek is not confirmed yet. */
  seeking: boolean;
  planPending: boolean;
  outputOpen: boolean;
}

export function startContext(scene: StartScene): string {
  const parts = [
    scene.sources === null ? 'fichier' : `${scene.sources} source(s)`,
    `${scene.platform} ${scene.host}`,
  ];
  if (scene.seekAgoMs !== null) {
    const preparing = scene.seeking ? ', préparation en cours' : '';
    parts.push(`après seek (${Math.round(scene.seekAgoMs)} ms avant${preparing})`);
  }
  if (scene.planPending) parts.push('plan en préparation');
  if (!scene.outputOpen) parts.push('sortie en ouverture');
  return parts.join(', ');
}

/** The picture's figures the watch line ends with. */
export interface PictureFigures {
  width: number;
  height: number;
  dropped: number;
  presented: number;
}

function pictureFigures(video: PictureElement): PictureFigures {
  const quality = video.getVideoPlaybackQuality?.();
  return {
    width: video.videoWidth ?? 0,
    height: video.videoHeight ?? 0,
    dropped: quality?.droppedVideoFrames ?? 0,
    presented: quality?.totalVideoFrames ?? 0,
  };
}

/** What the report reads of its player. */
export interface ReportedPlayer {
  readonly now: () => number;
  readonly log: (line: string) => void;
  /** The engine's player the lines name. */
  readonly id: string | null;
  /** The picture, or null for a player without one. */
  readonly video: PictureElement | null;
}

export class StartReport {
  readonly #player: ReportedPlayer;
  readonly #now: () => number;
  readonly #log: (line: string) => void;
  /** How the player opened, until its first plan is mixed. */
  #opening: OpeningTimer | null;
  #playSentAt = -1;
  #context = '';
  #timer: StartupTimer | null = null;
  /** When the last seek was sent since the last start, or -1. */
  #seekSentAt = -1;
  /** What disturbs the present start, until a while after its sound is heard. */
  #watch: StartWatch | null = null;

  constructor(player: ReportedPlayer) {
    this.#player = player;
    this.#now = player.now;
    this.#log = player.log;
    this.#opening = new OpeningTimer(this.#now());
  }

  /** Play was sent and its sound is not heard yet. */
  get pending(): boolean {
    return this.#playSentAt >= 0;
  }

  get watch(): StartWatch | null {
    return this.#watch;
  }

  /** How the player opened, until its first plan is mixed (null after). */
  get opening(): OpeningTimer | null {
    return this.#opening;
  }

  /** The first plan is mixed: how the player opened is told once. */
  planMixed(): void {
    const opening = this.#opening;
    this.#opening = null;
    if (opening) this.#log(opening.line(this.#now(), this.#player.id));
  }

  /** The plan is blocked: how the player opened is not told. */
  forgetOpening(): void {
    this.#opening = null;
  }

  /**
   * Play is sent now, in `scene`: the last watch ends and a new one starts, with the start's
   * timer and the context its line tells.
   */
  began(scene: Omit<StartScene, 'seekAgoMs'>): void {
    const now = this.#now();
    const seekAgoMs = this.#seekSentAt < 0 ? null : now - this.#seekSentAt;
    const context = startContext({ ...scene, seekAgoMs });
    this.endWatch();
    this.#playSentAt = now;
    this.#timer = new StartupTimer(now);
    this.#context = context;
    this.#seekSentAt = -1;
    this.#watch = new StartWatch();
  }

  /** A seek to `target` (seconds) is sent now. */
  seek(target: number): void {
    const now = this.#now();
    this.#seekSentAt = now;
    this.#watch?.seek(now, target);
    this.#timer?.seek();
  }

  /** A step of the present start, timed once. */
  step(step: StartStep): void {
    this.#timer?.step(step, this.#now());
  }

  /** A snapshot answered in `took` ms. */
  poll(took: number): void {
    this.#timer?.poll(took);
  }

  /** The sound of the start is heard now: the start line. */
  heard(snapshot: PlaybackSnapshot): void {
    if (this.#playSentAt < 0) return;
    const now = this.#now();
    this.#timer?.step('son', now);
    const ms = Math.round(now - this.#playSentAt);
    const outcome = startOutcomeText(snapshot.startOutcome, snapshot.startOffset);
    this.#log(
      `[native] démarrage : son ${ms} ms après play, ${outcome}, ${this.#context}, ` +
        `${this.#steps()}, lecteur ${this.#player.id}`,
    );
    this.#playSentAt = -1;
    this.#timer = null;
  }

  /** The start ends now before any sound was heard, for `reason`. */
  interrupted(reason: string): void {
    if (this.#playSentAt < 0) return;
    const now = this.#now();
    const ms = Math.round(now - this.#playSentAt);
    this.#log(
      `[native] démarrage interrompu (${reason}) : ${ms} ms après play, ${this.#context}, ` +
        `${this.#steps()}, lecteur ${this.#player.id}`,
    );
    this.#playSentAt = -1;
    this.#timer = null;
  }

  /** Logs what disturbed the start, when anything did, and stops watching. */
  endWatch(): void {
    const watch = this.#watch;
    if (!watch) return;
    this.#watch = null;
    const video = this.#player.video;
    const line = watch.line(video ? pictureFigures(video) : null);
    if (line) this.#log(line);
  }

  #steps(): string {
    const timer = this.#timer;
    return timer ? `étapes ${timer.steps() || 'aucune'}, ${timer.counts()}` : '';
  }
}
