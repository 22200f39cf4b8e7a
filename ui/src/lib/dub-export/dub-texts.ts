/* Texts of the dub export's progress and result. */
import type { DubResult } from './dub-batch.svelte';

/** The result line: the video, the audio file, or the role tracks that are ready. */
export function dubDoneText(result: DubResult): string {
  if (result.kind === 'video') return 'Votre vidéo doublée est prête.';
  const n = result.outPaths.length;
  if (result.kind === 'audio' && n === 1) return 'Votre fichier audio est prêt.';
  return n === 1 ? 'Votre piste est prête.' : `${n} pistes sont prêtes.`;
}
