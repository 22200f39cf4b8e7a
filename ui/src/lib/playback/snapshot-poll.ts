/**
 * The player's poll of its engine player. The engine has no events: its snapshot is asked at
 * the pace `PollPace` sets, once the player's open ended and while the player is usable, and an
 * answer that a command sent meanwhile made out of date is left.
 */
import {
  audioError,
  type AudioError,
  type PlaybackSnapshot,
  type PlayerEngine,
} from './audio-engine';
import type { TimedSnapshot } from './picture-sync';
import { PollPace, slowPollLine } from './poll-pace';
import type { StartReport } from './start-report';

/** What the poll reads of its player and tells it. */
export interface PolledPlayer {
  readonly engine: PlayerEngine;
  readonly now: () => number;
  readonly log: (line: string) => void;
  readonly start: StartReport;
  /** Resolves once the player's open ended. */
  readonly opened: Promise<void>;
  /** The engine's player. */
  readonly id: string | null;
  /** Changes with every command that makes the snapshots asked before it out of date. */
  readonly epoch: string;
  readonly wantsPlay: boolean;
  readonly advancing: boolean;
  /** Neither closed nor failed. */
  healthy(): boolean;
  /** Whether `snapshot`, answered within the present epoch, is to be taken. */
  takes(snapshot: PlaybackSnapshot): boolean;
  accept(timed: TimedSnapshot): void;
  fail(problem: AudioError): void;
  /** A poll was answered, its snapshot taken or not. */
  polled(): void;
}

export class SnapshotPoll {
  readonly #host: PolledPlayer;
  readonly #pace = new PollPace();
  #timer: ReturnType<typeof setTimeout> | null = null;
  #lastPollAt = -1;

  constructor(host: PolledPlayer) {
    this.#host = host;
  }

  /** Polls in `delayMs`, unless the player is closed or failed. */
  schedule(delayMs: number): void {
    if (!this.#host.healthy()) return;
    this.#timer = setTimeout(() => void this.#poll(), delayMs);
  }

  /** The poll scheduled is not asked. */
  stop(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
  }

  async #poll(): Promise<void> {
    const host = this.#host;
    this.#timer = null;
    await host.opened;
    const id = host.id;
    if (!host.healthy() || !id) return;
    const epoch = host.epoch;
    const sentMs = host.now();
    const sincePoll = this.#lastPollAt < 0 ? 0 : sentMs - this.#lastPollAt;
    this.#lastPollAt = sentMs;
    let snapshot: PlaybackSnapshot;
    try {
      snapshot = await host.engine.snapshot(id);
    } catch (err) {
      host.fail(audioError(err));
      return;
    }
    const receivedMs = host.now();
    host.start.poll(receivedMs - sentMs);
    const slow = slowPollLine(sincePoll, receivedMs - sentMs, host.id);
    if (slow) host.log(slow);
    if (host.healthy() && epoch === host.epoch && host.takes(snapshot)) {
      host.accept({ snapshot, sentMs, receivedMs });
    }
    host.polled();
    this.schedule(this.#pace.next(host.wantsPlay, host.advancing, host.now()));
  }
}
