/* The native jobs of a dub export: one command, configuration and file per output. */
import { joinPath } from '$lib/export/posix-paths';
import { slugify } from '$lib/export/video-plan';
import type { MixTake } from '$lib/playback/mix-plan';
import type { DubSource, ExportTake } from './dub-data';
import type { DubExportOptions } from './dub-options';

const SAMPLE_RATE = 48_000;

/** The record the native side reads for one take. */
export interface DubTakeInput {
  filePath: string;
  delayMs: number;
  trimMs: number;
  durationMs: number;
  gain: number;
  pan: number;
}

export interface DubJob {
  command: 'export_dub_video' | 'export_dub_audio';
  outPath: string;
  label: string;
  config: Record<string, unknown>;
}

/** Whether a job of the plan reads the video file: its picture, or its embedded sound track. */
export function readsVideo(jobs: readonly DubJob[]): boolean {
  return jobs.some(
    (job) =>
      !!job.config.sourcePath && (job.command === 'export_dub_video' || !job.config.baseStemPath),
  );
}

export interface DubRange {
  startSec: number;
  endSec: number;
}

export interface DubJobsInput {
  source: DubSource;
  takes: readonly ExportTake[];
  allTakes: readonly ExportTake[];
  options: DubExportOptions;
  /** The checked roles. */
  roles: readonly { id: string; name: string }[];
  range: DubRange | null;
  folder: string;
  baseName: string;
}

function takeInput(take: MixTake): DubTakeInput {
  const { filePath, delayMs, trimMs, durationMs, gain, pan } = take;
  return { filePath, delayMs, trimMs, durationMs, gain, pan };
}

const takeEnd = (take: MixTake) =>
  take.delayMs + (take.durationMs > 0 ? take.durationMs : take.sourceDurationMs - take.trimMs);

/** The take placed in the range (times from its start), or null when it lies outside. */
export function shiftIntoRange<T extends MixTake>(take: T, range: DubRange): T | null {
  const start = range.startSec * 1000;
  const end = range.endSec * 1000;
  if (take.delayMs >= end || takeEnd(take) <= start) return null;
  const cut = Math.max(0, start - take.delayMs);
  return {
    ...take,
    delayMs: Math.max(0, take.delayMs - start),
    trimMs: take.trimMs + cut,
    durationMs: take.durationMs > 0 ? Math.max(1, take.durationMs - cut) : 0,
  };
}

/** "{base}-{role}-r007-p2.wav" style names made unique per slug: "-2", "-3" … */
function uniqueSlugs(names: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return names.map((name) => {
    const slug = slugify(name) || 'role';
    const n = (seen.get(slug) ?? 0) + 1;
    seen.set(slug, n);
    return n === 1 ? slug : `${slug}-${n}`;
  });
}

export function buildDubExportJobs(input: DubJobsInput): DubJob[] {
  const { source, options, range, baseName } = input;
  const checked = new Set(input.roles.map((role) => role.id));
  const ofChecked = (takes: readonly ExportTake[]) => takes.filter((t) => checked.has(t.roleId));
  const placed = (takes: readonly ExportTake[]) =>
    range ? takes.flatMap((take) => shiftIntoRange(take, range) ?? []) : [...takes];
  const durationSec = range ? range.endSec - range.startSec : source.durationSec;
  const startSec = range ? range.startSec : null;
  const plage = range ? '-plage' : '';
  const extension = options.audioFormat === 'mp3' ? 'mp3' : 'wav';
  const file = (name: string) => joinPath(input.folder, name);
  const bwf = (offsetSec: number) =>
    options.audioFormat === 'bwf'
      ? {
          timeReferenceSamples: Math.round((source.startTimecodeSec + offsetSec) * SAMPLE_RATE),
          description: `Doublage Velmiran : ${source.projectName}`,
        }
      : null;
  const audio = (outPath: string, label: string, fields: Record<string, unknown>): DubJob => ({
    command: 'export_dub_audio',
    outPath,
    label,
    config: {
      outPath,
      durationSec,
      format: options.audioFormat === 'mp3' ? 'mp3' : 'wav',
      bitDepth: options.bitDepth,
      mp3BitrateKbps: options.mp3BitrateKbps,
      startSec,
      loudnorm: options.loudnorm,
      bwf: bwf(startSec ?? 0),
      ...fields,
    },
  });
  const mixed = placed(ofChecked(input.takes));

  if (options.category === 'video') {
    const outPath = file(`${baseName}${plage}.mp4`);
    return [
      {
        command: 'export_dub_video',
        outPath,
        label: 'Vidéo doublée',
        config: {
          sourcePath: source.sourcePath,
          outPath,
          baseStemPath: source.baseStemPath,
          baseAudioIndex: source.baseAudioIndex,
          takes: options.videoAudio === 'none' ? [] : mixed.map(takeInput),
          durationSec,
          width: source.width,
          height: source.height,
          fps: source.fps,
          quality: options.quality,
          codec: options.codec === 'copy' && range ? 'h264' : options.codec,
          videoBitrateKbps: options.videoBitrateKbps,
          audioBitrateKbps: options.audioBitrateKbps,
          audioScope: options.videoAudio,
          startSec,
          loudnorm: options.loudnorm,
        },
      },
    ];
  }

  const roleName = new Map(input.roles.map((role) => [role.id, role.name]));
  if (options.category === 'audio' && options.audioContent === 'takes') {
    const overlapping = ofChecked(input.allTakes).filter(
      (take) => !range || shiftIntoRange(take, range) !== null,
    );
    return overlapping
      .sort((a, b) => a.phraseNo - b.phraseNo || a.takeNo - b.takeNo)
      .map((take) => {
        const name = roleName.get(take.roleId);
        const slug = slugify(name ?? '') || 'role';
        const outPath = file(
          `${baseName}-${slug}-r${String(take.phraseNo).padStart(3, '0')}-p${take.takeNo}.${extension}`,
        );
        const lengthMs =
          take.durationMs > 0 ? take.durationMs : Math.max(50, take.sourceDurationMs - take.trimMs);
        return audio(
          outPath,
          `${name ?? 'Rôle'} · réplique ${take.phraseNo} · prise ${take.takeNo}`,
          {
            scope: 'voices',
            takes: [takeInput({ ...take, delayMs: 0 })],
            durationSec: lengthMs / 1000,
            startSec: null,
            bwf: bwf(take.delayMs / 1000),
          },
        );
      });
  }

  const baseFields = (withSource: boolean) => ({
    baseStemPath: withSource ? source.baseStemPath : null,
    sourcePath: withSource ? source.sourcePath : null,
    baseAudioIndex: source.baseAudioIndex,
  });
  if (options.category === 'audio') {
    const mix = options.audioContent === 'mix';
    const outPath = file(`${baseName}-${mix ? 'mix' : 'voix'}${plage}.${extension}`);
    return [
      audio(outPath, mix ? 'Mix complet' : 'Voix doublées', {
        scope: options.audioContent,
        ...baseFields(mix),
        takes: mixed.map(takeInput),
      }),
    ];
  }

  const withTakes = input.roles
    .map((role) => ({ role, takes: mixed.filter((t) => t.roleId === role.id) }))
    .filter((entry) => entry.takes.length > 0);
  const slugs = uniqueSlugs(withTakes.map((entry) => entry.role.name));
  const jobs = withTakes.map(({ role, takes }, i) =>
    audio(file(`${baseName}-${slugs[i]}${plage}.${extension}`), role.name, {
      scope: 'voices',
      baseStemPath: null,
      sourcePath: null,
      baseAudioIndex: null,
      takes: takes.map(takeInput),
    }),
  );
  if (options.stemsIncludeBase) {
    jobs.push(
      audio(
        file(`${baseName}-base${plage}.${extension}`),
        source.baseLabel ? `Base : ${source.baseLabel}` : 'Base VO',
        { scope: 'mix', ...baseFields(true), takes: [] },
      ),
    );
  }
  return jobs;
}
