/**
 * What the editor's actions ask of playback. The playback controller (media clock, native
 * player) installs itself with `EditorActionContext.transport`; until then the actions that
 * play are quiet and the playhead still moves through the playhead control.
 */
export interface Transport {
  readonly playing: boolean;
  togglePlay(): void;
  pause(): void;
  /** Plays from `from` and stops at `stopAt` (seconds). */
  playRange(from: number, stopAt: number): void;
  /** The previous (−1) or next (+1) speed among the presets, or 1× (0). */
  stepSpeed(direction: -1 | 0 | 1): void;
}

export const IDLE_TRANSPORT: Transport = {
  playing: false,
  togglePlay() {},
  pause() {},
  playRange() {},
  stepSpeed() {},
};

/** The previous, next or normal speed among sorted presets from `current`. */
export function steppedSpeed(
  presets: readonly number[],
  current: number,
  direction: -1 | 0 | 1,
): number {
  if (direction === 0 || presets.length === 0) return 1;
  const sorted = [...presets].sort((a, b) => a - b);
  if (direction > 0) return sorted.find((s) => s > current + 1e-9) ?? sorted[sorted.length - 1];
  return [...sorted].reverse().find((s) => s < current - 1e-9) ?? sorted[0];
}

/**
 * The transport the editor's actions reach: quiet until the playback controller installs its
 * own with `install`, which answers the removal.
 */
export class TransportSlot implements Transport {
  #current: Transport = IDLE_TRANSPORT;

  install(transport: Transport): () => void {
    this.#current = transport;
    return () => {
      if (this.#current === transport) this.#current = IDLE_TRANSPORT;
    };
  }

  get playing(): boolean {
    return this.#current.playing;
  }

  togglePlay(): void {
    this.#current.togglePlay();
  }

  pause(): void {
    this.#current.pause();
  }

  playRange(from: number, stopAt: number): void {
    this.#current.playRange(from, stopAt);
  }

  stepSpeed(direction: -1 | 0 | 1): void {
    this.#current.stepSpeed(direction);
  }
}
