/*
 * Listening to one take alone through the native audio engine: a file player on the chosen
 * output, from the take's start trim to its end trim, at its gain. The engine sends no events:
 * the listener polls the player's snapshot until it ends.
 */
import type { DubbingTake } from '$lib/document/types';
import type { AudioOutput } from '$lib/settings/preferences';

const POLL_MS = 40;

interface Snapshot {
  phase: string;
  position: number | null;
}

export type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

export class TakeListener {
  /** The take being heard, null when none. */
  takeId: string | null = $state(null);
  /** 0 to 1 through the audible part of the take. */
  progress = $state(0);
  error: string | null = $state(null);

  readonly #invoke: Invoke;
  readonly #output: () => AudioOutput;
  #playerId: number | null = null;
  #session = 0;

  constructor(invoke: Invoke, output: () => AudioOutput) {
    this.#invoke = invoke;
    this.#output = output;
  }

  /** Plays `take` alone; the take already heard stops instead. */
  async toggle(take: DubbingTake): Promise<void> {
    if (this.takeId === take.id) return this.stop();
    await this.stop();
    const session = ++this.#session;
    this.takeId = take.id;
    this.progress = 0;
    this.error = null;
    try {
      const opened = await this.#invoke<{ id: number }>('audio_playback_open', {
        path: take.filePath,
        selection: this.#output(),
      });
      this.#playerId = opened.id;
      if (session !== this.#session) return this.#close(opened.id);
      const from = take.trimStart ?? 0;
      const to = Math.max(from + 0.05, take.duration - (take.trimEnd ?? 0));
      // A file player's volume stops at 1: a louder take is heard at its own level.
      await this.#command({ kind: 'gain', gain: Math.min(1, Math.max(0, take.gain)) });
      if (from > 0) await this.#started({ kind: 'seek', seconds: from });
      if (take.trimEnd) await this.#command({ kind: 'stopAt', seconds: to });
      await this.#started({ kind: 'play' });
      await this.#follow(session, from, to);
    } catch (err) {
      if (session !== this.#session) return;
      this.error =
        typeof err === 'object' && err && 'message' in err ? String(err.message) : String(err);
      console.warn('[dubbing] écoute de la prise impossible :', err);
    }
    if (session === this.#session) await this.stop();
  }

  async stop(): Promise<void> {
    this.#session++;
    this.takeId = null;
    this.progress = 0;
    const id = this.#playerId;
    this.#playerId = null;
    if (id !== null) await this.#close(id);
  }

  #command(command: Record<string, unknown>): Promise<number> {
    return this.#invoke('audio_playback_command', { id: this.#playerId, command });
  }

  /** A play or a seek waits for the picture of its generation: a take alone has none. */
  async #started(command: Record<string, unknown>): Promise<void> {
    const generation = await this.#command(command);
    await this.#command({ kind: 'videoReady', generation, ready: true });
  }

  async #follow(session: number, from: number, to: number): Promise<void> {
    let started = false;
    while (session === this.#session && this.#playerId !== null) {
      const snapshot = await this.#invoke<Snapshot>('audio_playback_snapshot', {
        id: this.#playerId,
      });
      if (snapshot.phase === 'playing') started = true;
      const position = snapshot.position ?? from;
      this.progress = Math.min(1, Math.max(0, (position - from) / (to - from)));
      const over = snapshot.phase === 'ended' || snapshot.phase === 'error';
      if (over || (started && snapshot.phase === 'paused') || position >= to) return;
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
  }

  async #close(id: number): Promise<void> {
    await this.#invoke('audio_playback_close', { id }).catch(() => {});
  }
}
