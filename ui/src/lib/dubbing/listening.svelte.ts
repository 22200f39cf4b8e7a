/*
 * Listening to one take alone through the native audio engine: the project's player plays the
 * take from its start trim to its end trim, at its gain and the project's volume, then gives
 * the transport back. Where no project player is open (the dubbing view), one is opened for the
 * take and closed after it.
 */
import type { DubbingTake } from '$lib/document/types';
import type { SoloTake } from '$lib/playback/native-player';

const PROGRESS_MS = 40;

/** What listening needs of a `NativePlayer`. */
export interface SoloPlayer extends EventTarget {
  readonly error: { message: string } | null;
  startSolo(take: SoloTake): void;
  stopSolo(): void;
  soloProgress(takeId: string): number | null;
}

export interface TakeListenerOptions {
  /** The open project player, when there is one. */
  player: () => SoloPlayer | null;
  /** Opens a player of the project for listening; null without a project. */
  openPlayer: () => (SoloPlayer & { dispose(): void }) | null;
}

export class TakeListener {
  /** The take being heard, null when none. */
  takeId: string | null = $state(null);
  /** 0 to 1 through the take's file. */
  progress = $state(0);
  error: string | null = $state(null);

  readonly #o: TakeListenerOptions;
  #end: (() => void) | null = null;

  constructor(options: TakeListenerOptions) {
    this.#o = options;
  }

  /** Plays `take` alone; the take already heard stops instead. */
  async toggle(take: DubbingTake): Promise<void> {
    if (this.takeId === take.id) return this.stop();
    await this.stop();
    this.error = null;
    const shared = this.#o.player();
    const player = shared ?? this.#o.openPlayer();
    if (!player) return;
    const owned = shared ? null : (player as SoloPlayer & { dispose(): void });
    this.takeId = take.id;
    this.progress = 0;
    const timer = setInterval(() => {
      this.progress = player.soloProgress(take.id) ?? this.progress;
    }, PROGRESS_MS);
    const ended = () => this.#end?.();
    this.#end = () => {
      if (this.#end === null) return;
      this.#end = null;
      clearInterval(timer);
      player.removeEventListener('soloended', ended);
      player.removeEventListener('error', failed);
      this.takeId = null;
      this.progress = 0;
      owned?.dispose();
    };
    const failed = () => {
      this.error = player.error?.message ?? null;
      console.warn('[dubbing] écoute de la prise impossible :', this.error);
      ended();
    };
    player.addEventListener('soloended', ended);
    player.addEventListener('error', failed);
    player.startSolo({
      id: take.id,
      filePath: take.filePath,
      duration: take.duration,
      trimStart: take.trimStart,
      trimEnd: take.trimEnd,
      gain: take.gain,
    });
  }

  async stop(): Promise<void> {
    const end = this.#end;
    if (!end) return;
    this.#o.player()?.stopSolo();
    end();
  }
}
