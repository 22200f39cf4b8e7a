/* The shot-detection toast: what it says while a detection runs, once it added its plans, and
   after it failed. */
import { formatTimecode } from '$lib/document/timecode';
import { frenchNumber } from '$lib/format/numbers';
import type { ProgressToastView } from './proxy-jobs.svelte';

export const SHOT_DONE_VISIBLE_MS = 3000;
const ERROR_LENGTH = 200;

export interface ShotDetectionState {
  running: boolean;
  /** 0–1. */
  progress: number;
  foundCount: number;
  duration: number;
  fps: number;
}

const plural = (count: number, word: string) => `${word}${count === 1 ? '' : 's'}`;

/** "12 plans détectés et ajoutés.", "1 plan détecté et ajouté." */
export function shotsAddedText(count: number): string {
  return `${frenchNumber(count)} ${plural(count, 'plan')} ${plural(count, 'détecté')} et ${plural(count, 'ajouté')}.`;
}

export function runningShotToast(job: ShotDetectionState): ProgressToastView {
  const percent = Math.round(job.progress * 100);
  const position = formatTimecode(job.progress * job.duration, job.fps);
  return {
    tone: 'progress',
    eyebrow: 'Analyse',
    title: 'Détection des plans',
    progress: percent,
    spinner: true,
    body: [
      `${percent}% · ${position} / ${formatTimecode(job.duration, job.fps)}`,
      `${frenchNumber(job.foundCount)} ${plural(job.foundCount, 'plan')}`,
    ],
    running: true,
  };
}

export function finishedShotToast(count: number): ProgressToastView {
  return {
    tone: 'success',
    eyebrow: 'Terminé',
    title: 'Détection des plans',
    progress: 100,
    spinner: false,
    body: [shotsAddedText(count)],
    running: false,
  };
}

export function failedShotToast(error: string): ProgressToastView {
  const cut = error.length > ERROR_LENGTH ? `${error.slice(0, ERROR_LENGTH)}…` : error;
  return {
    tone: 'error',
    eyebrow: 'Erreur',
    title: 'Détection des plans',
    progress: null,
    spinner: false,
    body: [cut],
    running: false,
  };
}
