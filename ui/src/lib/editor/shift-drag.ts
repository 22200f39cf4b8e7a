/*
 * Dragging the band while its global shift runs: the offset follows the pointer's horizontal
 * movement, plus the scrolling done meanwhile, in band seconds, from the offset the press found.
 * A right button pressed during the drag (or at any time of the shift) cancels the whole shift.
 */

/** What the drag moves: the editor store's global shift. */
export interface ShiftTarget {
  readonly shiftOffset: number | null;
  setZezeraShiftOffset(offset: number): void;
  cancelZezeraShift(): void;
}

/** The pointer during the drag: x in CSS px, the band's scroll, the buttons held. */
export interface ShiftPointer {
  x: number;
  scroll: number;
  buttons: number;
}

/** The right button's bit in `PointerEvent.buttons`. */
const RIGHT_BUTTON = 2;

export class ShiftDrag {
  readonly #startOffset: number;
  #over = false;

  constructor(
    private readonly target: ShiftTarget,
    private readonly startX: number,
    private readonly startScroll: number,
  ) {
    this.#startOffset = target.shiftOffset ?? 0;
  }

  /** False once the drag was cancelled or the shift ended by other means. */
  get active(): boolean {
    return !this.#over && this.target.shiftOffset !== null;
  }

  /** Follows the pointer at `pixelsPerSecond`; the right button cancels the shift. */
  move(pointer: ShiftPointer, pixelsPerSecond: number): void {
    if (!this.active) return;
    if (pointer.buttons & RIGHT_BUTTON) return this.cancel();
    const moved = pointer.x - this.startX + (pointer.scroll - this.startScroll);
    this.target.setZezeraShiftOffset(this.#startOffset + moved / pixelsPerSecond);
  }

  /** Puts every item back where the shift found it and ends the shift. */
  cancel(): void {
    this.#over = true;
    this.target.cancelZezeraShift();
  }

  /** The pointer was released: the offset stays until the shift is applied or cancelled. */
  release(): void {
    this.#over = true;
  }
}
