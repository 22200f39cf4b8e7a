/* Drop-down menus kept inside the window: a menu opens upwards when it does not fit below its
 * button and there is more room above, and scrolls within the room it has. */

import { boxScale } from './zoom';

/** Margin kept between a menu and the window's edge, in viewport pixels. */
const EDGE = 8;

export interface MenuRoom {
  up: boolean;
  /** The menu's greatest height, in viewport pixels. */
  maxHeight: number;
}

/** Where a menu of `height` goes, opened below `top` or above `anchorTop`, in a `viewport` this high. */
export function menuRoom(
  place: { top: number; anchorTop: number },
  height: number,
  viewport: number,
): MenuRoom {
  const below = viewport - EDGE - place.top;
  const above = place.anchorTop - EDGE;
  const up = height > below && above > below;
  return { up, maxHeight: Math.max(0, up ? above : below) };
}

/** Attachment for a menu positioned under its anchor (its parent): keeps it in the window. */
export function fitInWindow(menu: HTMLElement): void {
  const anchor = menu.parentElement;
  if (!anchor) return;
  const room = menuRoom(
    { top: menu.getBoundingClientRect().top, anchorTop: anchor.getBoundingClientRect().top },
    menu.getBoundingClientRect().height,
    window.innerHeight,
  );
  menu.classList.toggle('up', room.up);
  menu.style.maxHeight = `${room.maxHeight / boxScale(document)}px`;
  menu.style.overflowY = 'auto';
}
