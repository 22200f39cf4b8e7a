/*
 * What disturbed the first seconds of a playback: seeks after Play, a new mix before the sound,
 * the sound starving, the picture waiting for data. Summed up in one log line when anything
 * happened. Times in milliseconds.
 */

/** How long the watch lasts once the sound is heard. */
export const WATCH_AFTER_SOUND_MS = 5000;
const MAX_SEEKS = 8;
const MAX_WAITS = 4;

interface PictureWait {
  readyState: number;
  /** Seconds of picture buffered ahead of the playhead when it waited. */
  ahead: number;
  since: number;
  lasted: number | null;
}

export class StartWatch {
  #endsAt = Infinity;
  #seeks: number[] = [];
  #seekCount = 0;
  #mixes = 0;
  #starved = 0;
  #waits: PictureWait[] = [];
  #waitCount = 0;

  /** The sound was heard at `now`: the watch runs a while longer. */
  soundHeard(now: number): void {
    if (this.#endsAt === Infinity) this.#endsAt = now + WATCH_AFTER_SOUND_MS;
  }

  running(now: number): boolean {
    return now < this.#endsAt;
  }

  seek(now: number, target: number): void {
    if (!this.running(now)) return;
    this.#seekCount++;
    if (this.#seeks.length < MAX_SEEKS) this.#seeks.push(target);
  }

  /** A new mix was handed to the engine; counts only before the sound. */
  newMix(): void {
    if (this.#endsAt === Infinity) this.#mixes++;
  }

  starved(now: number): void {
    if (this.running(now)) this.#starved++;
  }

  pictureWaiting(
    now: number,
    video: { readyState: number; currentTime: number; buffered?: TimeRanges },
  ): void {
    if (!this.running(now) || this.#waits.some((w) => w.lasted === null)) return;
    this.#waitCount++;
    if (this.#waits.length >= MAX_WAITS) return;
    this.#waits.push({
      readyState: video.readyState,
      ahead: bufferedAhead(video),
      since: now,
      lasted: null,
    });
  }

  pictureBack(now: number): void {
    const wait = this.#waits.find((w) => w.lasted === null);
    if (wait) wait.lasted = now - wait.since;
  }

  /** The line, or null when nothing happened. */
  line(
    picture: { width: number; height: number; dropped: number; presented: number } | null,
  ): string | null {
    if (this.#seekCount + this.#mixes + this.#starved + this.#waitCount === 0) return null;
    const seeks = this.#seeks.map((t) => `${t.toFixed(2)} s`).join(', ');
    const waits = this.#waits
      .map(
        (w) =>
          `prête ${w.readyState}, ${w.ahead.toFixed(2)} s d'avance, ` +
          (w.lasted === null ? 'sans reprise' : `${Math.round(w.lasted)} ms`),
      )
      .join(' ; ');
    let text =
      `[native] perturbations du démarrage : recherche après Play ${this.#seekCount}` +
      (seeks ? ` (${seeks})` : '') +
      `, nouveau mix avant le son ${this.#mixes}, famine ${this.#starved}, ` +
      `attente d'image ${this.#waitCount}` +
      (waits ? ` (${waits})` : '');
    if (picture && this.#waitCount > 0) {
      text +=
        ` ; image ${picture.width}×${picture.height}, ` +
        `${picture.dropped} image(s) perdue(s) sur ${picture.presented}`;
    }
    return text;
  }
}

/** Seconds buffered from the element's present time to the end of the range holding it. */
function bufferedAhead(video: { currentTime: number; buffered?: TimeRanges }): number {
  const ranges = video.buffered;
  if (!ranges) return 0;
  for (let i = 0; i < ranges.length; i++) {
    if (ranges.start(i) <= video.currentTime && video.currentTime <= ranges.end(i)) {
      return ranges.end(i) - video.currentTime;
    }
  }
  return 0;
}
