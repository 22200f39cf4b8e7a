/**
 * The picture–sound synchronisation test: a local video played through the engine on the
 * chosen output, its picture muted in the test's own element, kept on the sound as in the
 * editor. It reads out the gap between picture and sound, the largest gap since each start or
 * seek, and the underruns, and logs "[audio-tempo-sync]" lines for the first 30 s of each play.
 */
import type { OutputSelection, PlaybackPhase, PlayerEngine } from './audio-engine';
import { NativePlayer, type PictureElement } from './native-player';
import { frenchNumber } from '$lib/format/numbers';

export const SYNC_SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2];
export const VIDEO_FILTER = {
  name: 'Vidéo',
  extensions: ['mp4', 'mov', 'mkv', 'webm', 'm4v', 'avi'],
};
export const PICTURE_FAILED =
  'Cette vidéo ne peut pas être affichée. Essayez un fichier MP4 H.264.';

const PHASES: Record<PlaybackPhase, string> = {
  preparing: 'Préparation',
  paused: 'En pause',
  playing: 'Lecture',
  buffering: 'Mise en mémoire',
  ended: 'Terminé',
  error: 'Interrompu',
};
const SAMPLE_MS = 40;
const SETTLE_MS = 1000;
const LOG_WINDOW_MS = 30_000;
const LOG_EVERY_MS = 1000;
const LOG_LIMIT = 120;

/** "+12,3 ms", "−4,0 ms"; "Indisponible" without a measure. */
export function gapText(ms: number | null): string {
  if (ms === null || !Number.isFinite(ms)) return 'Indisponible';
  const sign = ms < 0 ? '−' : '+';
  return `${sign}${frenchNumber(Math.abs(ms), 1)} ms`;
}

export interface SyncTestOptions {
  engine: PlayerEngine;
  now?: () => number;
  log?: (line: string) => void;
}

export class SyncTest {
  player: NativePlayer | null = $state.raw(null);
  path: string | null = $state(null);
  phase = $state('Choisissez une vidéo');
  position = $state(0);
  duration = $state(0);
  /** Picture time minus audible time, ms. */
  gapMs: number | null = $state(null);
  maxGapMs: number | null = $state(null);
  underruns = $state(0);
  loop: [number, number] = $state([0, 0]);
  looping = $state(false);
  pictureError: string | null = $state(null);
  playerError: string | null = $state(null);
  /** A command of the test is with the engine: play and pause wait until it is answered. */
  commandRunning = $state(false);

  readonly #o: SyncTestOptions;
  readonly #now: () => number;
  readonly #log: (line: string) => void;
  #video: PictureElement | null = null;
  #timer: ReturnType<typeof setInterval> | null = null;
  /** Gaps count toward the largest from this moment (1 s after a start or a seek). */
  #measureFrom = Number.POSITIVE_INFINITY;
  #playedAt = -1;
  #lastLogAt = Number.NEGATIVE_INFINITY;
  #lastLoggedPhase = '';
  #logged = 0;
  /** Commands of the present player not yet answered. */
  #running = 0;

  constructor(options: SyncTestOptions) {
    this.#o = options;
    this.#now = options.now ?? (() => performance.now());
    this.#log = options.log ?? ((line) => console.info(line));
  }

  /** Plays `path` on `selection`; the previous test player closes first. */
  choose(path: string, video: PictureElement, selection: OutputSelection): void {
    this.close();
    this.path = path;
    this.#video = video;
    this.pictureError = null;
    this.playerError = null;
    this.gapMs = null;
    this.maxGapMs = null;
    this.underruns = 0;
    this.looping = false;
    this.#logged = 0;
    const player = new NativePlayer({
      projectId: 'sync-test',
      duration: 0,
      selection,
      localPath: path,
      video,
      engine: this.#o.engine,
      pendingPerKind: true,
      seekRefusalRestores: true,
      now: this.#now,
      onChange: (problem) => (this.playerError = problem?.message ?? null),
    });
    player.addEventListener('loadedmetadata', () => {
      this.duration = player.duration;
      this.loop = [0, Math.min(5, player.duration)];
    });
    const restart = () => (this.#measureFrom = this.#now() + SETTLE_MS);
    player.addEventListener('seeking', restart);
    player.addEventListener('play', () => {
      restart();
      this.#playedAt = this.#now();
    });
    this.player = player;
    this.#timer = setInterval(() => this.#sample(), SAMPLE_MS);
  }

  /** Play, or pause while playing; nothing while seeking or while a command runs. */
  togglePlay(): void {
    const player = this.player;
    if (!player || player.seeking || this.commandRunning) return;
    this.#command(player, () => (player.paused ? player.play() : player.pause()));
  }

  seek(seconds: number): void {
    const player = this.player;
    if (player) this.#command(player, () => void (player.currentTime = seconds));
  }

  setSpeed(speed: number): void {
    const player = this.player;
    if (player) this.#command(player, () => void (player.playbackRate = speed));
  }

  setGain(gain: number): void {
    const player = this.player;
    if (player) this.#command(player, () => void (player.volume = gain));
  }

  /** Gives `player` a command and counts it as running until the engine has answered it. */
  #command(player: NativePlayer, send: () => Promise<void> | void): void {
    this.#running++;
    this.commandRunning = true;
    void (async () => {
      try {
        await send();
        await player.settled();
      } finally {
        if (player === this.player && --this.#running === 0) this.commandRunning = false;
      }
    })();
  }

  /** The picture cannot be shown: the test says so and pauses. */
  pictureFailed(): void {
    this.pictureError = PICTURE_FAILED;
    this.player?.pause();
  }

  toggleLoop(): void {
    const player = this.player;
    if (!player) return;
    this.looping = !this.looping;
    player.setLoop(this.looping ? this.loop : null);
  }

  setLoopEdge(edge: 0 | 1, seconds: number): void {
    if (!Number.isFinite(seconds)) return;
    const next: [number, number] = [...this.loop];
    next[edge] = Math.min(Math.max(0, seconds), this.duration);
    if (next[1] <= next[0]) return;
    this.loop = next;
    if (this.looping) this.player?.setLoop(next);
  }

  close(): void {
    if (this.#timer) clearInterval(this.#timer);
    this.#timer = null;
    void this.player?.dispose();
    this.player = null;
    this.#running = 0;
    this.commandRunning = false;
    this.path = null;
    this.phase = 'Choisissez une vidéo';
    this.#measureFrom = Number.POSITIVE_INFINITY;
    this.#playedAt = -1;
  }

  #sample(): void {
    const player = this.player;
    const snapshot = player?.snapshot;
    if (!player || !snapshot) return;
    const now = this.#now();
    this.phase = PHASES[snapshot.phase] ?? snapshot.phase;
    this.position = player.currentTime;
    this.underruns = snapshot.underruns;
    const heard = player.clockAdvancing ? player.audiblePosition(now) : null;
    const video = this.#video;
    this.gapMs = heard !== null && video ? (video.currentTime - heard) * 1000 : null;
    if (this.gapMs !== null && now >= this.#measureFrom) {
      this.maxGapMs =
        this.maxGapMs === null || Math.abs(this.gapMs) > Math.abs(this.maxGapMs)
          ? this.gapMs
          : this.maxGapMs;
    }
    this.#logLine(now, snapshot.phase, snapshot);
  }

  #logLine(now: number, phase: string, snapshot: NonNullable<NativePlayer['snapshot']>): void {
    if (this.#playedAt < 0 || now - this.#playedAt > LOG_WINDOW_MS || this.#logged >= LOG_LIMIT) {
      return;
    }
    if (now - this.#lastLogAt < LOG_EVERY_MS && phase === this.#lastLoggedPhase) return;
    this.#lastLogAt = now;
    this.#lastLoggedPhase = phase;
    this.#logged++;
    this.#log(
      `[audio-tempo-sync] ${JSON.stringify({
        at: Math.round(now - this.#playedAt),
        generation: snapshot.generation,
        phase,
        advancing: snapshot.advancing,
        deltaMs: this.gapMs === null ? null : Math.round(this.gapMs * 10) / 10,
        clockRate: snapshot.clockRate ?? null,
        speed: snapshot.speed,
        underruns: snapshot.underruns,
      })}`,
    );
  }
}
