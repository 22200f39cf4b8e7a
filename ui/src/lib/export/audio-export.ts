/*
 * The audio export: what the editor plays (the active mix at the master volume) written as WAV
 * or MP3 files, for the whole project, each chosen loop or the saved range. A custom voice-over
 * mix is rendered first and its file removed at the end, whatever the outcome.
 */
import type { MixEntry, Stem, ZezeraProject } from '$lib/document/types';
import { normaliseRoleMask, roleMaskEnvelope } from '$lib/playback/mix-plan';
import type { EnvelopePoint } from '$lib/playback/audio-engine';
import type { ExportMode } from '$lib/settings/export-settings';
import type { ExportedFile } from './export-state.svelte';
import { loopLabelOf } from './text-exports';
import { ExportOutputDirMissingError, keptFilesLine } from './video-export';
import { joinPath, parentOf } from './posix-paths';
import { exportBaseName, slugify } from './video-plan';

export const MASTER_MUTED = "Le mix est muté : réactivez le son avant d'exporter l'audio.";
export const NO_AUDIO_SOURCE =
  'Aucune source audio à exporter : chargez une vidéo ou une piste audio.';
export const CUSTOM_VO_NOT_READY = 'La VO personnalisée n’a pas été préparée.';
export const AUDIO_EXPORT_FAILED = 'Export audio échoué.';
export const NOTHING_FOR_SCOPE = 'Aucun audio à exporter pour cette portée';

export type AudioFormat = 'wav' | 'mp3';

export interface AudioJob {
  inPoint: number;
  outPoint: number;
  outputPath: string;
  loopLabel: string | null;
  loopIndex: number | null;
}

export interface AudioSource {
  kind: 'stem' | 'embedded';
  inputPath: string;
  embeddedAudioIndex: number | null;
}

export interface AudioScope {
  format: AudioFormat;
  exportMode: ExportMode;
  selectedLoopIds: readonly string[];
  loopPreRollSec: number;
  loopPostRollSec: number;
  inPoint: number | null;
  outPoint: number | null;
}

export interface AudioExportResult {
  files: ExportedFile[];
  directory: string | null;
  cancelled: boolean;
}

/** 0 when the master is muted, else its gain (1 by default). */
export function exportGain(project: ZezeraProject): number {
  if (project.audio.masterMuted) return 0;
  const gain = project.audio.masterGain;
  return typeof gain === 'number' && Number.isFinite(gain) ? gain : 1;
}

/** A roll that is not a finite number counts as 2 s, a negative one as 0. */
export function rollSeconds(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 2;
}

/** The video's length, else the band's, else 0. */
function projectLength(project: ZezeraProject): number {
  return project.video.source?.duration || project.timeline.totalDuration || 0;
}

export function planAudioJobs(
  project: ZezeraProject,
  scope: AudioScope,
  folder: string,
): AudioJob[] {
  const d = projectLength(project);
  const base = exportBaseName(project);
  const file = (suffix: string) => joinPath(folder, `${base}${suffix}.${scope.format}`);
  if (scope.exportMode === 'loops') {
    const chosen = new Set(scope.selectedLoopIds);
    const pre = rollSeconds(scope.loopPreRollSec);
    const post = rollSeconds(scope.loopPostRollSec);
    return project.loops
      .filter((loop) => chosen.has(loop.id) && loop.endTime > loop.startTime)
      .flatMap((loop, loopIndex) => {
        const inPoint = Math.min(d, Math.max(0, loop.startTime - pre));
        const outPoint = Math.min(d, Math.max(0, loop.endTime + post));
        if (outPoint <= inPoint) return [];
        const label = loopLabelOf(loop);
        return [
          {
            inPoint,
            outPoint,
            outputPath: file(`-${slugify(label, true)}`),
            loopLabel: label,
            loopIndex,
          },
        ];
      });
  }
  if (scope.exportMode === 'range') {
    const inPoint = Math.max(0, scope.inPoint ?? 0);
    const outPoint = Math.max(inPoint, scope.outPoint ?? 0);
    if (outPoint <= inPoint) return [];
    return [{ inPoint, outPoint, outputPath: file('-plage'), loopLabel: null, loopIndex: null }];
  }
  if (d <= 0) return [];
  return [{ inPoint: 0, outPoint: d, outputPath: file(''), loopLabel: null, loopIndex: null }];
}

type StemEntry = MixEntry & { source: { kind: 'stem'; stemId: string } };

/** The two stems of a custom voice-over mix (music and effects, then the masked voice). */
export function customVoiceOver(
  project: ZezeraProject,
): { instrumental: Stem; voice: Stem; entry: StemEntry } | null {
  const entries = project.audio.activeMix.entries;
  if (entries.length !== 2 || !entries.every((e) => e.source.kind === 'stem')) return null;
  const [first, second] = entries as StemEntry[];
  if (!second.roleMask) return null;
  const stem = (entry: StemEntry) => project.audio.stems.find((s) => s.id === entry.source.stemId);
  const instrumental = stem(first);
  const voice = stem(second);
  if (!instrumental || !voice) return null;
  return { instrumental, voice, entry: second };
}

/** Whether the dialog can offer the export: a source to read and both custom stems' files. */
export function hasAudioSource(project: ZezeraProject): boolean {
  const custom = customVoiceOver(project);
  if (custom) return !!custom.instrumental.filePath && !!custom.voice.filePath;
  return audioSource(project, null) !== null;
}

/**
 * The file the export reads: the rendered custom voice-over, a ready stem that the mix names
 * first, else the video with the track the mix names (else its default, else its first, else 0).
 */
export function audioSource(
  project: ZezeraProject,
  renderedVoiceOver: string | null,
): AudioSource | null {
  if (customVoiceOver(project)) {
    return renderedVoiceOver
      ? { kind: 'stem', inputPath: renderedVoiceOver, embeddedAudioIndex: null }
      : null;
  }
  const first = project.audio.activeMix.entries[0]?.source;
  if (first?.kind === 'stem') {
    const stem = project.audio.stems.find((s) => s.id === first.stemId);
    if (stem && stem.kind !== 'original' && stem.status === 'ready' && stem.filePath) {
      return { kind: 'stem', inputPath: stem.filePath, embeddedAudioIndex: null };
    }
  }
  const video = project.video.source?.path;
  const tracks = project.video.videoInfo?.audioTracks;
  if (!video || (tracks && tracks.length === 0)) return null;
  const named = first?.kind === 'embedded' ? first.audioIndex : null;
  const index = named ?? (tracks?.find((t) => t.default) ?? tracks?.[0])?.audioIndex ?? 0;
  return { kind: 'embedded', inputPath: video, embeddedAudioIndex: index };
}

/** The gain envelope that cuts the masked roles out of the voice stem over the band. */
export function customVoiceOverEnvelope(project: ZezeraProject): EnvelopePoint[] {
  const custom = customVoiceOver(project);
  if (!custom) return [];
  const roleIds = new Set(project.roles.map((r) => r.id));
  const mask = normaliseRoleMask(custom.entry.roleMask, roleIds);
  return roleMaskEnvelope(project.phrases, mask, project.timeline.totalDuration).points;
}

/** One phrase of a custom voice-over export: its span, its role's colour, whether it is heard. */
export interface VoiceMapLine {
  start: number;
  end: number;
  color: string;
  kept: boolean;
}

export interface VoiceMap {
  duration: number;
  lines: VoiceMapLine[];
}

const UNKNOWN_ROLE_COLOR = '#8a8f98';

/**
 * What a custom voice-over keeps and cuts over `duration`: one line per spoken phrase, kept
 * unless the mask mutes its role; null when the mix is not a custom voice-over.
 */
export function customVoiceOverMap(project: ZezeraProject, duration: number): VoiceMap | null {
  const custom = customVoiceOver(project);
  if (!custom) return null;
  const mask = normaliseRoleMask(custom.entry.roleMask, new Set(project.roles.map((r) => r.id)));
  const muted = new Set(mask.mutedRoleIds);
  const colors = new Map(project.roles.map((r) => [r.id, r.color]));
  return {
    duration,
    lines: project.phrases
      .filter((p) => p.endTime > p.startTime)
      .map((p) => ({
        start: p.startTime,
        end: p.endTime,
        color: colors.get(p.roleId) || UNKNOWN_ROLE_COLOR,
        kept: !muted.has(p.roleId),
      })),
  };
}

export interface AudioExportPorts {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (event: { payload: unknown }) => void) => Promise<() => void>;
  exists: (path: string) => Promise<boolean>;
  /** Polls `run` every `ms` until the returned stop is called. */
  every: (ms: number, run: () => void) => () => void;
}

export interface AudioRunCallbacks {
  onJobStart: (job: {
    loopLabel: string | null;
    inPoint: number;
    outPoint: number;
    currentFile: number;
    totalFiles: number;
  }) => void;
  onProgress: (processedSec: number, totalSec: number) => void;
  cancelled: () => boolean;
}

function secondsOf(payload: unknown): [number, number] | null {
  const p = (payload ?? {}) as { processedSec?: unknown; totalSec?: unknown };
  return typeof p.processedSec === 'number' && typeof p.totalSec === 'number'
    ? [p.processedSec, p.totalSec]
    : null;
}

/**
 * Renders the custom voice-over up to `durationSec` and answers its file with a disposal, or
 * null when the mix is not one or a stem file is missing.
 */
export async function renderCustomVoiceOver(
  ports: Pick<AudioExportPorts, 'invoke' | 'listen'>,
  project: ZezeraProject,
  durationSec: number,
  onProgress?: (fraction: number) => void,
): Promise<{ path: string; dispose: () => Promise<void> } | null> {
  const custom = customVoiceOver(project);
  if (!custom?.voice.filePath || !custom.instrumental.filePath) return null;
  onProgress?.(0);
  const stop = await ports.listen('custom-vo-render://progress', ({ payload }) => {
    const seconds = secondsOf(payload);
    if (seconds) onProgress?.(seconds[1] > 0 ? Math.min(1, seconds[0] / seconds[1]) : 0);
  });
  try {
    const path = (await ports.invoke('render_custom_vo', {
      args: {
        voicePath: custom.voice.filePath,
        instrumentalPath: custom.instrumental.filePath,
        envelope: customVoiceOverEnvelope(project),
        durationSec,
      },
    })) as string;
    return {
      path,
      dispose: () =>
        ports.invoke('discard_custom_vo_render', { path }).then(
          () => undefined,
          () => undefined,
        ),
    };
  } finally {
    stop();
  }
}

const CANCEL_POLL_MS = 200;

/** Runs an audio export; rejects with the French reason, naming the files already written. */
export async function runAudioExport(
  ports: AudioExportPorts,
  project: ZezeraProject,
  scope: AudioScope,
  folder: string,
  callbacks: AudioRunCallbacks,
): Promise<AudioExportResult> {
  const gain = exportGain(project);
  if (!(gain > 0)) throw new Error(MASTER_MUTED);
  if (!(await ports.exists(folder))) throw new ExportOutputDirMissingError(folder);
  const jobs = planAudioJobs(project, scope, folder);
  const files: ExportedFile[] = [];
  const done = (cancelled: boolean): AudioExportResult => ({
    files,
    directory: files.length > 1 ? parentOf(files[0].path) : null,
    cancelled,
  });
  if (jobs.length === 0) return done(false);
  const d = projectLength(project);
  const rendered = await renderCustomVoiceOver(
    ports,
    project,
    Math.max(...jobs.map((job) => job.outPoint)),
    (fraction) => callbacks.onProgress(fraction * d, d),
  );
  let stopListening: (() => void) | null = null;
  let stopPolling: (() => void) | null = null;
  try {
    if (callbacks.cancelled()) return done(true);
    const source = audioSource(project, rendered?.path ?? null);
    if (!source) throw new Error(customVoiceOver(project) ? CUSTOM_VO_NOT_READY : NO_AUDIO_SOURCE);
    stopListening = await ports.listen('audio-export-progress', ({ payload }) => {
      const seconds = secondsOf(payload);
      if (seconds) callbacks.onProgress(seconds[0], seconds[1]);
    });
    let cancelSent = false;
    stopPolling = ports.every(CANCEL_POLL_MS, () => {
      if (!cancelSent && callbacks.cancelled()) {
        cancelSent = true;
        void ports.invoke('cancel_audio_export', {}).catch(() => undefined);
      }
    });
    for (const [i, job] of jobs.entries()) {
      if (callbacks.cancelled()) return done(true);
      callbacks.onJobStart({
        loopLabel: job.loopLabel,
        inPoint: job.inPoint,
        outPoint: job.outPoint,
        currentFile: i + 1,
        totalFiles: jobs.length,
      });
      const written = await ports.invoke('run_audio_export', {
        args: {
          inputPath: source.inputPath,
          embeddedAudioIndex: source.embeddedAudioIndex,
          inPoint: job.inPoint,
          outPoint: job.outPoint,
          format: scope.format,
          gain,
          destPath: job.outputPath,
        },
      });
      if (written === false) return done(true);
      files.push({
        path: job.outputPath,
        loopLabel: job.loopLabel,
        loopIndex: job.loopIndex,
        durationSec: Math.max(0, job.outPoint - job.inPoint),
      });
    }
    return done(false);
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    if (files.length === 0) throw new Error(message);
    throw new Error(`${message}\n${keptFilesLine(files.length, parentOf(files[0].path))}`);
  } finally {
    stopPolling?.();
    stopListening?.();
    await rendered?.dispose();
  }
}

export const NO_EXPORTABLE_SOURCE =
  'Aucune source audio exportable : chargez une vidéo avec du son, ou choisissez une piste prête dans « Audio lu ».';
export const MIX_MUTED_HINT =
  "Le mix est muté : réactivez le son (Mix global) pour pouvoir exporter l'audio.";

export interface PlayableTrack {
  key: string;
  label: string;
  /** Null for the custom voice-over row, which stays as it is. */
  source: MixEntry['source'] | null;
  active: boolean;
}

const STEM_TRACK_LABELS: Partial<Record<Stem['kind'], string>> = {
  instrumental: 'Sans voix (M&E)',
  'center-cut': 'Centre extrait',
  voice: 'Voix',
};

/** The tracks "Audio lu" offers: the custom voice-over, the video's tracks, the ready stems. */
export function playableTracks(project: ZezeraProject): PlayableTrack[] {
  const first = project.audio.activeMix.entries[0]?.source;
  const custom = customVoiceOver(project);
  const rows: PlayableTrack[] = custom
    ? [{ key: 'custom', label: 'VO personnalisée', source: null, active: true }]
    : [];
  for (const track of project.video.videoInfo?.audioTracks ?? []) {
    rows.push({
      key: `embedded:${track.audioIndex}`,
      label: track.title || track.language || `Piste ${track.audioIndex + 1}`,
      source: { kind: 'embedded', audioIndex: track.audioIndex },
      active: !custom && first?.kind === 'embedded' && first.audioIndex === track.audioIndex,
    });
  }
  for (const stem of project.audio.stems) {
    if (stem.status !== 'ready' || !stem.filePath || stem.kind === 'original') continue;
    const origin = project.audio.sources.find((s) => s.id === stem.sourceId);
    rows.push({
      key: `stem:${stem.id}`,
      label: STEM_TRACK_LABELS[stem.kind] ?? (origin?.name || 'Piste importée'),
      source: { kind: 'stem', stemId: stem.id },
      active: !custom && first?.kind === 'stem' && first.stemId === stem.id,
    });
  }
  return rows;
}

/** The project playing only `source`, at gain 1. */
export function withOnlySource(project: ZezeraProject, source: MixEntry['source']): ZezeraProject {
  return { ...project, audio: { ...project.audio, activeMix: { entries: [{ source, gain: 1 }] } } };
}
