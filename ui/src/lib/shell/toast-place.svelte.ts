/**
 * Where the shell's stack of progress toasts sits: its own bottom-left corner, or a corner a
 * workspace asks for to keep it off its controls; `top` is the asked area's top edge (px).
 */
export const toastPlace = $state<{
  corner: 'bottom-start' | 'bottom-end' | 'top-end';
  top: number;
}>({ corner: 'bottom-start', top: 0 });

/**
 * Puts the stack in `corner` of `area` (the window's bottom right, or the area's top right)
 * until the returned function is called.
 */
export function placeToasts(area: HTMLElement, corner: 'bottom-end' | 'top-end'): () => void {
  const follow = () => (toastPlace.top = area.getBoundingClientRect().top);
  follow();
  toastPlace.corner = corner;
  const observer = new ResizeObserver(follow);
  observer.observe(area);
  return () => {
    observer.disconnect();
    toastPlace.corner = 'bottom-start';
  };
}
