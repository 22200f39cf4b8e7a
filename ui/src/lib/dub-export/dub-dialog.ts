/* What the "Exporter le doublage" dialog shows and allows, from its data and options. */
import type { TimeRange } from '$lib/settings/export-range';
import type { DubExportData } from './dub-data';
import { buildDubExportJobs, type DubJob } from './dub-jobs';
import { estimateAudioBytes, estimateVideoBytes, formatEstimatedSize } from './dub-estimates';
import type { DubExportOptions } from './dub-options';

export const COPY_RANGE_NOTE =
  'Cette plage sera ré-encodée en H.264 pour garder l’image et le son synchronisés. Vous pouvez régler sa qualité.';

export interface DubPlanInput {
  data: DubExportData;
  options: DubExportOptions;
  checkedRoleIds: ReadonlySet<string>;
  /** The project's saved export range; null when none. */
  savedRange: TimeRange | null;
  folder: string;
  baseName: string;
  hevcAvailable: boolean | null;
}

export interface DubPlan {
  jobs: DubJob[];
  /** "Poids estimé : …", null when it cannot be told. */
  sizeText: string | null;
  canStart: boolean;
}

function durationOf(job: DubJob): number {
  return typeof job.config.durationSec === 'number' ? job.config.durationSec : 0;
}

export function planDubExport(input: DubPlanInput): DubPlan {
  const { data, options } = input;
  const roles = data.roles.filter((role) => input.checkedRoleIds.has(role.id));
  const range =
    options.range === 'range' && input.savedRange
      ? { startSec: input.savedRange.startSec, endSec: input.savedRange.endSec }
      : null;
  const jobs = buildDubExportJobs({
    source: data.source,
    takes: data.takes,
    allTakes: data.allTakes,
    options,
    roles,
    range,
    folder: input.folder,
    baseName: input.baseName,
  });
  let bytes: number | null = null;
  if (options.category === 'video' && jobs[0]) {
    bytes = estimateVideoBytes(
      {
        options,
        width: data.source.width,
        height: data.source.height,
        fps: data.source.fps,
        durationSec: durationOf(jobs[0]),
        sourceDurationSec: data.source.durationSec,
        sourceBytes: data.sourceBytes,
        hevcAvailable: input.hevcAvailable,
      },
      jobs[0].config.codec === 'copy',
    );
  } else if (jobs.length > 0) {
    bytes = estimateAudioBytes(
      options,
      jobs.reduce((sum, job) => sum + durationOf(job), 0),
      jobs.length,
    );
  }
  const files =
    options.category !== 'video' && jobs.length > 1 ? ` pour ${jobs.length} fichiers` : '';
  const silentVideo = options.category === 'video' && options.videoAudio === 'none';
  const takes = jobs.some((job) => Array.isArray(job.config.takes) && job.config.takes.length > 0);
  return {
    jobs,
    sizeText: bytes === null ? null : `Poids estimé : ${formatEstimatedSize(bytes)}${files}`,
    canStart: jobs.length > 0 && (silentVideo || (roles.length > 0 && takes)),
  };
}

/** The first output that already exists, for the replace question. */
export async function firstExisting(
  jobs: readonly DubJob[],
  exists: (path: string) => Promise<boolean>,
): Promise<string | null> {
  for (const job of jobs) if (await exists(job.outPath)) return job.outPath;
  return null;
}
