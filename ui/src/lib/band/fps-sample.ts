/*
 * The band's frame-rate samples for the usage analytics ("perf.timeline_fps_sample"): after each
 * playback longer than 5 s, and every 300 s while paused, from 5 s of display frames.
 */

export const FPS_SAMPLE_EVENT = 'perf.timeline_fps_sample';
/** Paused, a sample is measured this often (ms)… */
export const EDIT_SAMPLE_EVERY_MS = 300_000;
/** …over this long (ms); a playback counts once it lasted longer than this. */
export const SAMPLE_SPAN_MS = 5_000;

export interface FpsSamplerPorts {
  track: (event: string, properties: Record<string, unknown>) => void;
  every: (run: () => void, ms: number) => () => void;
  /** Counts the display frames for `ms`, then gives how many there were. */
  countFrames: (ms: number) => Promise<number>;
}

export class FpsSampler {
  readonly #ports: FpsSamplerPorts;

  constructor(ports: FpsSamplerPorts) {
    this.#ports = ports;
  }

  /** A playback ended after `seconds` at `fps` frames a second. */
  playback(rate: { seconds: number; fps: number } | null): void {
    if (!rate || rate.seconds * 1000 <= SAMPLE_SPAN_MS) return;
    this.#send('playback', rate.fps);
  }

  /** Samples while `paused()` holds, every 300 s; returns the stop. */
  watchPaused(paused: () => boolean): () => void {
    let measuring = false;
    return this.#ports.every(() => {
      if (measuring || !paused()) return;
      measuring = true;
      void this.#ports.countFrames(SAMPLE_SPAN_MS).then((frames) => {
        measuring = false;
        if (paused()) this.#send('edit', frames / (SAMPLE_SPAN_MS / 1000));
      });
    }, EDIT_SAMPLE_EVERY_MS);
  }

  #send(mode: 'edit' | 'playback', fps: number): void {
    this.#ports.track(FPS_SAMPLE_EVENT, {
      mode,
      renderer: 'canvas',
      fps: Math.round(fps * 10) / 10,
    });
  }
}

/** The display frames counted by the page's animation frames. */
export function countAnimationFrames(ms: number): Promise<number> {
  return new Promise((resolve) => {
    let frames = 0;
    const start = performance.now();
    const tick = (now: number) => {
      if (now - start >= ms) return resolve(frames);
      frames++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}
