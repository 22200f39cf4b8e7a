/** What a press listens to until it ends: its moves, its release and cancel, and keys meanwhile. */
export interface PointerSessionHandlers {
  move(event: PointerEvent): void;
  up(event: PointerEvent): void;
  /** The cancel of the press; `up` when not given. */
  cancel?(event: PointerEvent): void;
  /** Keys on the window during the press, in the capture phase (down and, with `keyUp`, up). */
  key?(event: KeyboardEvent): void;
  keyUp?: boolean;
}

/**
 * Listens to a press's moves and end on `target` until the returned removal runs; the removal
 * may run more than once.
 */
export function pointerSession(
  target: EventTarget,
  handlers: PointerSessionHandlers,
  keys: EventTarget = window,
): () => void {
  const move = (event: Event) => handlers.move(event as PointerEvent);
  const up = (event: Event) => handlers.up(event as PointerEvent);
  const cancel = (event: Event) => (handlers.cancel ?? handlers.up)(event as PointerEvent);
  const key = (event: Event) => handlers.key?.(event as KeyboardEvent);
  const keyEvents = handlers.key ? (handlers.keyUp ? ['keydown', 'keyup'] : ['keydown']) : [];
  target.addEventListener('pointermove', move);
  target.addEventListener('pointerup', up);
  target.addEventListener('pointercancel', cancel);
  for (const type of keyEvents) keys.addEventListener(type, key, true);
  return () => {
    target.removeEventListener('pointermove', move);
    target.removeEventListener('pointerup', up);
    target.removeEventListener('pointercancel', cancel);
    for (const type of keyEvents) keys.removeEventListener(type, key, true);
  };
}
