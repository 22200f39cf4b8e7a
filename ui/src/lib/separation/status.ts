/* The status bar's items of voice removal: the separation job ("sep") and the centre cut. */
import type { StatusItem, Tone } from '$lib/shell/status-items';
import type { SeparationService } from './separation.svelte';
import { acquisitionBytes } from './local-job';
import type { LocalSeparation } from './local-separation.svelte';

const ENDED = new Set(['done', 'failed', 'canceled']);

function toneOf(status: string | undefined): Tone {
  if (status === 'done') return 'success';
  if (status === 'failed') return 'error';
  return 'progress';
}

/** The local job's item: the download's percent while the runtime and models are acquired. */
function localItem(local: Pick<LocalSeparation, 'job' | 'assets'>): StatusItem | null {
  const job = local.job;
  if (!job) return null;
  const running = !ENDED.has(job.status);
  const { done, left } = acquisitionBytes(local.assets);
  const acquiring = job.phase === 'acquiring' && done + left > 0;
  return {
    id: 'sep',
    label: 'Suppression de voix',
    progress:
      job.status === 'failed' || job.status === 'canceled'
        ? null
        : acquiring && running
          ? Math.floor((done * 100) / (done + left))
          : job.progress,
    tone: toneOf(job.status),
    active: running,
  };
}

export function separationStatusItems(
  separation: Pick<SeparationService, 'job' | 'summary' | 'centerCut'> & {
    local?: Pick<LocalSeparation, 'job' | 'assets'>;
  },
): StatusItem[] {
  const items: StatusItem[] = [];
  const summary = separation.summary;
  const status = separation.job?.status;
  const local = separation.local ? localItem(separation.local) : null;
  if (!summary && local) items.push(local);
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
