/**
 * The engine's recording flag: while any capture records (a take, a dictation), the engine
 * freezes its output choice. Captures may overlap, so the flag is counted: the first holder
 * turns it on, the last release turns it off, and acquisitions and releases run one after
 * another so that an "on" and an "off" never cross on their way to the engine.
 */
import { audioError } from './audio-engine';

export class RecordingOutput {
  readonly #send: (active: boolean) => Promise<unknown>;
  #holders = 0;
  #chain: Promise<unknown> = Promise.resolve();

  constructor(send: (active: boolean) => Promise<unknown>) {
    this.#send = send;
  }

  /**
   * Holds the flag; resolves with its release (effective once), or fails with the engine's
   * text when the flag cannot be set: the capture must not start then.
   */
  begin(): Promise<() => Promise<void>> {
    const acquired = this.#then(async () => {
      if (this.#holders === 0) {
        try {
          await this.#send(true);
        } catch (err) {
          throw new Error(audioError(err).message);
        }
      }
      this.#holders++;
    });
    return acquired.then(() => {
      let released: Promise<void> | null = null;
      return () =>
        (released ??= this.#then(async () => {
          if (this.#holders === 1) {
            await this.#send(false).catch((err) => console.warn('[mic] moteur audio :', err));
          }
          this.#holders--;
        }));
    });
  }

  #then(step: () => Promise<void>): Promise<void> {
    const next = this.#chain.then(step);
    this.#chain = next.catch(() => undefined);
    return next;
  }
}
