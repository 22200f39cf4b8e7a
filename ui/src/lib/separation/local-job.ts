/*
 * Local stem separation as the page runs it: the runtime and models acquired with progress,
 * pause and cancel, the audio extracted at the model's rate, the runtime run with its progress
 * lines, and the texts of the job panel. Pure: the native side is reached through the ports.
 */
import { frenchNumber } from '$lib/format/numbers';
import type { RuntimeVariant } from './local-estimate';

/** One asset of the acquisition ("local-separation://acquire-progress"). */
export interface AcquiredAsset {
  id: string;
  label: string;
  kind: 'runtime' | 'model';
  phase: 'pending' | 'downloading' | 'verifying' | 'installing' | 'done' | 'error';
  percent: number;
  bytes: number;
  bytesTotal: number;
  error: string | null;
}

/** One progress line of the runtime ("local-separation://progress"). */
export interface RuntimeProgress {
  phase: string;
  chunk: number;
  chunkCount: number;
  percent: number;
  stage: number;
  stageCount: number;
  stageLabel: string;
}

export type LocalPhase =
  'acquiring' | 'extracting-audio' | 'loading-model' | 'inferring' | 'finalizing' | 'integrating';

export const PHASE_LABELS: Record<LocalPhase, string> = {
  acquiring: 'Préparation des ressources',
  'extracting-audio': "Extraction de l'audio",
  'loading-model': 'Chargement du modèle…',
  inferring: 'Inférence',
  finalizing: 'Finalisation',
  integrating: 'Finalisation',
};

export const ASSET_PHASE_LABELS: Record<AcquiredAsset['phase'], string> = {
  pending: 'En attente',
  downloading: 'Téléchargement',
  verifying: 'Vérification',
  installing: 'Installation',
  done: 'Prêt',
  error: 'Erreur',
};

export const LOCAL_SPEED_KEY = 'velmiran.localSepSpeed';
export type LocalSpeed = 'fast' | 'quality';

/** The runtime's phase as the panel shows it. */
export function runtimePhase(phase: string): LocalPhase {
  if (phase === 'loading') return 'loading-model';
  if (phase === 'finalizing') return 'finalizing';
  return 'inferring';
}

/** "Étape 1/2 · m1" for a pipeline's stage; nothing for a single model. */
export function stageText(progress: RuntimeProgress | null): string {
  if (!progress || progress.stageCount < 2) return '';
  const label = progress.stageLabel ? ` · ${progress.stageLabel}` : '';
  return `Étape ${progress.stage}/${progress.stageCount}${label}`;
}

/** The asset list with `event` in place of the entry of the same id (added when new). */
export function withAsset(assets: AcquiredAsset[], event: AcquiredAsset): AcquiredAsset[] {
  const index = assets.findIndex((asset) => asset.id === event.id);
  if (index < 0) return [...assets, event];
  const next = assets.slice();
  next[index] = event;
  return next;
}

const decimal = (value: number) => frenchNumber(value, 1);

/** "12,5 Mo/s", "512,0 Ko/s", "300 o/s". */
export function formatSpeed(bytesPerSecond: number): string {
  if (bytesPerSecond >= 1024 * 1024) return `${decimal(bytesPerSecond / (1024 * 1024))} Mo/s`;
  if (bytesPerSecond >= 1024) return `${decimal(bytesPerSecond / 1024)} Ko/s`;
  return `${Math.round(bytesPerSecond)} o/s`;
}

/** "≈ 2 min 05 s", "≈ 3 min", "42 s"; "Estimation en cours…" without an estimate. */
export function formatRemaining(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds) || seconds < 0) return 'Estimation en cours…';
  if (seconds < 60) return `${Math.round(seconds)} s`;
  const minutes = Math.floor(seconds / 60);
  const rest = Math.round(seconds % 60);
  return rest ? `≈ ${minutes} min ${String(rest).padStart(2, '0')} s` : `≈ ${minutes} min`;
}

/**
 * The download speed of an acquisition: bytes per second measured over at least 0.15 s and
 * smoothed (70 % the previous figure, 30 % the new one); the remaining time is what is left ÷
 * the speed once it exceeds 1 byte/s. A pause clears both.
 */
export class SpeedMeter {
  #lastBytes = 0;
  #lastAt: number | null = null;
  speed: number | null = null;

  sample(downloadedBytes: number, now: number): void {
    if (this.#lastAt === null) {
      this.#lastAt = now;
      this.#lastBytes = downloadedBytes;
      return;
    }
    const elapsed = (now - this.#lastAt) / 1000;
    if (elapsed < 0.15) return;
    const measured = Math.max(0, downloadedBytes - this.#lastBytes) / elapsed;
    this.speed = this.speed === null ? measured : this.speed * 0.7 + measured * 0.3;
    this.#lastAt = now;
    this.#lastBytes = downloadedBytes;
  }

  remaining(leftBytes: number): number | null {
    return this.speed !== null && this.speed > 1 ? leftBytes / this.speed : null;
  }

  reset(): void {
    this.#lastAt = null;
    this.speed = null;
  }
}

/** Bytes downloaded so far and left to download, over the assets not yet installed. */
export function acquisitionBytes(assets: AcquiredAsset[]): { done: number; left: number } {
  let done = 0;
  let left = 0;
  for (const asset of assets) {
    const got =
      asset.phase === 'downloading'
        ? asset.bytes
        : asset.phase === 'pending'
          ? 0
          : asset.bytesTotal;
    done += got;
    left += Math.max(0, asset.bytesTotal - got);
  }
  return { done, left };
}

/** What the local run needs of the native side. */
export interface LocalPorts {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  newId: () => string;
}

export interface LocalRequest {
  projectId: string;
  videoPath: string;
  audioIndex: number;
  modelId: string;
  pipelineId: string | null;
  durationSeconds: number;
  /** The hardware variant the runtime uses here, for the time estimates. */
  variant: RuntimeVariant;
}

/** What the run reports as it goes. */
export interface LocalRunSink {
  phase: (phase: LocalPhase) => void;
  asset: (asset: AcquiredAsset) => void;
  extractPercent: (percent: number) => void;
  progress: (progress: RuntimeProgress) => void;
}

/** The two files of a run, named by its stem id: "<stemId>.wav" and "<stemId>-vocals.wav". */
export interface LocalStems {
  stemId: string;
  instrumental: string;
  vocals: string;
}

interface PipelineSummary {
  id: string;
  displayName: string;
  modelIds: string[];
}

/** The models a run needs: the pipeline's, else the one model. */
export async function modelsOfRun(
  ports: LocalPorts,
  request: Pick<LocalRequest, 'modelId' | 'pipelineId'>,
): Promise<string[]> {
  if (request.pipelineId === null) return [request.modelId];
  const pipelines = await ports.invoke<PipelineSummary[]>('local_sep_list_pipelines');
  const pipeline = pipelines.find((p) => p.id === request.pipelineId);
  if (!pipeline) throw new Error(`Pipeline introuvable: ${request.pipelineId}`);
  return pipeline.modelIds;
}

async function listening<T>(
  ports: LocalPorts,
  event: string,
  handler: (payload: unknown) => void,
  work: () => Promise<T>,
): Promise<T> {
  const stop = await ports.listen(event, handler);
  try {
    return await work();
  } finally {
    stop();
  }
}

/**
 * Acquires the runtime and the models, extracts the track at the first model's rate and runs
 * the separation; the extracted file is deleted whatever happens. Answers the two stems' paths.
 */
export async function runLocal(
  ports: LocalPorts,
  request: LocalRequest,
  sink: LocalRunSink,
): Promise<LocalStems> {
  const modelIds = await modelsOfRun(ports, request);
  sink.phase('acquiring');
  await listening(
    ports,
    'local-separation://acquire-progress',
    (payload) => sink.asset(payload as AcquiredAsset),
    () => ports.invoke('local_sep_ensure_assets', { modelIds }),
  );
  const sampleRate = await ports.invoke<number>('local_sep_model_sample_rate', {
    modelId: modelIds[0],
  });
  sink.phase('extracting-audio');
  const extracted = await listening(
    ports,
    'local-separation://extract-progress',
    (payload) => sink.extractPercent((payload as { percent: number }).percent),
    () =>
      ports.invoke<{ path: string }>('extract_audio_for_separation', {
        videoPath: request.videoPath,
        audioIndex: request.audioIndex,
        sampleRate,
        progressEvent: 'local-separation://extract-progress',
        totalDurationSeconds: request.durationSeconds,
      }),
  );
  const stemId = ports.newId();
  try {
    sink.phase('loading-model');
    const files = await listening(
      ports,
      'local-separation://progress',
      (payload) => {
        const progress = payload as RuntimeProgress;
        sink.phase(runtimePhase(progress.phase));
        sink.progress(progress);
      },
      () =>
        ports.invoke<Omit<LocalStems, 'stemId'>>('start_local_separation', {
          projectId: request.projectId,
          modelId: request.modelId,
          inWav: extracted.path,
          stemId,
          pipelineId: request.pipelineId,
        }),
    );
    return { stemId, ...files };
  } finally {
    await ports.invoke('delete_temp_separation_audio', { path: extracted.path }).catch(() => {});
  }
}

interface ModelStatus {
  id: string;
  displayName: string;
}

/**
 * The model or pipeline of a speed: "fast" is the catalogue's first model, "quality" its first
 * pipeline (its first model when it has none); with the runtime variant this computer needs,
 * read with the catalogue ("cpu" when the status cannot be read).
 */
export async function choiceOfSpeed(
  ports: Pick<LocalPorts, 'invoke'>,
  speed: LocalSpeed,
): Promise<{ modelId: string; pipelineId: string | null; variant: RuntimeVariant }> {
  const [catalog, status] = await Promise.all([
    ports.invoke<{ models: ModelStatus[]; pipelines: PipelineSummary[] }>('local_sep_list_catalog'),
    ports.invoke<{ neededVariant?: string } | null>('local_sep_runtime_status').catch(() => null),
  ]);
  const variant: RuntimeVariant = status?.neededVariant === 'cuda' ? 'cuda' : 'cpu';
  const pipeline = speed === 'quality' ? catalog.pipelines[0] : undefined;
  if (pipeline) return { modelId: pipeline.modelIds[0] ?? '', pipelineId: pipeline.id, variant };
  const model = catalog.models[0];
  if (!model) throw new Error('Aucun modèle de séparation disponible');
  return { modelId: model.id, pipelineId: null, variant };
}
