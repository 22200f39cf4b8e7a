import type { EventHandler, EventMessage } from './events';

export interface JobPayload {
  jobId?: unknown;
}

export interface JobEventFilter {
  /** Wraps a handler so it only hears events of the active job. */
  wrap<T extends JobPayload>(handler: EventHandler<T>): EventHandler<T>;
  /** Sets the job, replaying in arrival order the events of that job received so far. */
  activate(jobId: string): void;
  /** Drops queued events and silences every wrapped handler. */
  dispose(): void;
}

/**
 * Filters events of a job whose id is only known once the command that starts
 * it answers, while its first events may already be arriving.
 */
export function createJobEventFilter(): JobEventFilter {
  let jobId: string | null = null;
  let disposed = false;
  let queue: (() => void)[] = [];

  function deliver<T extends JobPayload>(handler: EventHandler<T>, message: EventMessage<T>): void {
    if (message.payload?.jobId === jobId) handler(message);
  }

  return {
    wrap<T extends JobPayload>(handler: EventHandler<T>): EventHandler<T> {
      return (message) => {
        if (disposed) return;
        if (jobId === null) queue.push(() => deliver(handler, message));
        else deliver(handler, message);
      };
    },
    activate(id) {
      if (disposed) return;
      jobId = id;
      const pending = queue;
      queue = [];
      pending.forEach((replay) => replay());
    },
    dispose() {
      disposed = true;
      queue = [];
    },
  };
}

export interface Generation {
  /** Starts a new generation, making every earlier token stale. */
  next(): number;
  isCurrent(token: number): boolean;
}

/** Staleness guard: a late answer whose token is no longer current is dropped. */
export function createGeneration(): Generation {
  let current = 0;
  return {
    next: () => ++current,
    isCurrent: (token) => token === current,
  };
}
