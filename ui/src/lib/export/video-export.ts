/*
 * Runs a video export: plans the files, then for each one pre-renders the band into tiles,
 * streams them to the native side with the configuration, and follows the encoding.
 */
import type { Rgb } from '$lib/band/colors';
import type { ZezeraProject } from '$lib/document/types';
import type { ExportAppearance } from '$lib/settings/export-settings';
import {
  bandMetadata,
  chunkCount,
  exportBandLayout,
  planBandStrip,
  stripDensity,
  TILE_WIDTH,
  tileBody,
  tileScratch,
  type BandStripPlan,
} from './band-strip';
import type { BandCapture, CaptureScene } from './capture';
import { fromOklab, toRgb } from './colours';
import {
  customVoiceOver,
  customVoiceOverMap,
  renderCustomVoiceOver,
  type VoiceMap,
} from './audio-export';
import type { ExportedFile } from './export-state.svelte';
import {
  audioChoice,
  estimatedBytes,
  exportOutputSize,
  exportVolume,
  frameVideo,
  placeBand,
  planJobs,
  type AudioChoice,
  type ExportJob,
  type OutputGeometry,
  type ScopeOptions,
  type Size,
} from './video-plan';

/** The native side's answer when a run was cancelled: its own value, not a text to search. */
export const CANCELLED = 'cancelled';
export const isCancelled = (err: unknown): boolean => err === CANCELLED;

export const NO_TILE_TEXT = "Le pre-rendu de la bande zezera n'a produit aucune tuile.";
export const FAILED_TEXT = "L'export vidéo a échoué.";

export interface NativeExport {
  invoke<T>(command: string, args?: Record<string, unknown> | Uint8Array): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<() => void>;
  /** Whether a folder exists. */
  exists(path: string): Promise<boolean>;
  join(...parts: string[]): string;
  dirname(path: string): string;
}

export interface VideoPlan {
  files: { name: string; loopLabel: string | null; inPoint: number; outPoint: number }[];
  directory: string;
  width: number;
  height: number;
  fps: number;
  timecodeFps: number;
  includeAudio: boolean;
  /** The sound is a custom voice-over mix, rendered before the picture. */
  customVo: boolean;
  bandLanes: number;
  estimatedBytes: number | null;
}

export interface VideoExportOptions extends ScopeOptions {
  project: ZezeraProject;
  appearance: ExportAppearance;
  /** The editor's track-name column width. */
  sidebarWidth: number;
  quality: string;
  fps: number;
  encoder: string;
  videoBitrateKbps: number | null;
  includeAudio: boolean;
  outputFolder: string;
  capture: BandCapture;
  cancelled: () => boolean;
  onPlan?: (plan: VideoPlan) => void;
  onJobStart?: (job: { loopLabel: string | null; inPoint: number; outPoint: number }) => void;
  onChunkStart?: (chunk: number, count: number) => void;
  onPrerenderProgress?: (tile: number, tiles: number) => void;
  onProgress?: (progress: {
    frame: number;
    totalFrames: number;
    file: number;
    files: number;
    fps: number | null;
    speed: number | null;
    totalSize: number | null;
  }) => void;
  /** Rendering a custom voice-over before the first file: its ratio 0 … 1. */
  onAudioPrepareProgress?: (ratio: number) => void;
  /** The phrases the custom voice-over keeps and cuts, before it is rendered. */
  onVoiceMap?: (map: VoiceMap) => void;
  onEncoder?: (encoder: string) => void;
  onDownscaleProgress?: (ratio: number) => void;
  onFinalizing?: (active: boolean) => void;
  /** A file's (or chunk's) band was sent: its tile count and the time it took. */
  onBandSent?: (tiles: number, ms: number) => void;
  onBandTile?: (tile: {
    x: number;
    width: number;
    pixels: Uint8ClampedArray;
    pixelWidth: number;
    pixelHeight: number;
  }) => void;
}

export class ExportOutputDirMissingError extends Error {
  constructor(dir: string) {
    super(
      `Le dossier de destination n'existe plus : ${dir}. Choisissez-en un autre avant d'exporter.`,
    );
    this.name = 'ExportOutputDirMissingError';
  }
}

/** The message of any failure: its text, its JSON, or the generic text. */
export function failureText(err: unknown): string {
  if (err instanceof Error) return err.message || FAILED_TEXT;
  if (typeof err === 'string') return err || FAILED_TEXT;
  if (err && typeof err === 'object') {
    if ('message' in err && typeof err.message === 'string') return err.message;
    return JSON.stringify(err);
  }
  return FAILED_TEXT;
}

/** The line added to a failure when earlier files were written. */
export function keptFilesLine(count: number, dir: string): string {
  return count === 1
    ? `1 fichier déjà exporté reste dans ${dir}`
    : `${count} fichiers déjà exportés restent dans ${dir}`;
}

const framesOf = (inPoint: number, outPoint: number, fps: number) =>
  Math.ceil((outPoint - inPoint) * fps);

interface FileRun {
  job: ExportJob;
  inPoint: number;
  outPoint: number;
  outputPath: string;
  /** The frames this file (or chunk) renders. */
  frames: number;
  frameOffset: number;
  /** The frames of the whole job. */
  totalFrames: number;
  fileIndex: number;
  fileCount: number;
}

/**
 * A job of `totalFrames` frames cut into `count` chunks on frame boundaries: each chunk's first
 * frame (counted from the job's in point) and frame count. Joined, they hold every frame once.
 */
export function chunkFrames(
  totalFrames: number,
  count: number,
): { first: number; frames: number }[] {
  const boundary = (i: number) => Math.round((i * totalFrames) / count);
  return Array.from({ length: count }, (_, i) => ({
    first: boundary(i),
    frames: boundary(i + 1) - boundary(i),
  }));
}

/** Exports the files of the scope; the files written, none when cancelled before the first. */
export async function runVideoExport(
  native: NativeExport,
  options: VideoExportOptions,
  source: { path: string; size: Size },
): Promise<{ files: ExportedFile[]; directory: string | null }> {
  const { project } = options;
  if (!source.path) throw new Error('Aucune vidéo source chargée.');
  if (!(await native.exists(options.outputFolder))) {
    throw new ExportOutputDirMissingError(options.outputFolder);
  }
  const output = exportOutputSize(
    options.appearance.previewVideoFormat,
    options.quality,
    source.size,
  );
  const jobs = planJobs(project, options);
  const volume = exportVolume(project, options.includeAudio);
  const total = jobs.reduce((sum, job) => sum + (job.outPoint - job.inPoint), 0);
  const firstLanes = jobs[0]
    ? project.timeline.tracks.filter((t, i) => jobs[0].trackVisibility.get(t.id ?? i) !== false)
        .length
    : 0;
  options.onPlan?.({
    files: jobs.map((j) => ({
      name: j.fileName,
      loopLabel: j.loopLabel,
      inPoint: j.inPoint,
      outPoint: j.outPoint,
    })),
    directory: options.outputFolder,
    width: output.width,
    height: output.height,
    fps: options.fps,
    timecodeFps: project.video.source?.fps || 25,
    includeAudio: volume > 0,
    customVo: volume > 0 && customVoiceOver(project) !== null,
    bandLanes: firstLanes,
    estimatedBytes: estimatedBytes(
      output,
      options.fps,
      options.quality,
      options.videoBitrateKbps,
      total,
    ),
  });

  const written: ExportedFile[] = [];
  let voiceOver: { path: string; dispose: () => Promise<void> } | null = null;
  try {
    voiceOver = await customRender(native, options, volume, jobs);
    if (options.cancelled()) return { files: [], directory: null };
    const audio: ExportAudio = {
      volume,
      choice: audioChoice(project, volume, voiceOver?.path ?? null),
    };
    for (const [index, job] of jobs.entries()) {
      if (options.cancelled()) break;
      const totalFrames = framesOf(job.inPoint, job.outPoint, options.fps);
      const run: FileRun = {
        job,
        inPoint: job.inPoint,
        outPoint: job.outPoint,
        outputPath: native.join(options.outputFolder, job.fileName),
        frames: totalFrames,
        frameOffset: 0,
        totalFrames,
        fileIndex: index + 1,
        fileCount: jobs.length,
      };
      options.onJobStart?.({
        loopLabel: job.loopLabel,
        inPoint: job.inPoint,
        outPoint: job.outPoint,
      });
      options.onProgress?.({
        frame: 0,
        totalFrames: run.totalFrames,
        file: run.fileIndex,
        files: run.fileCount,
        fps: null,
        speed: null,
        totalSize: null,
      });
      const done = await exportFile(native, options, source, output, audio, run);
      if (!done) break;
      written.push({
        path: run.outputPath,
        loopLabel: job.loopLabel,
        loopIndex: job.loopIndex,
        durationSec: job.outPoint - job.inPoint,
      });
    }
  } catch (err) {
    const message = failureText(err);
    if (written.length === 0) throw new Error(message);
    throw new Error(
      `${message}\n${keptFilesLine(written.length, native.dirname(written[0].path))}`,
    );
  } finally {
    await voiceOver?.dispose();
  }
  return {
    files: written,
    directory: written.length > 1 ? native.dirname(written[0].path) : null,
  };
}

interface ExportAudio {
  volume: number;
  choice: AudioChoice;
}

/** The custom voice-over, rendered up to the last job's end when the export's mix is one. */
async function customRender(
  native: NativeExport,
  options: VideoExportOptions,
  volume: number,
  jobs: ExportJob[],
): Promise<{ path: string; dispose: () => Promise<void> } | null> {
  if (volume <= 0 || !customVoiceOver(options.project) || jobs.length === 0) return null;
  const ports = {
    invoke: (command: string, args: Record<string, unknown>) => native.invoke(command, args),
    listen: (event: string, handler: (event: { payload: unknown }) => void) =>
      native.listen(event, (payload: unknown) => handler({ payload })),
  };
  const end = Math.max(...jobs.map((job) => job.outPoint));
  const map = customVoiceOverMap(options.project, end);
  if (map) options.onVoiceMap?.(map);
  return renderCustomVoiceOver(ports, options.project, end, options.onAudioPrepareProgress);
}

function sceneOf(options: VideoExportOptions, job: ExportJob, outPoint: number): CaptureScene {
  const background = fromOklab(options.project.export.previewTimelineBgColor ?? '#0d0e14');
  const layout = exportBandLayout({
    project: options.project,
    appearance: options.appearance,
    content: job,
    sidebarWidth: options.sidebarWidth,
    outPoint,
  });
  return {
    project: options.project,
    appearance: options.appearance,
    layout,
    content: job,
    background,
  };
}

/** One output file, in chunks when its strip is too wide for one. */
async function exportFile(
  native: NativeExport,
  options: VideoExportOptions,
  source: { path: string; size: Size },
  output: OutputGeometry,
  audio: ExportAudio,
  run: FileRun,
): Promise<boolean> {
  const scene = sceneOf(options, run.job, run.outPoint);
  const plan = planBandStrip(
    scene.layout,
    output.layoutWidth,
    options.appearance.previewPlayheadPosition,
    run.inPoint,
    run.outPoint,
  );
  const count = chunkCount(plan);
  options.onChunkStart?.(1, count);
  if (count === 1) return renderOne(native, options, source, output, audio, run, scene, plan);

  const chunks = await native.invoke<{ dir: string; paths: string[] }>('prepare_chunk_dir', {
    chunkCount: count,
  });
  const cleanUp = () => native.invoke('cleanup_chunk_dir', { dir: chunks.dir }).catch(() => {});
  try {
    for (const [i, { first, frames }] of chunkFrames(run.totalFrames, count).entries()) {
      options.onChunkStart?.(i + 1, count);
      const inPoint = run.inPoint + first / options.fps;
      const outPoint = Math.min(run.outPoint, inPoint + frames / options.fps);
      const chunkRun = {
        ...run,
        inPoint,
        outPoint,
        outputPath: chunks.paths[i],
        frames,
        frameOffset: first,
      };
      const chunkPlan = planBandStrip(
        scene.layout,
        output.layoutWidth,
        options.appearance.previewPlayheadPosition,
        inPoint,
        outPoint,
      );
      const ok = await renderOne(
        native,
        options,
        source,
        output,
        audio,
        chunkRun,
        scene,
        chunkPlan,
      );
      if (!ok) {
        await cleanUp();
        return false;
      }
    }
    if (options.cancelled()) {
      await cleanUp();
      return false;
    }
    options.onFinalizing?.(true);
    await native.invoke('concat_video_chunks', {
      chunkPaths: chunks.paths,
      outputPath: run.outputPath,
    });
    await cleanUp();
    options.onFinalizing?.(false);
    return true;
  } catch (err) {
    await cleanUp();
    throw err;
  }
}

const rgbOf = (css: string): Rgb => toRgb(css);

/** Sidebar pixels drawn once per job and density, whatever the number of chunks. */
const sidebars = new WeakMap<CaptureScene, Map<number, Uint8ClampedArray | null>>();

function sidebarPixels(
  capture: VideoExportOptions['capture'],
  scene: CaptureScene,
  density: number,
): Uint8ClampedArray | null {
  let byDensity = sidebars.get(scene);
  if (!byDensity) sidebars.set(scene, (byDensity = new Map()));
  if (!byDensity.has(density)) byDensity.set(density, capture.extractSidebarPixels(scene, density));
  return byDensity.get(density)!;
}

/** Renders one file (or chunk): configuration, band, sidebar, watermark, then the encoding. */
async function renderOne(
  native: NativeExport,
  options: VideoExportOptions,
  source: { path: string; size: Size },
  output: OutputGeometry,
  audio: ExportAudio,
  run: FileRun,
  scene: CaptureScene,
  plan: BandStripPlan,
): Promise<boolean> {
  if (options.cancelled()) return false;
  const { appearance, project } = options;
  const density = stripDensity(plan, output.outputScale);
  const placement = placeBand(output, plan.bandHeight, output.outputScale, density, appearance);
  const draw = frameVideo(source.size, placement.area, project.export.videoFraming);
  const sound = audio.choice;
  const watermark = appearance.previewWatermark;
  const hasWatermark = !!(watermark?.enabled && watermark.imageData);
  const frames = run.frames;
  const videoBg = rgbOf(appearance.previewVideoBgColor ?? '#000000');
  await native.invoke('start_video_export', {
    config: {
      videoSourcePath: source.path,
      outputPath: run.outputPath,
      width: output.width,
      height: output.height,
      fps: options.fps,
      encoder: options.encoder,
      quality: options.quality,
      videoBitrateKbps: options.videoBitrateKbps,
      videoVolume: audio.volume,
      totalFrames: frames,
      inPoint: run.inPoint,
      bandHeight: placement.bandHeight,
      bandY: placement.bandY,
      bandScaleY: placement.bandScaleY,
      ...draw,
      bgColorR: videoBg[0],
      bgColorG: videoBg[1],
      bgColorB: videoBg[2],
      videoBgBlur: appearance.previewVideoBgMode === 'blur',
      audioTrackIndices: sound.audioTrackIndices,
      audioFallbackToFirst: false,
      sourceIsHdr: project.video.videoInfo?.hdr ?? false,
      stemMix: sound.stemMix,
      watermark: hasWatermark
        ? {
            xPct: watermark!.xPct,
            yPct: watermark!.yPct,
            widthPct: watermark!.widthPct,
            opacity: Math.min(100, Math.max(0, watermark!.opacity)) / 100,
          }
        : null,
    },
  });
  try {
    await native.invoke('init_band_data', {
      metadata: bandMetadata(
        plan,
        density,
        { playhead: rgbOf(appearance.previewPlayheadColor), background: rgbOf(scene.background) },
        appearance.previewPlayheadWidth,
      ),
    });
    await sendTiles(native, options, scene, plan, density);
    const sidebar = sidebarPixels(options.capture, scene, density);
    if (sidebar)
      await native.invoke(
        'set_band_sidebar',
        new Uint8Array(sidebar.buffer, sidebar.byteOffset, sidebar.byteLength),
      );
    if (hasWatermark)
      await native.invoke('set_export_watermark', dataUrlBytes(watermark!.imageData));
    if (options.cancelled()) {
      await native.invoke('cancel_video_export');
      return false;
    }
  } catch (err) {
    await native.invoke('cancel_video_export').catch(() => {});
    if (isCancelled(err)) return false;
    throw err;
  }
  return encode(native, options, run);
}

/** The tile loop: each tile drawn, sent, and counted. */
async function sendTiles(
  native: NativeExport,
  options: VideoExportOptions,
  scene: CaptureScene,
  plan: BandStripPlan,
  density: number,
): Promise<void> {
  await globalThis.document?.fonts?.ready.catch(() => {});
  const started = performance.now();
  options.onPrerenderProgress?.(0, plan.totalTiles);
  const scratch = tileScratch(plan.bandHeight, density);
  let done = 0;
  for (let x = plan.rangeStart; x < plan.rangeEnd; x += TILE_WIDTH) {
    if (options.cancelled()) throw CANCELLED;
    const width = Math.min(TILE_WIDTH, plan.rangeEnd - x);
    const pixels = options.capture.extractTile(scene, {
      x,
      width,
      density,
      transparent: false,
    });
    const pixelWidth = width * density;
    const rows = plan.bandHeight * density;
    options.onBandTile?.({ x: x - plan.rangeStart, width, pixels, pixelWidth, pixelHeight: rows });
    await native.invoke(
      'append_band_tile',
      tileBody(scratch, { x, pixelWidth, rows, pixels }, density),
    );
    done++;
    options.onPrerenderProgress?.(done, plan.totalTiles);
  }
  if (done === 0) throw NO_TILE_TEXT;
  options.onBandSent?.(done, performance.now() - started);
}

/** The bytes of a data URL's base64 part. */
export function dataUrlBytes(dataUrl: string): Uint8Array {
  const text = atob(dataUrl.slice(dataUrl.indexOf(',') + 1));
  return Uint8Array.from(text, (ch) => ch.charCodeAt(0));
}

interface ProgressEvent {
  currentFrame: number;
  fps?: number | null;
  speed?: number | null;
  totalSize?: number | null;
}

/** Runs FFmpeg and follows it; a cancel request reaches it within 100 ms. */
async function encode(
  native: NativeExport,
  options: VideoExportOptions,
  run: FileRun,
): Promise<boolean> {
  const stops = await Promise.all([
    native.listen<ProgressEvent>('video-export-progress', (p) =>
      options.onProgress?.({
        frame: run.frameOffset + (p.currentFrame ?? 0),
        totalFrames: run.totalFrames,
        file: run.fileIndex,
        files: run.fileCount,
        fps: p.fps ?? null,
        speed: p.speed ?? null,
        totalSize: p.totalSize ?? null,
      }),
    ),
    native.listen<{ encoder: string }>('video-export-encoder', (p) =>
      options.onEncoder?.(p.encoder),
    ),
    native.listen<{ rowsDone?: number; totalRows?: number }>(
      'video-export-downscale-progress',
      (p) =>
        options.onDownscaleProgress?.(
          p.totalRows ? Math.min(1, (p.rowsDone ?? 0) / p.totalRows) : 0,
        ),
    ),
  ]);
  let cancelSent = false;
  const timer = setInterval(() => {
    if (!cancelSent && options.cancelled()) {
      cancelSent = true;
      void native.invoke('cancel_video_export').catch(() => {});
    }
  }, 100);
  try {
    await native.invoke('run_video_export');
    return true;
  } catch (err) {
    if (isCancelled(err)) return false;
    await native.invoke('cancel_video_export').catch(() => {});
    throw err;
  } finally {
    clearInterval(timer);
    stops.forEach((stop) => stop());
  }
}
