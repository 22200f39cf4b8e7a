/**
 * The editor's transport: play, pause, seeks, frame steps, speed, loop, volume and mute over
 * the media clock, and the keys that drive it. Volume, mute and speed are the project's video
 * settings (the mix plan carries them to the engine), never the element's own.
 */
import { frameIndex } from '$lib/document/timecode';
import type { ZezeraProject } from '$lib/document/types';
import { isTypingPlace } from '$lib/shell/keyboard-guard';
import type { MediaClock } from './media-clock';

/** The project's video settings the transport writes. */
export type VideoSettingsPatch = Partial<
  Pick<ZezeraProject['video'], 'volume' | 'isMuted' | 'playbackSpeed'>
>;

export interface TransportOptions {
  clock: () => MediaClock | null;
  project: () => ZezeraProject | null;
  writeVideoSettings: (patch: VideoSettingsPatch) => void;
  /** Moves the playhead (and the media) by whole frames; the band keeps it in view. */
  nudgeFrames: (frames: number) => boolean;
  /** The end a seek may reach: the duration, or how far a growing proxy has come. */
  seekableEnd: (duration: number) => number;
}

export const DEFAULT_VOLUME = 75;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The project's volume, 0 to 100; 75 when the settings have none. */
export function projectVolume(project: ZezeraProject | null): number {
  const volume = project?.video.volume;
  return typeof volume === 'number' && Number.isFinite(volume) ? volume : DEFAULT_VOLUME;
}

export class Transport {
  readonly #o: TransportOptions;

  constructor(options: TransportOptions) {
    this.#o = options;
  }

  get #duration(): number {
    const clock = this.#o.clock();
    const duration = clock?.duration ?? 0;
    return Number.isFinite(duration) ? duration : 0;
  }

  play(): void {
    void this.#o.clock()?.play();
  }

  pause(): void {
    this.#o.clock()?.pause();
  }

  toggle(): void {
    const clock = this.#o.clock();
    if (!clock) return;
    if (clock.paused) void clock.play();
    else clock.pause();
  }

  /** Seeks to `t` within [0, the seekable end]. */
  seek(t: number): void {
    const clock = this.#o.clock();
    const duration = this.#duration;
    if (!clock || !(duration > 0) || !Number.isFinite(t)) return;
    clock.currentTime = clamp(t, 0, this.#o.seekableEnd(duration));
  }

  seekBy(seconds: number): void {
    const clock = this.#o.clock();
    if (clock) this.seek(clock.currentTime + seconds);
  }

  /** One or more frames from the frame under the playhead; never past the seekable end. */
  step(frames: number): boolean {
    const project = this.#o.project();
    const clock = this.#o.clock();
    if (!project || !clock) return false;
    const fps =
      project.video.source?.fps && project.video.source.fps > 0 ? project.video.source.fps : 25;
    const next = (frameIndex(project.timeline.playheadPosition, fps) + frames) / fps;
    if (frames > 0 && next > this.#o.seekableEnd(this.#duration || Infinity)) return false;
    if (!clock.paused) clock.pause();
    return this.#o.nudgeFrames(frames);
  }

  /** Plays from `from` and stops by itself at `stopAt`. */
  playRange(from: number, stopAt: number): void {
    const clock = this.#o.clock() as (MediaClock & { setStopAt?(t: number | null): void }) | null;
    if (!clock) return;
    this.seek(from);
    clock.setStopAt?.(stopAt);
    void clock.play();
  }

  setRate(rate: number): void {
    if (!Number.isFinite(rate) || rate < 0.05 || rate > 4) return;
    this.#o.writeVideoSettings({ playbackSpeed: rate });
  }

  setVolume(v: number): void {
    const volume = clamp(v, 0, 1);
    this.#o.writeVideoSettings({ volume: Math.round(volume * 100), isMuted: volume === 0 });
  }

  nudgeVolume(delta: number): void {
    this.setVolume(projectVolume(this.#o.project()) / 100 + delta);
  }

  toggleMute(): void {
    const project = this.#o.project();
    if (project) this.#o.writeVideoSettings({ isMuted: !project.video.isMuted });
  }

  setLoop(range: [number, number] | null): void {
    const clock = this.#o.clock() as
      (MediaClock & { setLoop?(r: [number, number] | null): void }) | null;
    clock?.setLoop?.(range);
  }
}

/**
 * The transport's keys (window, capture phase): Space or K plays and pauses, M mutes, the
 * arrows seek by 5 s and change the volume by 0.05, F toggles the picture's full screen.
 * Returns whether the key was handled.
 */
export function handleTransportKey(
  event: Pick<KeyboardEvent, 'key' | 'target' | 'ctrlKey' | 'metaKey' | 'altKey'>,
  transport: Pick<Transport, 'toggle' | 'toggleMute' | 'seekBy' | 'nudgeVolume'>,
  fullscreen?: () => void,
): boolean {
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  const target = event.target instanceof Element ? event.target : null;
  // Widgets that move between their own items with the arrows keep them.
  const widgets =
    '[role="menu"], [role="listbox"], [role="combobox"], [role="tablist"], [role="radiogroup"], [aria-haspopup]';
  if (target?.closest(widgets)) {
    return false;
  }
  const slider = target instanceof HTMLInputElement && target.type === 'range';
  const typing = !slider && isTypingPlace(target);
  const inInput = target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
  switch (event.key) {
    case ' ':
    case 'k':
    case 'K':
      if (typing) return false;
      transport.toggle();
      return true;
    case 'm':
    case 'M':
      if (typing) return false;
      transport.toggleMute();
      return true;
    case 'f':
    case 'F':
      if (typing || !fullscreen) return false;
      fullscreen();
      return true;
    case 'ArrowLeft':
    case 'ArrowRight':
      if (inInput || typing) return false;
      transport.seekBy(event.key === 'ArrowLeft' ? -5 : 5);
      return true;
    case 'ArrowUp':
    case 'ArrowDown':
      if (inInput || typing) return false;
      transport.nudgeVolume(event.key === 'ArrowUp' ? 0.05 : -0.05);
      return true;
    default:
      return false;
  }
}

const two = (n: number) => String(n).padStart(2, '0');
const wholeSeconds = (seconds: number) =>
  Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;

/** "mm:ss", the minutes going past 59 ("75:00"); "00:00" for a negative or unknown time. */
export function minutesText(seconds: number): string {
  const whole = wholeSeconds(seconds);
  return `${two(Math.floor(whole / 60))}:${two(whole % 60)}`;
}

/** "mm:ss", or "h:mm:ss" from one hour. */
export function durationText(seconds: number): string {
  const whole = wholeSeconds(seconds);
  const h = Math.floor(whole / 3600);
  return h > 0 ? `${h}:${minutesText(whole % 3600)}` : minutesText(whole);
}
