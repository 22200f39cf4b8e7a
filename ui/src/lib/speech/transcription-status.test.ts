import { describe, expect, it } from 'vitest';
import { stageOf } from './transcription-job';
import { transcriptionStatusItem } from './transcription-status';
import type { CurrentJob } from './transcription.svelte';

function job(status: string, extra: Partial<CurrentJob> = {}): CurrentJob {
  return {
    id: 'j',
    status,
    progress: 40,
    detectedLang: null,
    startedAt: 0,
    lastCheckedAt: null,
    result: null,
    partialReason: null,
    offsetSeconds: 0,
    projectId: 'p',
    dismissed: false,
    resuming: false,
    error: null,
    trackingError: null,
    ...extra,
  };
}

function item(launching: boolean, current: CurrentJob | null, upload: number | null = null) {
  return transcriptionStatusItem({
    isLaunching: launching,
    currentJob: current,
    stage: stageOf(launching, upload, current?.status ?? null, current?.progress ?? 0),
  });
}

describe('transcription status item', () => {
  it.each([
    [true, null, 30, 'Envoi de l’audio', 30, 'progress', true],
    [false, job('pending'), null, 'Transcription en attente', 40, 'progress', true],
    [false, job('done_partial'), null, 'Transcription partielle', 100, 'success', false],
    [false, job('failed'), null, 'Échec de la transcription', 40, 'error', false],
    [
      false,
      job('transcribing', { trackingError: 'x' }),
      null,
      'Transcription : suivi interrompu',
      null,
      'progress',
      true,
    ],
  ])('launching %s, job %j', (launching, current, upload, label, progress, tone, active) => {
    expect(item(launching, current, upload)).toEqual({
      id: 'tr',
      label,
      progress,
      tone,
      active,
    });
  });

  it('shows nothing without a job or for a dismissed one', () => {
    expect(item(false, null)).toBeNull();
    expect(item(false, job('transcribing', { dismissed: true }))).toBeNull();
  });
});
