/*
 * The record of the running video export: its phase, road map, journal and speed, what the
 * overlay and the toast show, and the summary kept when it ends.
 */
import { formatTimecode } from '$lib/document/timecode';
import type { StatusItem } from '$lib/shell/status-items';
import type { VoiceMap } from './audio-export';
import type { ExportResult } from './export-state.svelte';
import type { VideoPlan } from './video-export';
import { frenchNumber } from '$lib/format/numbers';

export type VideoPhase = 'audio' | 'prerender' | 'downscaling' | 'encoding' | 'finalizing';
export type StepId = 'audio' | 'prerender' | 'encoding' | 'finalizing';
export type StepState = 'pending' | 'active' | 'done';

export const STEP_WEIGHTS: Record<StepId, number> = {
  audio: 0.06,
  prerender: 0.12,
  encoding: 0.76,
  finalizing: 0.06,
};

export const STEP_NAMES: Record<StepId, string> = {
  audio: 'Audio',
  prerender: 'Bande zezera',
  encoding: 'Encodage',
  finalizing: 'Assemblage',
};

const MAX_JOURNAL = 20;
const MAX_SAMPLES = 240;

export interface RunningExport {
  projectId: string;
  projectName: string;
  phase: VideoPhase;
  currentFrame: number;
  totalFrames: number;
  currentFile: number;
  totalFiles: number;
  prerenderTile: number;
  prerenderTiles: number;
  currentChunk: number;
  totalChunks: number;
  downscaleRatio: number;
  audioRatio: number;
  currentLoopLabel: string | null;
  startedAt: number;
  cancelling: boolean;
  plan: VideoPlan | null;
  phaseSince: number;
  phaseTimes: Partial<Record<VideoPhase, number>>;
  audioDone: boolean;
  chunked: boolean;
  prerenderUnitsDone: number;
  encoder: string | null;
  stats: { fps: number | null; speed: number | null; totalSize: number | null };
  bytesDone: number;
  /** `bytesDone` when the current file began: its chunks' sizes add up from there. */
  fileBytesStart: number;
  /** One per planned file, with its written size once done. */
  fileStates: { state: StepState; bytes: number }[];
  speedSamples: { t: number; speed: number }[];
  journal: { t: number; text: string }[];
  percentFloor: number;
  /** The first band tiles and the latest ones, 48 pixels high, for the overlay's strip. */
  tilePreview: { first: PreviewTile[]; last: PreviewTile[] };
  /** The phrases a custom voice-over keeps and cuts; null for any other sound. */
  voiceMap: VoiceMap | null;
}

export interface PreviewTile {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

export const PREVIEW_TILE_HEIGHT = 48;

/** A tile reduced to `height` rows by nearest-neighbour sampling, keeping its aspect. */
export function reduceTile(
  pixels: Uint8ClampedArray,
  width: number,
  height: number,
  target = PREVIEW_TILE_HEIGHT,
): PreviewTile {
  const h = Math.max(1, Math.min(target, height));
  const w = Math.max(1, Math.round((width * h) / height));
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    const sy = Math.min(height - 1, Math.floor(((y + 0.5) * height) / h));
    for (let x = 0; x < w; x++) {
      const sx = Math.min(width - 1, Math.floor(((x + 0.5) * width) / w));
      const from = (sy * width + sx) * 4;
      data.set(pixels.subarray(from, from + 4), (y * w + x) * 4);
    }
  }
  return { width: w, height: h, data };
}

export interface RunSummary {
  elapsedMs: number;
  phaseTimes: Partial<Record<VideoPhase, number>>;
  averageSpeed: number | null;
  encoder: string | null;
  bytes: number;
  videoSeconds: number;
  filesWritten: number;
  interrupted: boolean;
  chunked: boolean;
  journal: { t: number; text: string }[];
}

/** "{n} Mo" below 1,000 MB (at least 1), else "{x,xx} Go". */
export function sizeText(bytes: number): string {
  const mb = bytes / 1e6;
  if (mb < 1000) return `${frenchNumber(Math.max(1, mb))} Mo`;
  return `${frenchNumber(bytes / 1e9, 2)} Go`;
}

/** "{s} s", "{m} min {ss} s" below an hour, "{h} h {mm} min" above. */
export function durationText(seconds: number): string {
  const total = Math.max(0, Math.round(seconds));
  if (total < 60) return `${total} s`;
  if (total < 3600) return `${Math.floor(total / 60)} min ${String(total % 60).padStart(2, '0')} s`;
  const h = Math.floor(total / 3600);
  return `${h} h ${String(Math.floor((total % 3600) / 60)).padStart(2, '0')} min`;
}

export const speedText = (speed: number): string => `×${frenchNumber(speed, 1)}`;

/** The steps present in an export: audio with a custom voice-over, assembly when chunked. */
export function stepsOf(run: Pick<RunningExport, 'chunked'>, customVo = false): StepId[] {
  return [
    ...(customVo ? (['audio'] as const) : []),
    'prerender' as const,
    'encoding' as const,
    ...(run.chunked ? (['finalizing'] as const) : []),
  ];
}

const STEP_OF_PHASE: Record<VideoPhase, StepId> = {
  audio: 'audio',
  prerender: 'prerender',
  downscaling: 'prerender',
  encoding: 'encoding',
  finalizing: 'finalizing',
};

/** Where a step of the road map stands. */
export function stepState(run: RunningExport, step: StepId): StepState {
  const current = STEP_OF_PHASE[run.phase] === step;
  // A drawn band counts in full while it is still being narrowed.
  if (current && run.phase === 'downscaling') return 'active';
  if (stepFill(run, step) >= 1) return 'done';
  return current ? 'active' : 'pending';
}

const percentOf = (ratio: number): number => Math.floor(Math.min(1, Math.max(0, ratio)) * 100);

/** The road map's line under a step's name. */
export function stepDetail(run: RunningExport, step: StepId): string {
  const state = stepState(run, step);
  switch (step) {
    case 'audio':
      if (state === 'done') return 'Mix prêt';
      if (state === 'active') return `Mix de la VO personnalisée, ${percentOf(run.audioRatio)} %`;
      return 'En attente';
    case 'prerender':
      return prerenderDetail(run, state);
    case 'encoding':
      return encodingDetail(run, state);
    case 'finalizing':
      return state === 'active' ? `Assemblage des ${run.totalChunks} morceaux` : 'En attente';
  }
}

function prerenderDetail(run: RunningExport, state: StepState): string {
  const units = Math.max(1, run.totalFiles) * Math.max(1, run.totalChunks);
  if (state === 'done') return units > 1 ? `${units} bandes prêtes` : 'Bande prête';
  if (state === 'active' && run.phase === 'downscaling') {
    return `Ajustement de la bande, ${percentOf(run.downscaleRatio)} %`;
  }
  if (state === 'active' && run.prerenderTiles > 0) {
    const tile = `Tuile ${run.prerenderTile} sur ${run.prerenderTiles}`;
    const file = run.plan?.files[run.currentFile - 1];
    return run.totalFiles > 1 && file ? `${file.name} · ${tile}` : tile;
  }
  return run.prerenderUnitsDone > 0
    ? `${run.prerenderUnitsDone} sur ${units} prêtes`
    : 'En attente';
}

function encodingDetail(run: RunningExport, state: StepState): string {
  if (state === 'done') {
    const fps = run.plan?.fps ?? 0;
    return `${durationText(fps > 0 ? framesDone(run).done / fps : 0)} de vidéo`;
  }
  if (state === 'active') {
    if (run.currentFrame <= 0) return "Démarrage de l'encodeur…";
    const { fps, speed } = run.stats;
    return [
      `${percentOf(stepFill(run, 'encoding'))} %`,
      ...(fps != null ? [`${Math.round(fps)} i/s`] : []),
      ...(speed != null ? [`${speedText(speed)} temps réel`] : []),
    ].join(', ');
  }
  return run.plan ? `${run.plan.width} × ${run.plan.height} à ${run.plan.fps} i/s` : 'En attente';
}

export interface FileRow {
  label: string;
  range: string;
  state: StepState;
  status: string;
}

const ROW_PHASES: Record<VideoPhase, string> = {
  audio: 'Audio',
  prerender: 'Bande',
  downscaling: 'Bande',
  encoding: '',
  finalizing: 'Assemblage',
};

/** One row per planned file: its range, and waiting, its progress or its written size. */
export function fileRows(run: RunningExport): FileRow[] {
  const plan = run.plan;
  if (!plan) return [];
  const frames = plannedFrames(run);
  const tc = (seconds: number) => formatTimecode(seconds, plan.timecodeFps).slice(0, 8);
  return plan.files.map((file, i) => {
    const { state, bytes } = run.fileStates[i] ?? { state: 'pending', bytes: 0 };
    const active = ROW_PHASES[run.phase] || `${percentOf(run.currentFrame / (frames[i] || 1))} %`;
    return {
      label: file.name,
      range: `${tc(file.inPoint)} à ${tc(file.outPoint)}`,
      state,
      status: state === 'done' ? sizeText(bytes) : state === 'active' ? active : 'En attente',
    };
  });
}

/** Planned frames of each file. */
function plannedFrames(run: RunningExport): number[] {
  const fps = run.plan?.fps ?? 0;
  return (run.plan?.files ?? []).map((f) => Math.ceil((f.outPoint - f.inPoint) * fps));
}

/** Frames done over the whole plan, and the plan's total. */
export function framesDone(run: RunningExport): { done: number; total: number } {
  const planned = plannedFrames(run);
  const total = planned.reduce((a, b) => a + b, 0) || run.totalFrames;
  const before = planned.slice(0, run.currentFile - 1).reduce((a, b) => a + b, 0);
  return { done: Math.min(total, before + run.currentFrame), total };
}

/** Fill of each step, 0 … 1. */
export function stepFill(run: RunningExport, step: StepId): number {
  const { done, total } = framesDone(run);
  switch (step) {
    case 'audio':
      return run.audioDone ? 1 : run.phase === 'audio' ? run.audioRatio : 0;
    case 'prerender': {
      if (total > 0 && done >= total) return 1;
      const tileRatio = run.prerenderTiles > 0 ? run.prerenderTile / run.prerenderTiles : 0;
      const current = run.phase === 'prerender' ? tileRatio : run.phase === 'downscaling' ? 1 : 0;
      const units = Math.max(1, run.totalFiles) * Math.max(1, run.totalChunks);
      return Math.min(1, (run.prerenderUnitsDone + current) / units);
    }
    case 'encoding':
      return total > 0 ? done / total : 0;
    case 'finalizing':
      return 0;
  }
}

/** Overall percent from the weighted steps, never lower than before. */
export function overallPercent(run: RunningExport, customVo = false): number {
  const steps = stepsOf(run, customVo);
  const weight = steps.reduce((sum, s) => sum + STEP_WEIGHTS[s], 0);
  const raw = steps.reduce((sum, s) => sum + (STEP_WEIGHTS[s] / weight) * stepFill(run, s), 0);
  const percent = Math.min(100, Math.max(0, Math.floor(raw * 100)));
  return Math.max(run.percentFloor, percent);
}

/** The custom voice-over's render is a step of its own: planned, or once it has begun. */
export const customVoBegun = (
  run: Pick<RunningExport, 'phase' | 'audioDone'> & { plan?: Pick<VideoPlan, 'customVo'> | null },
): boolean => run.plan?.customVo === true || run.phase === 'audio' || run.audioDone;

export const runPercent = (run: RunningExport): number => overallPercent(run, customVoBegun(run));

/** The status bar's item while an export runs, or after the last one failed. */
export function videoExportStatusItem(
  record: Pick<VideoExportRecord, 'active' | 'lastError'>,
): StatusItem | null {
  const base = { id: 'export', label: 'Export vidéo' };
  if (record.active) {
    return { ...base, progress: runPercent(record.active), tone: 'progress', active: true };
  }
  if (record.lastError) return { ...base, progress: null, tone: 'error', active: false };
  return null;
}

/** "Reste {duration}" after 5 s of encoding with frames done; else "Reste : estimation…". */
export function remainingVideoText(run: RunningExport, now: number): string {
  const encodingMs =
    (run.phaseTimes.encoding ?? 0) + (run.phase === 'encoding' ? now - run.phaseSince : 0);
  const { done, total } = framesDone(run);
  if (encodingMs < 5000 || done <= 0) return 'Reste : estimation…';
  const rate = done / (encodingMs / 1000);
  return `Reste ${durationText(Math.round((total - done) / rate))}`;
}

/** The toast's label for the phase. */
export function phaseLabel(run: RunningExport): string {
  if (run.cancelling) return 'Annulation';
  const labels: Record<VideoPhase, string> = {
    audio: 'Audio',
    prerender: 'Préparation',
    downscaling: 'Ajustement',
    encoding: 'Encodage',
    finalizing: 'Finalisation',
  };
  const files = run.totalFiles > 1 ? `, fichier ${run.currentFile} sur ${run.totalFiles}` : '';
  return labels[run.phase] + files;
}

/** The result text of the toast. */
export function videoResultText(result: ExportResult, summary: RunSummary | null): string {
  const n = result.files.length;
  const size = summary && summary.bytes > 0 ? sizeText(summary.bytes) : null;
  if (summary?.interrupted) {
    return `Export interrompu : ${n} vidéo(s) enregistrée(s)${size ? `, ${size}` : ''}.`;
  }
  const lead = n === 1 ? 'Votre vidéo est prête' : `${n} vidéos sont prêtes`;
  if (!size || !summary) return `${lead}.`;
  return `${lead} : ${size}, rendue${n > 1 ? 's' : ''} en ${durationText(summary.elapsedMs / 1000)}.`;
}

/** The mean of the speed samples. */
export const averageSpeed = (samples: readonly { speed: number }[]): number =>
  samples.reduce((sum, s) => sum + s.speed, 0) / Math.max(1, samples.length);

/** The speed samples as SVG points over 240 × 40, the fastest at the top. */
export function speedCurve(samples: readonly { t: number; speed: number }[]): string {
  const t0 = samples[0]?.t ?? 0;
  const span = Math.max(1, (samples.at(-1)?.t ?? 0) - t0);
  const top = Math.max(...samples.map((s) => s.speed), 0.001);
  return samples
    .map(
      (s) => `${(((s.t - t0) / span) * 240).toFixed(1)},${(40 - (s.speed / top) * 38).toFixed(1)}`,
    )
    .join(' ');
}

/** An error cut at 200 characters with "…". */
export const cutError = (text: string): string =>
  text.length > 200 ? `${text.slice(0, 200)}…` : text;

export const MAXIMIZED_KEY = 'velmiran.videoExportMaximized';
/** How long the toast of a finished export stays up. */
export const FINISHED_TOAST_MS = 8000;

export class VideoExportRecord {
  active: RunningExport | null = $state(null);
  lastResult: ExportResult | null = $state.raw(null);
  lastError: string | null = $state(null);
  lastRunSummary: RunSummary | null = $state.raw(null);
  justCompleted = $state(0);
  /** When the last run ended with files, and the project it exported. */
  completion: { at: number; projectId: string } | null = $state(null);
  maximized = $state(true);
  resultViewOpen = $state(false);

  /** Whether the current file's (or chunk's) band has been counted ready. */
  private bandCounted = false;

  constructor(private readonly storage: Pick<Storage, 'getItem' | 'setItem'> | null = null) {
    this.maximized = storage?.getItem(MAXIMIZED_KEY) !== '0';
  }

  setMaximized(value: boolean): void {
    this.maximized = value;
    this.storage?.setItem(MAXIMIZED_KEY, value ? '1' : '0');
  }

  private log(text: string, now = Date.now()): void {
    const run = this.active;
    if (!run) return;
    run.journal = [{ t: now - run.startedAt, text }, ...run.journal].slice(0, MAX_JOURNAL);
  }

  /** A line of the journal for work done before the run's own steps. */
  note(text: string): void {
    this.log(text);
  }

  start(projectId: string, projectName: string, now = Date.now()): void {
    this.completion = null;
    this.lastResult = null;
    this.lastError = null;
    this.lastRunSummary = null;
    this.resultViewOpen = false;
    this.bandCounted = false;
    this.active = {
      projectId,
      projectName,
      phase: 'prerender',
      currentFrame: 0,
      totalFrames: 0,
      currentFile: 1,
      totalFiles: 1,
      prerenderTile: 0,
      prerenderTiles: 0,
      currentChunk: 1,
      totalChunks: 1,
      downscaleRatio: 0,
      audioRatio: 0,
      currentLoopLabel: null,
      startedAt: now,
      cancelling: false,
      plan: null,
      phaseSince: now,
      phaseTimes: {},
      audioDone: false,
      chunked: false,
      prerenderUnitsDone: 0,
      encoder: null,
      stats: { fps: null, speed: null, totalSize: null },
      bytesDone: 0,
      fileBytesStart: 0,
      fileStates: [],
      speedSamples: [],
      journal: [],
      percentFloor: 0,
      tilePreview: { first: [], last: [] },
      voiceMap: null,
    };
    this.log('Export lancé', now);
  }

  setPlan(plan: VideoPlan): void {
    if (!this.active) return;
    this.active.plan = plan;
    this.active.totalFiles = plan.files.length;
    this.active.fileStates = plan.files.map((_, i) => ({
      state: i === this.active!.currentFile - 1 ? 'active' : 'pending',
      bytes: 0,
    }));
  }

  /** The current file is written: its size is that of its chunks. */
  private fileDone(run: RunningExport): number {
    const bytes = run.bytesDone + (run.stats.totalSize ?? 0) - run.fileBytesStart;
    const row = run.fileStates[run.currentFile - 1];
    if (row) run.fileStates[run.currentFile - 1] = { state: 'done', bytes };
    return bytes;
  }

  setEncoder(encoder: string, label: string): void {
    const run = this.active;
    if (!run) return;
    if (!run.encoder) this.log(`Encodeur ${label} démarré`);
    run.encoder = encoder;
  }

  /** Enters `phase`, counting the time spent in the previous one. */
  enterPhase(phase: VideoPhase, now = Date.now()): void {
    const run = this.active;
    if (!run || run.phase === phase) return;
    run.phaseTimes[run.phase] = (run.phaseTimes[run.phase] ?? 0) + (now - run.phaseSince);
    if (run.phase === 'audio') {
      run.audioDone = true;
      this.log('Mix de la VO personnalisée prêt', now);
    }
    if (run.phase === 'prerender' || run.phase === 'downscaling') {
      if (phase === 'encoding') this.bandReady();
    }
    if (phase === 'finalizing') this.log(`Assemblage des ${run.totalChunks} morceaux`, now);
    run.phase = phase;
    run.phaseSince = now;
  }

  private bandReady(): void {
    const run = this.active!;
    // The encoder is named before the band is narrowed: encoding is entered twice per unit.
    if (this.bandCounted) return;
    this.bandCounted = true;
    run.prerenderUnitsDone++;
    if (run.totalFiles > 1) {
      this.log(`Bande prête : ${run.plan?.files[run.currentFile - 1]?.name ?? ''}`);
    } else if (run.totalChunks > 1) {
      this.log(`Bande prête, morceau ${run.currentChunk} sur ${run.totalChunks}`);
    } else if (run.prerenderTiles > 0) {
      this.log(`Bande prête, ${run.prerenderTiles} tuiles`);
    } else {
      this.log('Bande prête');
    }
  }

  /** A new file or chunk starts: the bytes of the one before are counted. */
  nextUnit(change: { file?: number; chunk?: number; chunks?: number }): void {
    const run = this.active;
    if (!run) return;
    const size = run.stats.totalSize ?? 0;
    if (change.file !== undefined && change.file !== run.currentFile) {
      const bytes = this.fileDone(run);
      run.bytesDone += size;
      run.fileBytesStart = run.bytesDone;
      const name = run.plan?.files[run.currentFile - 1]?.name ?? '';
      this.log(`Fichier terminé : ${name}, ${sizeText(bytes)}`);
      run.currentFile = change.file;
      run.currentFrame = 0;
      const next = run.fileStates[change.file - 1];
      if (next) run.fileStates[change.file - 1] = { ...next, state: 'active' };
      run.stats = { fps: null, speed: null, totalSize: null };
    } else if (change.chunk !== undefined && change.chunk > run.currentChunk) {
      run.bytesDone += size;
      run.stats = { fps: null, speed: null, totalSize: null };
    }
    if (change.chunk !== undefined) run.currentChunk = change.chunk;
    if (change.chunks !== undefined) {
      run.totalChunks = change.chunks;
      if (change.chunks > 1) run.chunked = true;
    }
    run.prerenderTile = 0;
    run.prerenderTiles = 0;
    this.bandCounted = false;
    this.enterPhase('prerender');
  }

  update(change: Partial<RunningExport>, now = Date.now()): void {
    const run = this.active;
    if (!run) return;
    const known = run.stats;
    Object.assign(run, change);
    if (change.stats) {
      // The file's last report, sent once it is in place, names no statistics: keep the last.
      run.stats = {
        fps: change.stats.fps ?? known.fps,
        speed: change.stats.speed ?? known.speed,
        totalSize: change.stats.totalSize ?? known.totalSize,
      };
    }
    if (change.stats?.speed != null) {
      run.speedSamples.push({ t: now - run.startedAt, speed: change.stats.speed });
      if (run.speedSamples.length > MAX_SAMPLES) {
        run.speedSamples = run.speedSamples.filter((_, i) => i % 2 === 0);
      }
    }
    run.percentFloor = overallPercent(run);
  }

  /** Keeps a received band tile for the overlay: the first two and the last five. */
  addTilePreview(tile: PreviewTile): void {
    const run = this.active;
    if (!run) return;
    const { first, last } = run.tilePreview;
    if (first.length < 2) run.tilePreview = { first: [...first, tile], last };
    else run.tilePreview = { first, last: [...last, tile].slice(-5) };
  }

  requestCancel(): void {
    if (!this.active || this.active.cancelling) return;
    this.active.cancelling = true;
    this.log('Annulation demandée');
  }

  finish(result: ExportResult | null, now = Date.now()): void {
    const run = this.active;
    if (!run) return;
    if (result && result.files.length > 0) {
      run.phaseTimes[run.phase] = (run.phaseTimes[run.phase] ?? 0) + (now - run.phaseSince);
      const planned = run.plan?.files.length ?? result.files.length;
      const bytes = run.bytesDone + (run.stats.totalSize ?? 0);
      const videoSeconds = result.files.reduce((sum, f) => sum + f.durationSec, 0);
      const encodingSec = (run.phaseTimes.encoding ?? 0) / 1000;
      const interrupted = result.files.length < planned;
      if (interrupted)
        this.log(`Export interrompu, ${result.files.length} fichier(s) enregistré(s)`, now);
      else if (result.files.length > 1)
        this.log(`${result.files.length} fichiers enregistrés`, now);
      else {
        const speed = encodingSec > 0 ? videoSeconds / encodingSec : null;
        this.log(
          speed ? `Encodage terminé, ${speedText(speed)} en moyenne` : 'Encodage terminé',
          now,
        );
        this.log('Fichier enregistré', now);
      }
      this.lastRunSummary = {
        elapsedMs: now - run.startedAt,
        phaseTimes: { ...run.phaseTimes },
        averageSpeed: encodingSec > 0 ? videoSeconds / encodingSec : null,
        encoder: run.encoder,
        bytes,
        videoSeconds,
        filesWritten: result.files.length,
        interrupted,
        chunked: run.chunked,
        journal: [...run.journal],
      };
      this.lastResult = result;
      if (this.maximized) this.resultViewOpen = true;
      this.justCompleted++;
      this.completion = { at: now, projectId: run.projectId };
    }
    this.active = null;
  }

  fail(message: string): void {
    this.lastError = message;
    this.active = null;
  }

  clearError(): void {
    this.lastError = null;
  }

  /**
   * The finished run's toast shows for a while after its end, in the project it exported or
   * outside any project (`projectId` null), never in another one.
   */
  finishedToastShows(projectId: string | null, now: number): boolean {
    const done = this.completion;
    const here = projectId === null || done?.projectId === projectId;
    return !!done && here && now < done.at + FINISHED_TOAST_MS;
  }

  dismissFinishedToast(): void {
    this.completion = null;
  }

  closeResult(): void {
    this.resultViewOpen = false;
  }
}
