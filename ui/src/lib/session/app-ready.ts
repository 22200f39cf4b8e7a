/** The page's "application ready" mark: set once its critical start-up tasks have settled. */
export class AppReady {
  #ready = false;
  #markReady: () => void = () => {};
  readonly #whenReady = new Promise<void>((resolve) => (this.#markReady = resolve));

  get ready(): boolean {
    return this.#ready;
  }

  whenReady(): Promise<void> {
    return this.#whenReady;
  }

  markReady(): void {
    this.#ready = true;
    this.#markReady();
  }
}

/**
 * Starts every critical task at once (session lock, preferences, export presets, export
 * settings) and marks the application ready once all have settled, failed ones included: no
 * start-up step holds back the others.
 */
export async function runCriticalInit(
  tasks: ReadonlyArray<() => Promise<unknown>>,
  ready: AppReady,
): Promise<void> {
  const outcomes = await Promise.allSettled(tasks.map(async (task) => task()));
  for (const outcome of outcomes) {
    if (outcome.status === 'rejected') {
      console.error('[app-ready] critical init failed, continuing anyway:', outcome.reason);
    }
  }
  ready.markReady();
}
