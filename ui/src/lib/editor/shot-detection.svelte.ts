import { errorText, invoke, listen, showNotice } from '$lib/bridge';
import { exists } from '$lib/bridge/fs';
import type { ZezeraProject } from '$lib/document';
import { clamp } from '$lib/document/records';
import { projectFps } from '$lib/document/timecode';
import type { StatusItem } from '$lib/shell/status-items';
import type { EditorStore } from './editor-store.svelte';
import { frenchNumber } from '$lib/format/numbers';

export const NO_VIDEO_MESSAGE = 'Aucune vidéo chargée';
export const VIDEO_MISSING_MESSAGE =
  "La vidéo d'origine n'est pas disponible sur cet ordinateur. Localisez-la pour utiliser cette fonction.";
export const CANCELLED_STATUS = 'Annulé';
export const THRESHOLD_RANGE = { min: 0.05, max: 0.95, default: 0.3 } as const;

/** Where the video is read from: a local file, or a cloud bundle's picture with its token. */
export interface ShotVideoSource {
  videoPath: string;
  bearerToken?: string;
}

export interface ShotDetectionPorts {
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  listen: <T>(event: string, handler: (message: { payload: T }) => void) => Promise<() => void>;
  notice: (message: string) => void;
  /** Where the project's picture is read from; null when it is not to hand here. */
  videoSource: (project: ZezeraProject) => Promise<ShotVideoSource | null>;
}

/** The project's video file, when it is on this computer. */
export async function localVideoSource(project: ZezeraProject): Promise<ShotVideoSource | null> {
  const path = project.video.source?.path;
  return path && (await exists(path)) ? { videoPath: path } : null;
}

const BRIDGE_PORTS: ShotDetectionPorts = {
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen(event, handler),
  notice: (message) => showNotice(message, 'error'),
  videoSource: localVideoSource,
};

/** "Basse" up to 0.2, "Moyenne" up to 0.4, "Élevée" above, with the value. */
export function sensitivityLabel(threshold: number): string {
  const word = threshold <= 0.2 ? 'Basse' : threshold <= 0.4 ? 'Moyenne' : 'Élevée';
  return `${word} (${frenchNumber(threshold, 2)})`;
}

/** "1 plan trouvé", "3 plans trouvés". */
export function foundText(count: number): string {
  return count === 1 ? '1 plan trouvé' : `${count} plans trouvés`;
}

/** The status bar's item while a detection runs, or after it stopped on an error. */
export function shotStatusItem(
  detection: Pick<ShotDetection, 'running' | 'progress' | 'status'>,
): StatusItem | null {
  const base = { id: 'shot', label: 'Détection des plans' };
  if (detection.running) {
    const progress = Math.round(detection.progress * 100);
    return { ...base, progress, tone: 'progress', active: true };
  }
  if (!detection.status || detection.status === CANCELLED_STATUS) return null;
  return { ...base, progress: null, tone: 'error', active: false };
}

/**
 * Shot detection of the open project's video by the native side: its progress, and the plans
 * it finds replacing the automatic ones in one history entry.
 */
export class ShotDetection {
  running = $state(false);
  progress = $state(0);
  foundCount = $state(0);
  /** "Annulé", an error's text, or empty. */
  status = $state('');
  /** Detections started, and those whose plans were added, since the page loaded. */
  runs = $state(0);
  completed = $state(0);
  /** The video's length and frame rate of the last detection. */
  duration = $state(0);
  fps = $state(25);
  readonly #editor: EditorStore;
  readonly #ports: ShotDetectionPorts;
  /** Cancelled while its source was looked for, before the native side had it. */
  #cancelled = false;

  constructor(editor: EditorStore, ports: Partial<ShotDetectionPorts> = {}) {
    this.#editor = editor;
    this.#ports = { ...BRIDGE_PORTS, ...ports };
  }

  /** Runs one detection; true when its plans were applied. */
  async detect(threshold: number): Promise<boolean> {
    const doc = this.#editor.project;
    const duration = doc?.video.source?.duration ?? 0;
    if (this.running) return false;
    if (!doc || !doc.video.source || !(duration > 0)) {
      this.#ports.notice(NO_VIDEO_MESSAGE);
      return false;
    }
    const generation = this.#editor.session.generation;
    Object.assign(this, { running: true, progress: 0, foundCount: 0, status: '', duration });
    this.fps = projectFps(doc);
    this.runs += 1;
    this.#cancelled = false;
    const source = await this.#ports.videoSource(doc).catch(() => null);
    if (!source || this.#cancelled || this.#editor.session.generation !== generation) {
      this.running = false;
      if (!source) this.#ports.notice(VIDEO_MISSING_MESSAGE);
      else this.status = CANCELLED_STATUS;
      return false;
    }
    const level = clamp(threshold, THRESHOLD_RANGE.min, THRESHOLD_RANGE.max);
    const stop = await this.#ports.listen<{ progress: number | null; foundCount: number }>(
      'shot-detection-progress',
      ({ payload }) => {
        this.progress = payload.progress ?? this.progress;
        this.foundCount = payload.foundCount;
      },
    );
    try {
      const times = await this.#ports.invoke<number[]>('detect_shots', {
        videoPath: source.videoPath,
        threshold: level,
        durationSeconds: duration,
        ...(source.bearerToken ? { bearerToken: source.bearerToken } : {}),
      });
      if (this.#editor.session.generation !== generation) {
        this.status = CANCELLED_STATUS;
        return false;
      }
      const applied = this.#editor.applyDetectedShots(times, level, duration);
      if (applied) {
        this.foundCount = times.length;
        this.completed += 1;
      }
      return applied;
    } catch (error) {
      const text = errorText(error);
      this.status = text === 'cancelled' ? CANCELLED_STATUS : text;
      return false;
    } finally {
      stop();
      this.running = false;
    }
  }

  /** Called when the open project changes while a detection runs. */
  async cancel(): Promise<void> {
    if (!this.running) return;
    this.#cancelled = true;
    try {
      await this.#ports.invoke('cancel_shot_detection');
    } catch (error) {
      console.error('cancel_shot_detection failed', error);
    }
  }
}
