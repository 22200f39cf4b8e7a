/*
 * The blurred copy of the video behind the preview frame, drawn on 2D canvases: the frame,
 * cropped to the backdrop's aspect, goes into a pyramid of five canvases (the first twice the
 * backdrop's size, each next one half the previous), down to the smallest and back up to the
 * third, which is then drawn at the backdrop's size. Large videos are drawn less often, and a
 * new frame then blends over the previous image.
 */
import type { Size } from '$lib/export/video-plan';

export interface BackdropContext {
  globalAlpha: number;
  imageSmoothingEnabled: boolean;
  clearRect(x: number, y: number, width: number, height: number): void;
  drawImage(
    image: never,
    sx: number,
    sy: number,
    sw: number,
    sh: number,
    dx: number,
    dy: number,
    dw: number,
    dh: number,
  ): void;
}

export interface BackdropSurface {
  canvas: unknown;
  ctx: BackdropContext;
}

/** The picture drawn: a video element (or any image) with its own pixel size. */
export interface BackdropFrame {
  image: unknown;
  width: number;
  height: number;
}

const LEVELS = 5;
/** Level drawn at the backdrop's size once the pyramid is back up. */
const OUTPUT_LEVEL = 2;
/** From this interval between draws (ms), a new frame blends over the previous image. */
export const BLEND_FROM_MS = 60;
export const BLEND_ALPHA = 0.65;

/** Shortest time between two draws of a frame, in ms: its pixel count ÷ 10^8 seconds. */
export function drawInterval(width: number, height: number): number {
  return ((width * height) / 1e8) * 1000;
}

/** The pyramid's sizes: twice the backdrop, then halved at each level (at least 1 pixel). */
export function pyramidSizes(backdrop: Size): Size[] {
  return Array.from({ length: LEVELS }, (_, level) => ({
    width: Math.max(1, Math.round((backdrop.width * 2) / 2 ** level)),
    height: Math.max(1, Math.round((backdrop.height * 2) / 2 ** level)),
  }));
}

/** The centred part of a source that covers a target of another aspect. */
export function coverCrop(source: Size, target: Size): Box {
  const scale = Math.min(source.width / target.width, source.height / target.height);
  const width = target.width * scale;
  const height = target.height * scale;
  return { x: (source.width - width) / 2, y: (source.height - height) / 2, width, height };
}

type Box = { x: number; y: number } & Size;

/** Draws the `box` of `image` over the whole of `to`, smoothed. */
function copy(image: unknown, box: Box, to: BackdropSurface & Size): void {
  to.ctx.globalAlpha = 1;
  to.ctx.imageSmoothingEnabled = true;
  to.ctx.clearRect(0, 0, to.width, to.height);
  to.ctx.drawImage(image as never, box.x, box.y, box.width, box.height, 0, 0, to.width, to.height);
}

export class CanvasBackdrop {
  readonly #levels: (BackdropSurface & Size)[];
  #lastDraw = -Infinity;
  /** Whether an image is there to blend over. */
  #drawn = false;

  constructor(
    private readonly target: BackdropContext,
    private readonly size: Size,
    create: (width: number, height: number) => BackdropSurface,
    private readonly now: () => number = () => performance.now(),
  ) {
    this.#levels = pyramidSizes(size).map((s) => ({ ...create(s.width, s.height), ...s }));
  }

  /**
   * Draws `frame` unless the last draw is too recent for its size; `forced` (pause, seek, load,
   * resize) draws at once and never blends, nor does the first draw. Answers whether it drew.
   */
  draw(frame: BackdropFrame, forced = false): boolean {
    if (!(frame.width > 0 && frame.height > 0)) return false;
    const interval = drawInterval(frame.width, frame.height);
    const at = this.now();
    if (!forced && at - this.#lastDraw < interval) return false;
    this.#lastDraw = at;
    const levels = this.#levels;
    const whole = (s: Size) => ({ x: 0, y: 0, width: s.width, height: s.height });
    copy(frame.image, coverCrop(frame, levels[0]), levels[0]);
    for (let i = 1; i < LEVELS; i++) copy(levels[i - 1].canvas, whole(levels[i - 1]), levels[i]);
    for (let i = LEVELS - 1; i > OUTPUT_LEVEL; i--)
      copy(levels[i].canvas, whole(levels[i]), levels[i - 1]);
    const output = levels[OUTPUT_LEVEL];
    this.target.imageSmoothingEnabled = true;
    const blend = this.#drawn && !forced && interval >= BLEND_FROM_MS;
    this.target.globalAlpha = blend ? BLEND_ALPHA : 1;
    const { width, height } = this.size;
    this.target.drawImage(
      output.canvas as never,
      0,
      0,
      output.width,
      output.height,
      0,
      0,
      width,
      height,
    );
    this.target.globalAlpha = 1;
    this.#drawn = true;
    return true;
  }
}
