/* Subtitle and DETX exports: the project's scope cut into files, written as UTF-8. */
import type { Loop, Phrase, ZezeraProject } from '$lib/document/types';
import { writeDetx } from '$lib/detx/detx-write';
import { writeAss, writeSrt } from '$lib/subtitles/subtitle-write';
import type { ExportMode } from '$lib/settings/export-settings';
import type { ExportedFile, ExportResult } from './export-state.svelte';
import { ExportOutputDirMissingError } from './video-export';
import { joinPath, parentOf } from './posix-paths';
import { slugify } from './video-plan';

export type SubtitleFormat = 'srt' | 'ass';

export interface TextJob {
  inPoint: number;
  outPoint: number;
  phrases: Phrase[];
  outputPath: string;
  loopLabel: string | null;
  loopIndex: number | null;
}

export interface SubtitleScope {
  exportMode: ExportMode;
  selectedLoopIds: readonly string[];
  selectedTrackIds: readonly string[];
  inPoint: number | null;
  outPoint: number | null;
}

export const NO_PHRASE_TO_EXPORT = 'Aucune réplique à exporter';
export const NO_DATA_TO_EXPORT = 'Aucune donnée à exporter';

const overlaps = (p: Phrase, start: number, end: number) => p.endTime > start && p.startTime < end;

function visibleRoleIds(project: ZezeraProject): Set<string> {
  return new Set(project.roles.filter((role) => role.isVisible !== false).map((r) => r.id));
}

/** Latest phrase end capped by the video; max(video, band, 1) without phrases. */
function contentEnd(project: ZezeraProject): number {
  const video = project.video.source?.duration ?? 0;
  if (project.phrases.length === 0) {
    return Math.max(video, project.timeline.totalDuration, 1);
  }
  const latest = Math.max(...project.phrases.map((p) => p.endTime));
  return video > 0 ? Math.min(latest, video) : latest;
}

/** Roles of a loop: its own (visible ones), else the visible roles speaking inside it. */
function loopRoles(project: ZezeraProject, loop: Loop, visible: Set<string>): Set<string> {
  const own = loop.roleIds.filter((id) => visible.has(id));
  if (loop.roleIds.length > 0) return new Set(own);
  return new Set(
    [...project.phrases]
      .sort((a, b) => a.startTime - b.startTime)
      .filter((p) => visible.has(p.roleId) && overlaps(p, loop.startTime, loop.endTime))
      .map((p) => p.roleId),
  );
}

/** The loop's file label: its own, else "boucle-{n}". */
export function loopLabelOf(loop: Loop): string {
  return loop.label || `boucle-${loop.autoNumber}`;
}

/** One job per file of the scope, each with the phrases it holds. */
export function subtitleJobs(
  project: ZezeraProject,
  scope: SubtitleScope,
  folder: string,
  base: string,
  extension: string,
): TextJob[] {
  const visible = visibleRoleIds(project);
  const tracks = new Set(scope.selectedTrackIds);
  const spoken = project.phrases.filter(
    (p) => visible.has(p.roleId) && tracks.has(String(p.trackId)),
  );
  if (scope.exportMode === 'loops') {
    const chosen = new Set(scope.selectedLoopIds);
    const kept = project.loops.filter((l) => chosen.has(l.id) && l.endTime > l.startTime);
    return kept.flatMap((loop, loopIndex) => {
      const roles = loopRoles(project, loop, visible);
      const phrases = project.phrases.filter(
        (p) => roles.has(p.roleId) && overlaps(p, loop.startTime, loop.endTime),
      );
      if (phrases.length === 0) return [];
      const label = loopLabelOf(loop);
      return [
        {
          inPoint: loop.startTime,
          outPoint: loop.endTime,
          phrases,
          outputPath: joinPath(folder, `${base}-${slugify(label, true)}.${extension}`),
          loopLabel: label,
          loopIndex,
        },
      ];
    });
  }
  const end = contentEnd(project);
  if (scope.exportMode === 'range') {
    const inPoint = scope.inPoint ?? 0;
    const outPoint = scope.outPoint ?? end;
    return [
      {
        inPoint,
        outPoint,
        phrases: spoken.filter((p) => overlaps(p, inPoint, outPoint)),
        outputPath: joinPath(folder, `${base}-plage.${extension}`),
        loopLabel: null,
        loopIndex: null,
      },
    ];
  }
  return [
    {
      inPoint: 0,
      outPoint: end,
      phrases: spoken,
      outputPath: joinPath(folder, `${base}.${extension}`),
      loopLabel: null,
      loopIndex: null,
    },
  ];
}

/** "1 réplique sera exportée" / "{n} répliques seront exportées". */
export function subtitleCountText(jobs: readonly TextJob[]): string {
  const n = jobs.reduce((sum, job) => sum + job.phrases.length, 0);
  return n === 1 ? '1 réplique sera exportée' : `${n} répliques seront exportées`;
}

export interface TextExportPort {
  exists(path: string): Promise<boolean>;
  writeText(path: string, text: string): Promise<void>;
}

async function checkedFolder(port: TextExportPort, folder: string): Promise<void> {
  if (!(await port.exists(folder))) throw new ExportOutputDirMissingError(folder);
}

function resultOf(files: ExportedFile[]): ExportResult {
  return {
    files,
    directory: files.length > 1 ? parentOf(files[0].path) : null,
  };
}

/** Writes one subtitle file per job that holds phrases. */
export async function exportSubtitles(
  port: TextExportPort,
  project: ZezeraProject,
  scope: SubtitleScope & { format: SubtitleFormat; rolePrefix: boolean },
  folder: string,
  base: string,
): Promise<ExportResult> {
  await checkedFolder(port, folder);
  const write = scope.format === 'ass' ? writeAss : writeSrt;
  const files: ExportedFile[] = [];
  for (const job of subtitleJobs(project, scope, folder, base, scope.format)) {
    if (job.phrases.length === 0) continue;
    await port.writeText(job.outputPath, write(job.phrases, project.roles, scope.rolePrefix));
    files.push({
      path: job.outputPath,
      loopLabel: job.loopLabel,
      loopIndex: job.loopIndex,
      durationSec: Math.max(0, job.outPoint - job.inPoint),
    });
  }
  return resultOf(files);
}

/** Writes the whole project as "{base}.detx". */
export async function exportDetx(
  port: TextExportPort,
  project: ZezeraProject,
  folder: string,
  base: string,
): Promise<ExportResult> {
  await checkedFolder(port, folder);
  const path = joinPath(folder, `${base}.detx`);
  await port.writeText(path, writeDetx(project));
  return resultOf([{ path, loopLabel: null, loopIndex: null, durationSec: 0 }]);
}

/** The success toast of a text export. */
export function textExportMessage(format: 'srt' | 'ass' | 'detx', count: number): string {
  if (format === 'detx') return 'DETX exporté';
  const label = format.toUpperCase();
  return count === 1 ? `${label} exporté` : `${count} fichiers ${label} exportés`;
}
