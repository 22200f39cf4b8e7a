/**
 * The shell's one column of toasts. Every toast, wherever its component is mounted, joins it
 * (`inToastStack`), so toasts stack instead of covering one another. The column sits in the
 * window's bottom-right corner above the status bar, or in a corner of an area a workspace
 * names (`placeToasts`) to keep it off the controls the user needs.
 */

export const TOAST_STACK_ID = 've-toast-stack';

/**
 * Distances of the column from the window's edges (px) and the room it may take (null: the
 * window's); past that room the column scrolls rather than cover what lies beyond.
 */
export interface ToastPlace {
  corner: 'bottom-end' | 'top-end';
  top: number;
  right: number;
  bottom: number;
  maxWidth: number | null;
  maxHeight: number | null;
}

const WINDOW_CORNER: ToastPlace = {
  corner: 'bottom-end',
  top: 0,
  right: 0,
  bottom: 0,
  maxWidth: null,
  maxHeight: null,
};

export const toastPlace = $state<ToastPlace>({ ...WINDOW_CORNER });

/** Where the column goes for `area` (its box in the window) and `corner`. */
export function toastPlaceIn(
  area: { top: number; right: number; bottom: number; width: number; height: number },
  corner: ToastPlace['corner'],
  window: { width: number; height: number },
): ToastPlace {
  return {
    corner,
    top: Math.max(0, area.top),
    right: Math.max(0, window.width - area.right),
    bottom: Math.max(0, window.height - area.bottom),
    maxWidth: Math.max(0, area.width),
    maxHeight: Math.max(0, area.height),
  };
}

const MODAL = '[aria-modal="true"]';

/** The areas that asked for the column, latest last: the latest one holds it. */
const asked: { follow: () => void }[] = [];

/**
 * Puts the column in `corner` of `area` (or of the part of it `within` finds, measured anew at
 * each change of its size) until the returned function is called.
 */
export function placeToasts(
  area: HTMLElement,
  corner: ToastPlace['corner'],
  within: (area: HTMLElement) => Element = (area) => area,
): () => void {
  let modal = !!document.querySelector(MODAL);
  const request = {
    follow: () => {
      if (asked.at(-1) !== request) return;
      // A modal dialog over the page hides the area: the column waits in the window's corner.
      if (modal) return void Object.assign(toastPlace, WINDOW_CORNER);
      const box = within(area).getBoundingClientRect();
      Object.assign(
        toastPlace,
        toastPlaceIn(box, corner, { width: window.innerWidth, height: window.innerHeight }),
      );
    },
  };
  asked.push(request);
  request.follow();
  const observer = new ResizeObserver(request.follow);
  observer.observe(area);
  // Only a dialog opening or closing moves the column (the page changes all the time).
  const modals = new MutationObserver(() => {
    if (modal === !!document.querySelector(MODAL)) return;
    modal = !modal;
    request.follow();
  });
  modals.observe(document.body, { childList: true, subtree: true });
  window.addEventListener('resize', request.follow);
  return () => {
    observer.disconnect();
    modals.disconnect();
    window.removeEventListener('resize', request.follow);
    asked.splice(asked.indexOf(request), 1);
    if (asked.length > 0) asked.at(-1)!.follow();
    else Object.assign(toastPlace, WINDOW_CORNER);
  };
}

/**
 * Moves a toast's element into the shell's column (where the page has one). The element must
 * be the only node its block renders; it leaves with its component.
 */
export function inToastStack(node: HTMLElement): { destroy: () => void } {
  const stack = document.getElementById(TOAST_STACK_ID);
  if (stack) stack.appendChild(node);
  return { destroy: () => node.remove() };
}
