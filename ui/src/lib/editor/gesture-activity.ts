/**
 * Whether a band gesture is in progress anywhere in the page, for background work that should
 * not compete with it for frames.
 */
let inProgress = 0;
let waiting: (() => void)[] = [];

/** Counts one gesture in progress; returns its end (once). */
export function gestureStarted(): () => void {
  inProgress++;
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    inProgress = Math.max(0, inProgress - 1);
    if (inProgress > 0) return;
    const resume = waiting;
    waiting = [];
    for (const resolve of resume) resolve();
  };
}

/** Resolves at once with no gesture in progress, else when the last one ends. */
export function noGesture(): Promise<void> {
  if (inProgress === 0) return Promise.resolve();
  return new Promise((resolve) => waiting.push(resolve));
}
