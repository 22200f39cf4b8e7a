/**
 * A wanted playback whose sound waits for a picture that does not come (a seek of WebKit's
 * element that never lands, a stream that stopped): after a while the picture is asked again,
 * and when that brings nothing either the playback stops and the page says why, rather than
 * show "Pause" over a still picture. Times in milliseconds.
 */

/** How long the picture may hold the sound before it is asked again. */
export const RECOVER_AFTER_MS = 2500;
/** How long it may hold the sound before the playback stops. */
export const GIVE_UP_AFTER_MS = 8000;

export const PICTURE_STUCK =
  "L'image ne repart pas : la lecture est arrêtée. Relancez-la, ou rouvrez le projet si l'image reste figée.";

export type StallStep = 'wait' | 'recover' | 'giveUp';

export class PictureStall {
  #since = -1;
  #recovered = false;

  /** What to do at `now`, the picture holding the sound or not. */
  check(holding: boolean, now: number): StallStep {
    if (!holding) {
      this.reset();
      return 'wait';
    }
    if (this.#since < 0) this.#since = now;
    const held = now - this.#since;
    if (held >= GIVE_UP_AFTER_MS) {
      this.reset();
      return 'giveUp';
    }
    if (held >= RECOVER_AFTER_MS && !this.#recovered) {
      this.#recovered = true;
      return 'recover';
    }
    return 'wait';
  }

  /** How long the picture has held the sound at `now` (ms), 0 when it does not. */
  heldFor(now: number): number {
    return this.#since < 0 ? 0 : now - this.#since;
  }

  reset(): void {
    this.#since = -1;
    this.#recovered = false;
  }
}
