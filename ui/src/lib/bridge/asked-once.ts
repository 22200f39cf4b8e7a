/**
 * `ask` run once for as long as it succeeds: every caller shares the first answer, and a failure
 * is not kept, so the next call asks again.
 */
export function askedOnce<T>(ask: () => Promise<T>): () => Promise<T> {
  let kept: Promise<T> | undefined;
  return () => {
    kept ??= ask().catch((err: unknown) => {
      kept = undefined;
      throw err;
    });
    return kept;
  };
}
