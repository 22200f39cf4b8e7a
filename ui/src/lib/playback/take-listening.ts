/**
 * Take listening: one take heard alone through the project's player, from its start trim to its
 * end trim, at its gain. The transport's position, speed, loop and scheduled stop are kept and
 * come back when listening ends.
 */
import type { ProjectPlan, SessionCommand } from './audio-engine';
import { soloLength, soloPlan, soloTrims, type SoloTake } from './solo-take';

/** What take listening reads of its player and asks of it. */
export interface ListeningPlayer {
  readonly duration: number;
  /** The transport's present time and speed. */
  readonly currentTime: number;
  readonly speed: number;
  /** The transport's loop and scheduled stop. */
  loop: [number, number] | null;
  stopAt: number | null;
  /** The project's plan the take's plan is made from. */
  readonly plan: ProjectPlan | null;
  /** The media time heard now. */
  heard(): number;
  healthy(): boolean;
  /** Stops the engine and the picture, keeping the present time. */
  halt(): void;
  /** Mixes the take's plan. */
  mix(plan: ProjectPlan): void;
  /** Mixes the project's plan again. */
  remix(): void;
  setRate(rate: number): void;
  seekTo(seconds: number): void;
  send(command: SessionCommand): void;
  startPlay(): void;
  emit(name: string): void;
}

/** A take being heard. */
interface Solo {
  id: string;
  /** The transport's position, speed, loop and scheduled stop, given back afterwards. */
  position: number;
  speed: number;
  loop: [number, number] | null;
  stopAt: number | null;
  /** Seconds of the file before the heard part, and the file's whole length. */
  offset: number;
  fileDuration: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export class TakeListening {
  readonly #host: ListeningPlayer;
  #solo: Solo | null = null;

  constructor(host: ListeningPlayer) {
    this.#host = host;
  }

  /** A take is being heard. */
  get active(): boolean {
    return this.#solo !== null;
  }

  /** The take being heard, or null. */
  get takeId(): string | null {
    return this.#solo?.id ?? null;
  }

  /** The transport's speed while a take is heard, or null. */
  get keptSpeed(): number | null {
    return this.#solo?.speed ?? null;
  }

  /** While a take is heard, `rate` becomes the speed the transport comes back with. */
  keepSpeed(rate: number): boolean {
    if (!this.#solo) return false;
    this.#solo.speed = rate;
    return true;
  }

  /**
   * Plays `take` alone. A take whose trims leave nothing, or a player without a plan, ends
   * listening at once ("soloended").
   */
  start(take: SoloTake): void {
    const host = this.#host;
    this.end(true);
    const position = host.currentTime;
    host.halt();
    const length = soloLength(take, host.duration);
    const plan = host.plan;
    if (!(length > 0) || !plan || !host.healthy()) {
      host.emit('soloended');
      return;
    }
    const solo: Solo = {
      id: take.id,
      position,
      speed: host.speed,
      loop: host.loop,
      stopAt: host.stopAt,
      offset: soloTrims(take).trimStart,
      fileDuration: take.duration,
    };
    this.#solo = solo;
    host.mix(soloPlan(plan, take, host.duration));
    if (host.speed !== 1) host.setRate(1);
    host.seekTo(0);
    host.send({ kind: 'loop', range: null });
    host.send({ kind: 'stopAt', seconds: length });
    if (this.#solo === solo) host.startPlay();
  }

  /** Ends listening and gives the transport back, at its own place when `restorePosition`. */
  end(restorePosition: boolean): void {
    const host = this.#host;
    const solo = this.#solo;
    if (!solo) return;
    this.#solo = null;
    host.halt();
    host.stopAt = solo.stopAt;
    host.loop = solo.loop;
    host.remix();
    if (solo.speed !== host.speed) host.setRate(solo.speed);
    if (restorePosition) host.seekTo(solo.position);
    host.send({ kind: 'loop', range: solo.loop });
    host.send({ kind: 'stopAt', seconds: solo.stopAt });
    host.emit('soloended');
    host.emit('timeupdate');
  }

  /** The player closed or failed: listening ends, nothing is given back. */
  drop(): void {
    this.#solo = null;
  }

  /** How far through the take's file the take being heard is (0 to 1), else null. */
  progress(takeId: string): number | null {
    const solo = this.#solo;
    if (!solo || solo.id !== takeId || !(solo.fileDuration > 0)) return null;
    return clamp((solo.offset + this.#host.heard()) / solo.fileDuration, 0, 1);
  }
}
