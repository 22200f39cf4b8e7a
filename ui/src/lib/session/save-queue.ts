/**
 * One chain of save operations: each starts once the previous one has settled, whether it
 * succeeded or not. A request carrying the key of an operation still waiting to start joins it
 * instead of queueing another: that operation reads the session only when it starts, so it
 * writes the latest state for both.
 */
export class SaveQueue {
  #tail: Promise<unknown> = Promise.resolve();
  readonly #waiting = new Map<string, Promise<unknown>>();

  run<T>(operation: () => Promise<T>, key?: string): Promise<T> {
    const waiting = key === undefined ? undefined : this.#waiting.get(key);
    if (waiting) return waiting as Promise<T>;
    const result = this.#tail.then(() => {
      if (key !== undefined) this.#waiting.delete(key);
      return operation();
    });
    if (key !== undefined) this.#waiting.set(key, result);
    this.#tail = result.catch(() => undefined);
    return result;
  }
}
