/*
 * The usage analytics of every export: "export.started", then "export.completed" with
 * "perf.export_duration", "export.cancelled" or "export.failed" (the reason's first 200
 * characters).
 */
type Track = (event: string, properties: Record<string, unknown>) => void;

export interface ExportAnalytics {
  completed(fileCount: number): void;
  cancelled(fileCount?: number): void;
  failed(reason: string): void;
}

/** Records the start of an export of `type` ("video", "audio", "zezera") and `format`. */
export function exportStarted(
  track: Track,
  type: string,
  format: string,
  now: () => number = () => performance.now(),
): ExportAnalytics {
  const base = { type, format };
  track('export.started', base);
  const started = now();
  return {
    completed: (fileCount) => {
      track('export.completed', { ...base, fileCount });
      track('perf.export_duration', { ...base, durationMs: Math.round(now() - started) });
    },
    cancelled: (fileCount) =>
      track('export.cancelled', fileCount === undefined ? base : { ...base, fileCount }),
    failed: (reason) => track('export.failed', { ...base, reason: reason.slice(0, 200) }),
  };
}
