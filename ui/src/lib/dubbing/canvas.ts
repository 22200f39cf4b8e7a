/**
 * The 2D context of `canvas` sized `width` × `height` first. Resizing clears a canvas: sized
 * here, just before each drawing, it never clears a drawing made for the same size (a size
 * bound in the template may be set after the drawing that the same change asked for).
 */
export function sizedContext(
  canvas: HTMLCanvasElement | undefined,
  width: number,
  height: number,
): CanvasRenderingContext2D | null {
  if (!canvas) return null;
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  return canvas.getContext('2d');
}
