/*
 * The band's waveform: 30 s tiles of 500 peaks per second, found in memory, in the native tile
 * cache, or by a native analysis streaming its tiles, and turned into small images near the
 * viewport for the painter.
 */
import { askedOnce } from '$lib/bridge/asked-once';
import type { BandContext, WaveformTile } from './frame';

export const TILE_SECONDS = 30;
export const PEAKS_PER_SECOND = 500;
const KEEP_AROUND = 2;
const RELEASE_BEYOND = 4;
const MAX_IMAGE_WIDTH = 4096;
const MAX_IMAGE_HEIGHT = 512;
const MEMORY_SOURCES = 3;
const BATCH = 8;
const BACKGROUND_DELAY_MS = 150;
const LOG = '[WaveformCanvasManager]';

export type WaveformKind = 'mix' | 'voice';

export interface WaveformSource {
  id: string;
  kind: WaveformKind;
  /** What the native side analyses; none for sources it cannot read locally. */
  analyze?: { sourcePath: string; secondarySourcePath: string | null };
}

export interface CacheInfo {
  sourcePath: string;
  tileDuration: number;
  peaksPerSec: number;
  totalTiles: number;
  fixedGrid: boolean;
}

/** The 2D context a tile is painted with. */
export type WaveContext = BandContext & {
  createLinearGradient(
    x0: number,
    y0: number,
    x1: number,
    y1: number,
  ): { addColorStop(offset: number, colour: string): void };
};

/** The native side as the manager uses it. */
export interface WaveformPorts {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (event: { payload: T }) => void): Promise<() => void>;
  /** A drawing surface of the given device size and the image the painter draws. */
  surface(width: number, height: number): { ctx: WaveContext; image: unknown };
  warn?: (...parts: unknown[]) => void;
  /** Resolves when no gesture of the user's is in progress: the cache is saved then. */
  idle?: () => Promise<void>;
}

interface TileImage {
  image: unknown;
  scale: number;
  height: number;
  light: boolean;
  gain: number;
}

interface Tile {
  status: 'pending' | 'fetching' | 'ready';
  peaks: Float32Array | null;
  image: TileImage | null;
}

/** Base64 in and out of bytes, as the engine offers it (native where it has it). */
const base64 = Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array };
const bytesToBase64 = (Uint8Array.prototype as { toBase64?: () => string }).toBase64;
const CHUNK = 0x1000;

function decodeBase64(text: string): Uint8Array {
  if (base64.fromBase64) return base64.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function encodeBase64(bytes: Uint8Array): string {
  if (bytesToBase64) return bytesToBase64.call(bytes);
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK) as unknown as number[]);
  }
  return btoa(binary);
}

/**
 * Little-endian 32-bit floats from base64; an empty text is an empty tile. Typed arrays hold
 * the host's byte order, little-endian wherever the studio runs (x86-64, arm64).
 */
export function peaksFromBase64(text: string): Float32Array {
  const bytes = decodeBase64(text);
  const peaks = new Float32Array(Math.floor(bytes.length / 4));
  new Uint8Array(peaks.buffer).set(bytes.subarray(0, peaks.byteLength));
  return peaks;
}

export function peaksToBase64(peaks: Float32Array): string {
  return encodeBase64(new Uint8Array(peaks.buffer, peaks.byteOffset, peaks.byteLength));
}

/** Whether a tile image no longer fits what it would be drawn for. */
export function outdated(image: TileImage, want: Omit<TileImage, 'image'>): boolean {
  return (
    Math.abs(want.scale / image.scale - 1) > 0.1 ||
    Math.abs(want.height - image.height) > 2 ||
    want.light !== image.light ||
    Math.abs(want.gain - image.gain) > 0.001
  );
}

/** Draws a tile's peaks as a shape mirrored around the middle, normalised to its loudest. */
export function paintTile(
  ctx: WaveContext,
  peaks: Float32Array,
  width: number,
  height: number,
  gain: number,
  light: boolean,
): void {
  const count = peaks.length;
  ctx.clearRect(0, 0, width, height);
  if (count === 0) return;
  const samples = Math.max(Math.min(200, count), Math.min(width, count));
  const values = new Float32Array(samples);
  let loudest = 0;
  for (let i = 0; i < samples; i++) {
    values[i] = Math.abs(peaks[Math.floor((i / samples) * count)]);
    loudest = Math.max(loudest, values[i]);
  }
  const factor = loudest > 0 ? 1 / loudest : 1;
  const mid = height / 2;
  const ink = light ? '40, 30, 70' : '212, 210, 224';
  const [edge, centre] = light ? [0.06, 0.18] : [0.04, 0.14];
  const gradient = ctx.createLinearGradient(0, 0, 0, height);
  gradient.addColorStop(0, `rgba(${ink}, ${edge})`);
  gradient.addColorStop(0.5, `rgba(${ink}, ${centre})`);
  gradient.addColorStop(1, `rgba(${ink}, ${edge})`);
  ctx.fillStyle = gradient as never;
  ctx.beginPath();
  ctx.moveTo(0, mid);
  for (let i = 0; i < samples; i++) {
    ctx.lineTo((i / samples) * width, mid - Math.min(1, values[i] * factor * gain) * mid);
  }
  ctx.lineTo(width, mid);
  for (let i = samples - 1; i >= 0; i--) {
    ctx.lineTo((i / samples) * width, mid + Math.min(1, values[i] * factor * gain) * mid);
  }
  ctx.closePath();
  ctx.fill();
}

export interface TileView {
  scroll: number;
  width: number;
  pixelsPerSecond: number;
  height: number;
  repaint: () => void;
}

export class WaveformTiles {
  readonly #ports: WaveformPorts;
  #tiles: Tile[] = [];
  #signature = '';
  #generation = 0;
  #source: WaveformSource | null = null;
  #projectId = '';
  #totalDuration = 0;
  #gain = 1;
  #light = false;
  #dpr = 1;
  #jobId: string | null = null;
  #unlisten: (() => void)[] = [];
  #repaint: () => void = () => {};
  readonly #ffmpegReady: () => Promise<unknown>;
  /** Peaks of recently used sources, most recent last. */
  readonly #memory = new Map<string, Float32Array[]>();

  constructor(ports: WaveformPorts) {
    this.#ports = ports;
    this.#ffmpegReady = askedOnce(() => ports.invoke('ffmpeg_ensure_ready'));
  }

  get tileCount(): number {
    return this.#tiles.length;
  }

  get readyCount(): number {
    return this.#tiles.filter((t) => t.status === 'ready').length;
  }

  /** (Re)starts loading; an unchanged source only takes the new gain. */
  load(source: WaveformSource | null, projectId: string, totalDuration: number, gain = 1): void {
    const signature = source
      ? `${projectId}:${source.id}|${source.kind}|${totalDuration}|${source.analyze ? 1 : 0}`
      : '';
    this.setGain(gain);
    if (signature === this.#signature) return;
    this.#stop();
    this.#signature = signature;
    this.#source = source;
    this.#projectId = projectId;
    this.#totalDuration = totalDuration;
    const generation = ++this.#generation;
    const count = source && totalDuration > 0 ? Math.ceil(totalDuration / TILE_SECONDS) : 0;
    const remembered = source ? this.#memory.get(source.id) : undefined;
    this.#tiles = Array.from({ length: count }, (_, i) => {
      const peaks = remembered?.[i] ?? null;
      return { status: peaks ? 'ready' : 'pending', peaks, image: null };
    });
    if (source && this.#tiles.some((t) => t.status !== 'ready')) {
      void this.#fill(source, generation);
    }
  }

  setGain(gain: number): void {
    if (Math.abs(gain - this.#gain) > 0.001) this.#dropImages();
    this.#gain = gain;
  }

  setBgIsLight(light: boolean): void {
    if (light !== this.#light) this.#dropImages();
    this.#light = light;
  }

  setDpr(dpr: number): void {
    if (dpr !== this.#dpr) this.#dropImages();
    this.#dpr = dpr;
  }

  destroy(): void {
    this.#stop();
    this.#tiles = [];
    this.#signature = '';
  }

  #dropImages(): void {
    for (const tile of this.#tiles) tile.image = null;
  }

  #stop(): void {
    this.#generation++;
    for (const stop of this.#unlisten) stop();
    this.#unlisten = [];
    if (this.#jobId) {
      const jobId = this.#jobId;
      this.#jobId = null;
      this.#ports.invoke('proxy_cancel_waveform_extraction', { jobId }).catch(() => {});
    }
  }

  #warn(...parts: unknown[]): void {
    (this.#ports.warn ?? console.warn)(LOG, ...parts);
  }

  #changed(): void {
    const source = this.#source;
    if (source && this.#tiles.every((t) => t.status === 'ready')) {
      this.#memory.delete(source.id);
      this.#memory.set(
        source.id,
        this.#tiles.map((t) => t.peaks ?? new Float32Array(0)),
      );
      while (this.#memory.size > MEMORY_SOURCES) {
        this.#memory.delete(this.#memory.keys().next().value!);
      }
    }
    this.#repaint();
  }

  async #fill(source: WaveformSource, generation: number): Promise<void> {
    const info = await this.#ports
      .invoke<CacheInfo | null>('get_waveform_cache_info', {
        projectId: this.#projectId,
        kind: source.kind,
      })
      .catch((err) => {
        this.#warn('get_waveform_cache_info failed:', err);
        return null;
      });
    if (generation !== this.#generation) return;
    const usable =
      info &&
      info.sourcePath === source.id &&
      info.tileDuration === TILE_SECONDS &&
      info.peaksPerSec === PEAKS_PER_SECOND &&
      (info.fixedGrid || !source.analyze);
    if (usable)
      return this.#fetchCached(source, Math.min(info.totalTiles, this.#tiles.length), generation);
    if (source.analyze) await this.#analyse(source, generation);
  }

  async #fetchCached(source: WaveformSource, count: number, generation: number): Promise<void> {
    const missing = this.#tiles
      .map((tile, index) => ({ tile, index }))
      .filter(({ tile, index }) => index < count && tile.status === 'pending')
      .map(({ index }) => index);
    const first = missing.slice(0, BATCH);
    await this.#fetchTiles(source, first, generation, 'get_waveform_tiles failed:');
    if (missing.length <= BATCH) return;
    await new Promise((resolve) => setTimeout(resolve, BACKGROUND_DELAY_MS));
    for (let i = BATCH; i < missing.length; i += BATCH) {
      if (generation !== this.#generation) return;
      await this.#fetchTiles(
        source,
        missing.slice(i, i + BATCH),
        generation,
        'background batch failed:',
      );
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }

  async #fetchTiles(
    source: WaveformSource,
    indices: number[],
    generation: number,
    failure: string,
  ): Promise<void> {
    if (indices.length === 0) return;
    for (const i of indices) this.#tiles[i].status = 'fetching';
    try {
      const answer = await this.#ports.invoke<{ tiles: (string | null)[] }>('get_waveform_tiles', {
        projectId: this.#projectId,
        tileIndices: indices,
        kind: source.kind,
      });
      if (generation !== this.#generation) return;
      indices.forEach((index, i) => {
        const text = answer.tiles[i];
        const tile = this.#tiles[index];
        if (typeof text === 'string') {
          tile.peaks = peaksFromBase64(text);
          tile.status = 'ready';
        } else tile.status = 'pending';
      });
      this.#changed();
    } catch (err) {
      if (generation !== this.#generation) return;
      this.#warn(failure, err);
      for (const i of indices) this.#tiles[i].status = 'pending';
    }
  }

  async #analyse(source: WaveformSource, generation: number): Promise<void> {
    const analyze = source.analyze!;
    type TileEvent = { jobId: string; tileIndex: number; peaksB64: string };
    const pending: TileEvent[] = [];
    const onTile = (payload: TileEvent) => {
      if (payload.jobId !== this.#jobId) return void pending.push(payload);
      const tile = this.#tiles[payload.tileIndex];
      if (!tile) return;
      tile.peaks = peaksFromBase64(payload.peaksB64);
      tile.status = 'ready';
      this.#changed();
    };
    const onComplete = (payload: { jobId: string }) => {
      if (payload.jobId !== this.#jobId) return;
      this.#jobId = null;
      for (const tile of this.#tiles) {
        if (!tile.peaks) tile.peaks = new Float32Array(0);
        tile.status = 'ready';
      }
      this.#changed();
      void this.#save(source, generation);
    };
    const onError = (payload: { jobId: string; message: string }) => {
      if (payload.jobId !== this.#jobId) return;
      this.#jobId = null;
      this.#warn('waveform:error', payload.message);
    };
    const stops = await Promise.all([
      this.#ports.listen<TileEvent>('waveform:tile', (e) => onTile(e.payload)),
      this.#ports.listen<{ jobId: string }>('waveform:complete', (e) => onComplete(e.payload)),
      this.#ports.listen<{ jobId: string; message: string }>('waveform:error', (e) =>
        onError(e.payload),
      ),
    ]);
    if (generation !== this.#generation) return stops.forEach((stop) => stop());
    this.#unlisten.push(...stops);
    try {
      await this.#ffmpegReady();
      if (generation !== this.#generation) return;
      const jobId = await this.#ports.invoke<string>('proxy_start_waveform_extraction', {
        args: {
          sourcePath: analyze.sourcePath,
          secondarySourcePath: analyze.secondarySourcePath,
          tileDurationSec: TILE_SECONDS,
          peaksPerSec: PEAKS_PER_SECOND,
        },
      });
      if (generation !== this.#generation) {
        this.#ports.invoke('proxy_cancel_waveform_extraction', { jobId }).catch(() => {});
        return;
      }
      this.#jobId = jobId;
      // Tiles that came before the job's id was known.
      for (const event of pending.splice(0)) onTile(event);
    } catch (err) {
      this.#warn('Failed to start extraction:', err);
    }
  }

  async #save(source: WaveformSource, generation: number): Promise<void> {
    await this.#ports.idle?.();
    if (generation !== this.#generation) return;
    try {
      await this.#ports.invoke('save_waveform_cache', {
        projectId: this.#projectId,
        kind: source.kind,
        payload: {
          sourcePath: source.id,
          tileDuration: TILE_SECONDS,
          peaksPerSec: PEAKS_PER_SECOND,
          tiles: this.#tiles.map((t) =>
            t.peaks && t.peaks.length > 0 ? peaksToBase64(t.peaks) : '',
          ),
        },
      });
    } catch (err) {
      this.#warn('save_waveform_cache failed:', err);
    }
  }

  /** Images of the ready tiles near the view; renders missing ones, one outdated per call. */
  getReadyTiles(view: TileView): WaveformTile[] {
    this.#repaint = view.repaint;
    const count = this.#tiles.length;
    if (count === 0 || !(view.pixelsPerSecond > 0)) return [];
    const tilePx = TILE_SECONDS * view.pixelsPerSecond;
    const first = Math.max(0, Math.floor(view.scroll / tilePx) - KEEP_AROUND);
    const last = Math.min(count - 1, Math.ceil((view.scroll + view.width) / tilePx) + KEEP_AROUND);
    const height = Math.min(MAX_IMAGE_HEIGHT, Math.max(1, Math.round(view.height * this.#dpr)));
    let refreshed = false;
    const out: WaveformTile[] = [];
    this.#tiles.forEach((tile, index) => {
      if (index < first - RELEASE_BEYOND || index > last + RELEASE_BEYOND) tile.image = null;
    });
    for (let index = first; index <= last; index++) {
      const tile = this.#tiles[index];
      if (tile.status !== 'ready' || !tile.peaks) continue;
      const duration =
        tile.peaks.length > 0
          ? tile.peaks.length / PEAKS_PER_SECOND
          : Math.min(TILE_SECONDS, this.#totalDuration - index * TILE_SECONDS);
      const want = { scale: view.pixelsPerSecond, height, light: this.#light, gain: this.#gain };
      if (!tile.image) tile.image = this.#render(tile.peaks, duration, want);
      else if (outdated(tile.image, want)) {
        if (!refreshed) {
          refreshed = true;
          tile.image = this.#render(tile.peaks, duration, want);
        } else requestAnimationFrame(() => this.#repaint());
      }
      out.push({ image: tile.image.image, startSec: index * TILE_SECONDS, durationSec: duration });
    }
    return out;
  }

  #render(peaks: Float32Array, duration: number, want: Omit<TileImage, 'image'>): TileImage {
    const cssWidth = Math.max(1, Math.round(duration * want.scale));
    const width = Math.min(MAX_IMAGE_WIDTH, Math.max(1, Math.round(cssWidth * this.#dpr)));
    const { ctx, image } = this.#ports.surface(width, want.height);
    paintTile(ctx, peaks, width, want.height, want.gain, want.light);
    return { image, ...want };
  }
}
