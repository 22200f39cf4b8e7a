/**
 * What the player tells of its starts: the start line once the sound of a start is heard (or
 * why the start ended first), with its steps, the engine's outcome and what was going on when
 * play was sent; and the watch of what disturbed the first seconds of the playback. Times in
 * milliseconds of the page's monotonic clock.
 */
import type { PlaybackSnapshot } from './audio-engine';
import { StartWatch } from './start-watch';
import { StartupTimer, type StartStep } from './start-timer';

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

export class StartReport {
  readonly #log: (line: string) => void;
  #playSentAt = -1;
  #context = '';
  #timer: StartupTimer | null = null;
  /** When the last seek was sent since the last start, or -1. */
  #seekSentAt = -1;
  /** What disturbs the present start, until a while after its sound is heard. */
  #watch: StartWatch | null = null;

  constructor(log: (line: string) => void) {
    this.#log = log;
  }

  /** Play was sent and its sound is not heard yet. */
  get pending(): boolean {
    return this.#playSentAt >= 0;
  }

  get watch(): StartWatch | null {
    return this.#watch;
  }

  /** How long before `now` the last seek since the last start was sent (ms), or null. */
  seekAgo(now: number): number | null {
    return this.#seekSentAt < 0 ? null : now - this.#seekSentAt;
  }

  /** Play was sent at `now` with `context`; the watch starts (`endWatch` ended the last). */
  began(now: number, context: string): void {
    this.#playSentAt = now;
    this.#timer = new StartupTimer(now);
    this.#context = context;
    this.#seekSentAt = -1;
    this.#watch = new StartWatch();
  }

  seek(now: number, target: number): void {
    this.#seekSentAt = now;
    this.#watch?.seek(now, target);
    this.#timer?.seek();
  }

  /** A step of the present start, timed once. */
  step(step: StartStep, now: number): void {
    this.#timer?.step(step, now);
  }

  /** A snapshot answered in `took` ms. */
  poll(took: number): void {
    this.#timer?.poll(took);
  }

  /** The sound of the start was heard at `now`: the start line. */
  heard(snapshot: PlaybackSnapshot, now: number, player: string | null): void {
    if (this.#playSentAt < 0) return;
    this.step('son', now);
    const ms = Math.round(now - this.#playSentAt);
    const outcome = startOutcomeText(snapshot.startOutcome, snapshot.startOffset);
    this.#log(
      `[native] démarrage : son ${ms} ms après play, ${outcome}, ${this.#context}, ` +
        `${this.#steps()}, lecteur ${player}`,
    );
    this.#playSentAt = -1;
    this.#timer = null;
  }

  /** The start ended at `now` before any sound was heard, for `reason`. */
  interrupted(reason: string, now: number, player: string | null): void {
    if (this.#playSentAt < 0) return;
    const ms = Math.round(now - this.#playSentAt);
    this.#log(
      `[native] démarrage interrompu (${reason}) : ${ms} ms après play, ${this.#context}, ` +
        `${this.#steps()}, lecteur ${player}`,
    );
    this.#playSentAt = -1;
    this.#timer = null;
  }

  /** Logs what disturbed the start, when anything did, and stops watching. */
  endWatch(picture: PictureFigures | null): void {
    const watch = this.#watch;
    if (!watch) return;
    this.#watch = null;
    const line = watch.line(picture);
    if (line) this.#log(line);
  }

  #steps(): string {
    const timer = this.#timer;
    return timer ? `étapes ${timer.steps() || 'aucune'}, ${timer.counts()}` : '';
  }
}
