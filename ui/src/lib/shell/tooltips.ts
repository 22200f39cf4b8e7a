/* The page's tooltips: every element's `title` becomes a tooltip of the page, shown after the
 * pointer (or the keyboard focus) rests on the element, tied to it by `aria-describedby`. The
 * `title` attribute is moved to `data-tooltip` as soon as it appears, so the web view never shows
 * a tooltip of its own; an element that took its accessible name from its `title` keeps that
 * name as its `aria-label`. */

export const TOOLTIP_DELAY_MS = 300;
export const TOOLTIP_ID = 've-tooltip';
const TEXT = 'tooltip';
/** Marks an `aria-label` this module gave, which follows the tooltip's text. */
const NAMED = 'data-tooltip-named';

export interface TooltipView {
  text: string;
  anchor: Element;
}

/** Whether the element's accessible name came only from its `title`. */
function namedByTitle(element: Element): boolean {
  if (element.hasAttribute('aria-labelledby')) return false;
  if (element.hasAttribute('aria-label') && !element.hasAttribute(NAMED)) return false;
  const labels = (element as HTMLInputElement).labels;
  if (labels && labels.length > 0) return false;
  if (element instanceof HTMLImageElement && element.alt) return false;
  return !element.textContent?.trim();
}

/** Moves the element's `title` to its tooltip text; an empty title removes the tooltip. */
export function adoptTitle(element: Element): void {
  const title = element.getAttribute('title');
  if (title === null || !(element instanceof HTMLElement)) return;
  element.removeAttribute('title');
  if (namedByTitle(element)) {
    if (title) element.setAttribute('aria-label', title);
    else element.removeAttribute('aria-label');
    element.setAttribute(NAMED, '');
  }
  if (title) element.dataset[TEXT] = title;
  else delete element.dataset[TEXT];
}

/** Adopts the titles of `root` and of everything inside it. */
export function adoptTitles(root: Element): void {
  adoptTitle(root);
  for (const element of root.querySelectorAll('[title]')) adoptTitle(element);
}

function describedBy(element: Element, tied: boolean): void {
  const ids = (element.getAttribute('aria-describedby') ?? '').split(/\s+/).filter(Boolean);
  const others = ids.filter((id) => id !== TOOLTIP_ID);
  const next = tied ? [...others, TOOLTIP_ID] : others;
  if (next.length) element.setAttribute('aria-describedby', next.join(' '));
  else element.removeAttribute('aria-describedby');
}

export interface TooltipOptions {
  /** Whether tooltips show (the `showTooltips` preference). */
  enabled: () => boolean;
  /** Called with the tooltip to show, or null to hide it. */
  show: (view: TooltipView | null) => void;
  delay?: number;
}

export interface TooltipWatch {
  hide(): void;
  stop(): void;
}

/** Watches `doc` for titles and for the pointer and focus resting on elements with a tooltip. */
export function watchTooltips(doc: Document, options: TooltipOptions): TooltipWatch {
  const delay = options.delay ?? TOOLTIP_DELAY_MS;
  let pending: Element | null = null;
  let shown: Element | null = null;
  /** Pressed: no tooltip until the pointer leaves that element. */
  let pressed: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const anchorOf = (target: EventTarget | null) =>
    target instanceof Element ? target.closest('[data-tooltip]') : null;

  function cancel(): void {
    if (timer) clearTimeout(timer);
    timer = null;
    pending = null;
  }

  function hide(): void {
    cancel();
    if (!shown) return;
    describedBy(shown, false);
    shown = null;
    options.show(null);
  }

  function reveal(anchor: Element): void {
    timer = null;
    pending = null;
    const text = (anchor as HTMLElement).dataset[TEXT];
    if (!text || !anchor.isConnected || !options.enabled()) return;
    describedBy(anchor, true);
    shown = anchor;
    options.show({ text, anchor });
  }

  /** Waits `delay` of rest on `anchor`, restarting on every call. */
  function rest(anchor: Element): void {
    if (shown === anchor) return;
    if (shown) hide();
    cancel();
    pending = anchor;
    timer = setTimeout(() => reveal(anchor), delay);
  }

  const onpointerover = (event: PointerEvent) => {
    const anchor = anchorOf(event.target);
    if (!anchor) return hide();
    if (anchor !== pressed) rest(anchor);
  };
  const onpointermove = (event: PointerEvent) => {
    const anchor = anchorOf(event.target);
    if (anchor && anchor === pending) rest(anchor);
  };
  const onpointerout = (event: PointerEvent) => {
    const from = anchorOf(event.target);
    if (!from || (event.relatedTarget instanceof Node && from.contains(event.relatedTarget)))
      return;
    if (from === pressed) pressed = null;
    if (from === pending || from === shown) hide();
  };
  const onpointerdown = (event: PointerEvent) => {
    pressed = anchorOf(event.target);
    hide();
  };
  const onkeydown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') hide();
  };
  const onfocusin = (event: FocusEvent) => {
    const anchor = anchorOf(event.target);
    if (anchor && event.target instanceof Element && event.target.matches(':focus-visible'))
      rest(anchor);
  };
  const onfocusout = () => hide();
  const onscroll = () => hide();

  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') adoptTitle(record.target as Element);
      else for (const node of record.addedNodes) if (node instanceof Element) adoptTitles(node);
    }
    if (shown && !shown.isConnected) hide();
  });
  observer.observe(doc.documentElement, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ['title'],
  });
  adoptTitles(doc.documentElement);

  const listeners: [string, EventListener][] = [
    ['pointerover', onpointerover as EventListener],
    ['pointermove', onpointermove as EventListener],
    ['pointerout', onpointerout as EventListener],
    ['pointerdown', onpointerdown as EventListener],
    ['keydown', onkeydown as EventListener],
    ['focusin', onfocusin as EventListener],
    ['focusout', onfocusout],
    ['scroll', onscroll],
    ['wheel', onscroll],
  ];
  // On the window, in the capture phase: before any handler of the page can stop the event.
  const target = doc.defaultView ?? doc;
  for (const [name, listener] of listeners) target.addEventListener(name, listener, true);
  return {
    hide,
    stop() {
      hide();
      observer.disconnect();
      for (const [name, listener] of listeners) target.removeEventListener(name, listener, true);
    },
  };
}

/**
 * Where the tooltip goes: centred under its anchor, above it when there is no room below, kept
 * inside the viewport; in the units of the page's own boxes (`scale` divides viewport units).
 */
export function tooltipPlace(
  anchor: { left: number; top: number; right: number; bottom: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  scale = 1,
): { left: number; top: number } {
  const gap = 6;
  const width = size.width * scale;
  const height = size.height * scale;
  const centre = (anchor.left + anchor.right) / 2;
  const left = Math.min(Math.max(gap, centre - width / 2), viewport.width - width - gap);
  const below = anchor.bottom + gap;
  const top = below + height <= viewport.height ? below : anchor.top - gap - height;
  return { left: Math.max(gap, left) / scale, top: Math.max(gap, top) / scale };
}
