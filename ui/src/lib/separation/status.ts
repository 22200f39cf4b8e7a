/* The status bar's items of voice removal: the separation job ("sep") and the centre cut. */
import type { StatusItem, Tone } from '$lib/shell/status-items';
import type { SeparationService } from './separation.svelte';

const ENDED = new Set(['done', 'failed', 'canceled']);

function toneOf(status: string | undefined): Tone {
  if (status === 'done') return 'success';
  if (status === 'failed') return 'error';
  return 'progress';
}

export function separationStatusItems(
  separation: Pick<SeparationService, 'job' | 'summary' | 'centerCut'>,
): StatusItem[] {
  const items: StatusItem[] = [];
  const summary = separation.summary;
  const status = separation.job?.status;
  if (summary) {
    const running = status === undefined || !ENDED.has(status);
    items.push({
      id: 'sep',
      label: running ? summary.label : 'Suppression de voix',
      progress: status === 'failed' || status === 'canceled' ? null : summary.percent,
      tone: toneOf(status),
      active: running,
    });
  }
  const cut = separation.centerCut;
  if (cut) {
    items.push({
      id: 'center-cut',
      label: 'Coupe du canal central',
      progress: cut.status === 'failed' ? null : Math.round(cut.percent),
      tone: cut.status === 'running' ? 'progress' : toneOf(cut.status),
      active: cut.status === 'running',
    });
  }
  return items;
}
