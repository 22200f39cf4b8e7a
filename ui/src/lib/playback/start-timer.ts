/*
 * The player's two timing lines: how one start went from Play to the sound heard (its steps,
 * the seeks and polls on the way), and how the player opened (waiting for the last player's
 * close, opening the output, the first plan: its media registered and its mix). Times in
 * milliseconds of the page's monotonic clock.
 */

/** The steps of a start, in the order they are told. */
export type StartStep = 'envoi play' | 'buffering' | 'video.play' | 'image' | 'videoReady' | 'son';

/** Steps that count even before play was sent: the picture may be started ahead of the sound. */
const BEFORE_PLAY: ReadonlySet<StartStep> = new Set(['video.play', 'image']);

const ms = (value: number) => `${Math.round(value)} ms`;

export class StartupTimer {
  readonly #startedAt: number;
  #steps: [StartStep, number][] = [];
  #seeks = 0;
  #polls = 0;
  #slowestPoll = 0;

  constructor(startedAt: number) {
    this.#startedAt = startedAt;
  }

  /** The first time `step` happened in this start. */
  step(step: StartStep, at: number): void {
    if (this.#steps.some(([seen]) => seen === step)) return;
    const sent = step === 'envoi play' || this.#steps.some(([seen]) => seen === 'envoi play');
    if (sent || BEFORE_PLAY.has(step)) this.#steps.push([step, at]);
  }

  seek(): void {
    this.#seeks++;
  }

  /** A snapshot answered in `took` ms. */
  poll(took: number): void {
    this.#polls++;
    this.#slowestPoll = Math.max(this.#slowestPoll, took);
  }

  /** The steps with the delay since the one before ("envoi play +2 ms, image +41 ms"). */
  steps(): string {
    let previous = this.#startedAt;
    return this.#steps
      .map(([step, at]) => {
        const text = `${step} +${ms(at - previous)}`;
        previous = at;
        return text;
      })
      .join(', ');
  }

  /** What the start line tells after its outcome and context: seeks, polls, slowest answer. */
  counts(): string {
    return (
      `${this.#seeks} seek(s), ${this.#polls} poll(s), ` +
      `snapshot le plus lent ${ms(this.#slowestPoll)}`
    );
  }
}

/** How the player opened, told once its first plan is mixed. */
export class OpeningTimer {
  readonly #createdAt: number;
  #waited: number | null = null;
  #opened: number | null = null;
  #registered = { media: 0, ms: 0 };
  #mixMs = 0;

  constructor(createdAt: number) {
    this.#createdAt = createdAt;
  }

  /** The last player's close and the gate were waited for until `at`. */
  waited(at: number): void {
    this.#waited = at;
  }

  /** The engine's player opened at `at`. */
  opened(at: number): void {
    this.#opened = at;
  }

  registered(media: number, took: number): void {
    this.#registered.media += media;
    this.#registered.ms += took;
  }

  mixed(took: number): void {
    this.#mixMs += took;
  }

  /** "[native] ouverture : attente 3 ms, sortie 42 ms, plan 120 ms (…), lecteur p1" */
  line(planReadyAt: number, player: string | null): string {
    const waited = this.#waited ?? this.#createdAt;
    const opened = this.#opened ?? waited;
    const { media, ms: registering } = this.#registered;
    return (
      `[native] ouverture : attente ${ms(waited - this.#createdAt)}, ` +
      `sortie ${ms(opened - waited)}, plan ${ms(planReadyAt - opened)} ` +
      `(${media} média(s) enregistré(s) en ${ms(registering)}, mix ${ms(this.#mixMs)}), ` +
      `lecteur ${player}`
    );
  }
}
