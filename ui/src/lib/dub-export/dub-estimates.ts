/* Estimates shown for a dub export: time left while it runs, weight before it starts. */
import type { DubExportOptions } from './dub-options';
import { frenchNumber } from '$lib/format/numbers';

/** Events closer than this only raise the percentage. */
const MIN_EVENT_GAP_MS = 150;

/**
 * Time left from percentages: the rate is smoothed (0.7 old, 0.3 new) over events at least
 * 150 ms apart; an estimate exists once the rate is positive and 3 % is reached or 8 s passed.
 */
export class TimeLeftEstimator {
  #lastEventAtMs: number;
  #lastPercent = 0;
  #pctPerSec: number | null = null;

  constructor(private readonly startedAtMs: number) {
    this.#lastEventAtMs = startedAtMs;
  }

  update(percent: number, atMs: number): void {
    const elapsed = (atMs - this.#lastEventAtMs) / 1000;
    if (atMs - this.#lastEventAtMs < MIN_EVENT_GAP_MS) {
      this.#lastPercent = Math.max(this.#lastPercent, percent);
      return;
    }
    const rate = (percent - this.#lastPercent) / elapsed;
    this.#pctPerSec = this.#pctPerSec === null ? rate : 0.7 * this.#pctPerSec + 0.3 * rate;
    this.#lastPercent = Math.max(this.#lastPercent, percent);
    this.#lastEventAtMs = atMs;
  }

  /** Seconds left at `nowMs`, or null while there is no estimate yet. */
  secondsLeft(nowMs: number): number | null {
    const rate = this.#pctPerSec;
    const ready = this.#lastPercent >= 3 || nowMs - this.startedAtMs >= 8000;
    if (rate === null || rate <= 0 || !ready) return null;
    const left = Math.max(
      0,
      (100 - this.#lastPercent) / rate - (nowMs - this.#lastEventAtMs) / 1000,
    );
    return left < 60 ? Math.ceil(left / 10) * 10 : Math.round(left);
  }
}

/** "≈ 10 s", "≈ 4 min", "≈ 1 h 05". */
export function formatTimeLeft(seconds: number): string {
  if (seconds < 60) return `≈ ${Math.max(10, seconds)} s`;
  if (seconds < 3600) return `≈ ${Math.round(seconds / 60)} min`;
  const minutes = Math.round(seconds / 60);
  return `≈ ${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, '0')}`;
}

const K: Record<DubExportOptions['quality'], [number, number]> = {
  low: [0.045, 0.06],
  medium: [0.07, 0.1],
  high: [0.1, 0.15],
  ultra: [0.14, 0.2],
};

export interface VideoEstimateInput {
  options: DubExportOptions;
  width: number;
  height: number;
  fps: number;
  durationSec: number;
  sourceDurationSec: number;
  sourceBytes: number | null;
  /** Null while the encoders are unknown. */
  hevcAvailable: boolean | null;
}

/** Video bitrate in kbit/s: the manual one, else from the picture and the quality. */
export function videoBitrateKbps(input: VideoEstimateInput): number {
  const { options } = input;
  if (options.videoBitrateKbps !== null) return options.videoBitrateKbps;
  const hevc =
    options.codec === 'hevc' || (options.codec === 'auto' && input.hevcAvailable !== false);
  const k = K[options.quality][hevc ? 0 : 1];
  return Math.max(
    2000,
    Math.round((input.width * input.height * Math.max(1, input.fps) * k) / 1000),
  );
}

/** Bytes of the dubbed video, or null for a copy without the source's size. */
export function estimateVideoBytes(input: VideoEstimateInput, copy: boolean): number | null {
  const { options, durationSec } = input;
  const aac =
    options.videoAudio === 'none' ? 0 : ((options.audioBitrateKbps * 1000) / 8) * durationSec;
  if (copy) {
    if (input.sourceBytes === null || input.sourceDurationSec <= 0) return null;
    return input.sourceBytes * Math.min(1, durationSec / input.sourceDurationSec) + aac;
  }
  return ((videoBitrateKbps(input) * 1000) / 8) * durationSec + aac;
}

/** Bytes of audio files lasting `totalSec` seconds together. */
export function estimateAudioBytes(
  options: DubExportOptions,
  totalSec: number,
  files: number,
): number {
  if (options.audioFormat === 'mp3') return ((options.mp3BitrateKbps * 1000) / 8) * totalSec;
  const header = options.audioFormat === 'bwf' ? 700 : 44;
  return 48_000 * 2 * (options.bitDepth / 8) * totalSec + header * files;
}

export function formatEstimatedSize(bytes: number): string {
  if (bytes >= 1e9) return `≈ ${frenchNumber(bytes / 1e9, 1)} Go`;
  if (bytes >= 1e6) return `≈ ${frenchNumber(bytes / 1e6)} Mo`;
  return `≈ ${frenchNumber(bytes / 1e3)} Ko`;
}

export function formatBitrate(kbps: number): string {
  return kbps >= 1000 ? `${frenchNumber(kbps / 1000, 1)} Mbit/s` : `${frenchNumber(kbps)} kbit/s`;
}

/** Overall percentage of a batch from one job's progress, never going back. */
export function batchPercent(
  previous: number,
  currentFile: number,
  totalFiles: number,
  p: number,
): number {
  const overall = ((currentFile - 1 + Math.min(100, Math.max(0, p)) / 100) / totalFiles) * 100;
  return Math.max(previous, Math.min(100, overall));
}
