/**
 * The engine commands of one player, run one at a time and in order once the player is open.
 * A command of the same kind as the last one waiting replaces its work (its callers all
 * resolve when the new one runs), except play and pause, which always queue.
 */

interface Job {
  key: string;
  run: () => Promise<void>;
  waiters: (() => void)[];
}

export interface CommandQueueOptions {
  /** Jobs wait for it before the first runs. */
  opened: Promise<void>;
  /** A job runs only while this holds; the others resolve without running. */
  mayRun: () => boolean;
  /** A job threw. */
  failed: (err: unknown) => void;
  /**
   * At most one command of each kind waits (a newer one replaces it wherever it waits, and
   * takes its place at the end); else only the last waiting command is replaced.
   */
  pendingPerKind?: boolean;
}

export class CommandQueue {
  readonly #o: CommandQueueOptions;
  #jobs: Job[] = [];
  #busy = false;

  constructor(options: CommandQueueOptions) {
    this.#o = options;
  }

  /** A job runs or waits to: snapshots answered meanwhile may already be out of date. */
  get busy(): boolean {
    return this.#busy;
  }

  enqueue(key: string, run: () => Promise<void>): Promise<void> {
    const coalesces = key !== 'play' && key !== 'pause';
    const last = this.#jobs.at(-1);
    if (coalesces && last?.key === key) {
      last.run = run;
      return new Promise((resolve) => last.waiters.push(resolve));
    }
    const job: Job = { key, run, waiters: [] };
    const pending =
      coalesces && this.#o.pendingPerKind ? this.#jobs.findIndex((j) => j.key === key) : -1;
    // The replaced command's callers wait for the one that replaces it.
    if (pending >= 0) job.waiters = this.#jobs.splice(pending, 1)[0].waiters;
    this.#jobs.push(job);
    const done = new Promise<void>((resolve) => job.waiters.push(resolve));
    void this.#pump();
    return done;
  }

  /** Resolves every waiting job without running it. */
  drop(): void {
    for (const job of this.#jobs.splice(0)) job.waiters.forEach((resolve) => resolve());
  }

  async #pump(): Promise<void> {
    if (this.#busy) return;
    this.#busy = true;
    await this.#o.opened;
    while (this.#jobs.length > 0) {
      const job = this.#jobs.shift() as Job;
      if (this.#o.mayRun()) {
        try {
          await job.run();
        } catch (err) {
          this.#o.failed(err);
        }
      }
      job.waiters.forEach((resolve) => resolve());
    }
    this.#busy = false;
  }
}
