/* The status bar's item of a cloud transcription ("tr"). */
import type { StatusItem } from '$lib/shell/status-items';
import { isTerminalStatus, type Stage } from './transcription-job';
import type { CurrentJob } from './transcription.svelte';

export const TRACKING_BROKEN = 'Transcription : suivi interrompu';

/** While the audio goes up, or while a job is followed and not dismissed. */
export function transcriptionStatusItem(transcription: {
  isLaunching: boolean;
  currentJob: CurrentJob | null;
  stage: Stage | null;
}): StatusItem | null {
  const job = transcription.currentJob;
  const stage = transcription.stage;
  if (!stage || (!transcription.isLaunching && (!job || job.dismissed))) return null;
  const status = transcription.isLaunching ? 'uploading' : job!.status;
  return {
    id: 'tr',
    label: job?.trackingError && !transcription.isLaunching ? TRACKING_BROKEN : stage.title,
    progress: stage.percent,
    tone: status === 'failed' ? 'error' : isTerminalStatus(status) ? 'success' : 'progress',
    active: !isTerminalStatus(status),
  };
}
