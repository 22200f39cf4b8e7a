/**
 * The transport of a media that is not the editor's (a preview, an exported file): volume,
 * mute and speed are the media's own.
 */
import type { MediaClock } from './media-clock';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * What a transport bar asks of its media: these controls for a preview or an exported file,
 * the editor's `Transport` (the project's settings) for the editor's player.
 */
export type TransportControls = Pick<
  MediaControls,
  'toggle' | 'seek' | 'seekBy' | 'setVolume' | 'nudgeVolume' | 'toggleMute' | 'setRate'
>;

export class MediaControls {
  readonly #media: () => MediaClock | null;

  constructor(media: () => MediaClock | null) {
    this.#media = media;
  }

  toggle(): void {
    const media = this.#media();
    if (!media) return;
    if (media.paused) void media.play();
    else media.pause();
  }

  /** Seeks to `t` within the media's length; nothing while its length is unknown. */
  seek(t: number): void {
    const media = this.#media();
    const duration = media?.duration ?? 0;
    if (!media || !Number.isFinite(duration) || duration <= 0 || !Number.isFinite(t)) return;
    media.currentTime = clamp(t, 0, duration);
  }

  seekBy(seconds: number): void {
    const media = this.#media();
    if (media) this.seek(media.currentTime + seconds);
  }

  setVolume(v: number): void {
    const media = this.#media();
    if (!media || !Number.isFinite(v)) return;
    const volume = clamp(v, 0, 1);
    media.volume = volume;
    media.muted = volume === 0;
  }

  nudgeVolume(delta: number): void {
    const media = this.#media();
    if (media) this.setVolume(media.volume + delta);
  }

  toggleMute(): void {
    const media = this.#media();
    if (media) media.muted = !media.muted;
  }

  setRate(rate: number): void {
    const media = this.#media();
    if (media && Number.isFinite(rate) && rate >= 0.05 && rate <= 4) media.playbackRate = rate;
  }
}
