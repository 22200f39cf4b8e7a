/**
 * When the player asks the engine for its next snapshot: every 40 ms, every 8 ms during the
 * first two seconds a start waits for its sound; and the line that tells of a poll that came
 * late or was answered late.
 */

const POLL_MS = 40;
const START_POLL_MS = 8;
const START_FAST_WINDOW_MS = 2000;
const SLOW_POLL_MS = 3000;

export class PollPace {
  /** Since when the present start waits for its sound (ms), or -1. */
  #waitSince = -1;

  /** The delay before the next poll (ms) at `now`. */
  next(wantsPlay: boolean, advancing: boolean, now: number): number {
    if (!wantsPlay || advancing) {
      this.#waitSince = -1;
      return POLL_MS;
    }
    if (this.#waitSince < 0) this.#waitSince = now;
    return now - this.#waitSince < START_FAST_WINDOW_MS ? START_POLL_MS : POLL_MS;
  }
}

/** The line of a poll `sincePoll` ms after the last one, answered in `took` ms; null when neither was slow. */
export function slowPollLine(
  sincePoll: number,
  took: number,
  player: string | null,
): string | null {
  if (took <= SLOW_POLL_MS && sincePoll <= SLOW_POLL_MS) return null;
  const seconds = (ms: number) => (ms / 1000).toFixed(1);
  return (
    `[native] poll lent : écart ${seconds(sincePoll)} s, snapshot ${seconds(took)} s, ` +
    `visibilité ${document.visibilityState}, focus ${document.hasFocus()}, lecteur ${player}`
  );
}
