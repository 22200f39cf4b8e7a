/* The presentation-link toast: what it says of the one publication at each of its phases. */
import type { PublicationPhase } from '$lib/cloud/shares.svelte';
import type { ProgressToastView } from './proxy-jobs.svelte';

export const PUBLICATION_DONE_VISIBLE_MS = 6000;
export const PUBLICATION_TEXTS = {
  title: 'Lien de présentation',
  running: 'Vous pouvez continuer à travailler pendant la publication.',
  retry: 'Rouvrez « Publier un lien de présentation… » pour réessayer.',
  done: 'Votre lien de présentation est prêt.',
  copied: 'Lien copié.',
  copyFailed: 'Copie impossible : copiez le lien manuellement.',
} as const;

export interface PublicationState {
  phase: PublicationPhase;
  /** 0–1, or below 0 while unknown. */
  progress: number;
  error: string | null;
}

/**
 * The toast's content for the publication, null when it has nothing to say (idle). A
 * cancellation (its error being `cancelledText`) is told apart from a failure.
 */
export function publicationToastView(
  job: PublicationState,
  cancelledText: string,
): ProgressToastView | null {
  const base = { title: PUBLICATION_TEXTS.title, spinner: false, running: false };
  switch (job.phase) {
    case 'export':
    case 'upload':
      return {
        ...base,
        tone: 'progress',
        icon: 'loader',
        eyebrow: job.phase === 'export' ? 'Export de la vidéo' : 'Téléversement',
        progress: job.progress >= 0 ? Math.round(job.progress * 100) : null,
        spinner: true,
        body: [PUBLICATION_TEXTS.running],
        running: true,
      };
    case 'error': {
      const message = job.error ?? '';
      if (message === cancelledText) {
        return {
          ...base,
          tone: 'queued',
          icon: 'info',
          eyebrow: 'Annulée',
          progress: null,
          body: [message],
        };
      }
      return {
        ...base,
        tone: 'error',
        icon: 'warning',
        eyebrow: 'Erreur',
        progress: null,
        body: [message, PUBLICATION_TEXTS.retry].filter(Boolean),
      };
    }
    case 'done':
      return {
        ...base,
        tone: 'success',
        icon: 'check',
        eyebrow: 'Terminé',
        progress: 100,
        body: [PUBLICATION_TEXTS.done],
      };
    default:
      return null;
  }
}
