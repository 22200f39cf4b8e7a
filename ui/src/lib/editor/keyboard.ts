/*
 * The one key listener of the window (capture phase): finds the handlers the current view
 * registered for the press's key string and runs the first that accepts it.
 */
import {
  effectiveBinding,
  keyStrings,
  type KeyboardLayout,
  type KeyPress,
  type Platform,
} from './shortcuts';

export interface ShortcutHandler {
  action: string;
  onTrigger: () => void;
  enabled?: () => boolean;
  /** False: auto-repeated presses are ignored. */
  repeat?: boolean;
  /** Whether the action may run while the focus is in this text field. */
  allowInText?: (element: Element) => boolean;
}

/** What the dispatcher reads around it. */
export interface DispatchOptions {
  bindings: () => Readonly<Record<string, string>>;
  platform: Platform;
  layout?: KeyboardLayout;
  preview: () => boolean;
  /** True while the key is recorded in the shortcut editor or its settings are open. */
  suspended?: () => boolean;
  /** The band's global shift: Escape cancels it, ← and → move it by one frame. */
  shift?: { active: () => boolean; cancel: () => void; step: (frames: 1 | -1) => void };
  track?: (event: string, properties: Record<string, unknown>) => void;
}

/**
 * File and mode actions, the only ones the preview mode lets through; its full screen too, so
 * that the key the user chose toggles it there (the transport's F gives way to it).
 */
export const PREVIEW_ACTIONS = new Set([
  'new',
  'open',
  'save',
  'saveAs',
  'importVideo',
  'export',
  'enterEditMode',
  'enterPreviewMode',
  'togglePreviewFullscreen',
]);

const BLOCKING_ROLES = [
  'dialog',
  'alertdialog',
  'menu',
  'menubar',
  'listbox',
  'combobox',
  'radiogroup',
  'checkbox',
  'slider',
  'separator',
  'tablist',
];
const BLOCKING_SELECTOR = [
  ...BLOCKING_ROLES.map((role) => `[role="${role}"]`),
  'dialog',
  'summary',
  '[data-audio-dialog]',
  '[aria-haspopup]:not([aria-haspopup="false"])',
].join(',');

/** Where the focus takes every key, saving included. */
const MODAL_SELECTOR = '[role="dialog"],[role="alertdialog"],dialog,[role="menu"],[role="menubar"]';

/** Focus inside a dialog, a menu or another widget that owns its keys. */
export function focusOwnsKeys(element: Element | null): boolean {
  if (!element || element === document.body) return false;
  if (element.closest('[data-band-phrase]')) return false;
  return element.closest(BLOCKING_SELECTOR) !== null;
}

/** Focus inside a dialog or a menu, which keeps even the shortcuts allowed in text fields. */
function focusIsModal(element: Element | null): boolean {
  return element !== null && element !== document.body && element.closest(MODAL_SELECTOR) !== null;
}

const MODIFIERS = {
  Alt: 'altKey',
  Control: 'ctrlKey',
  Shift: 'shiftKey',
  Meta: 'metaKey',
} as const;

/** Whether `shortcut` ("Alt+ArrowUp", the notation of aria-keyshortcuts) is the press. */
function isShortcut(shortcut: string, event: KeyboardEvent): boolean {
  const parts = shortcut.split('+');
  const key = parts.pop();
  if (!key || key.toLowerCase() !== event.key.toLowerCase()) return false;
  if (parts.some((part) => !(part in MODIFIERS))) return false;
  return Object.entries(MODIFIERS).every(
    ([name, flag]) => parts.includes(name) === event[flag as keyof typeof event],
  );
}

/**
 * Whether the focused control declares the press as one of its own keys (its
 * aria-keyshortcuts): a drag handle's Alt+↑ moves the handle's item, not the selected phrase.
 */
export function focusClaimsKey(element: Element | null, event: KeyboardEvent): boolean {
  const declared = element?.getAttribute('aria-keyshortcuts');
  return !!declared && declared.split(/\s+/).some((shortcut) => isShortcut(shortcut, event));
}

export function isTextField(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') {
    const type = (element as HTMLInputElement).type;
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'color', 'file'].includes(
      type,
    );
  }
  return (element as HTMLElement).isContentEditable || element.getAttribute('role') === 'textbox';
}

export class ShortcutDispatcher {
  readonly #options: DispatchOptions;
  #handlers: ShortcutHandler[] = [];
  /** True while the shortcut editor records a key. */
  recording = false;
  /** Full-window layers over the views that hear the keyboard on their own. */
  #holds = 0;

  constructor(options: DispatchOptions) {
    this.#options = options;
  }

  /** Adds a view's handlers after those already registered; returns their removal. */
  register(handlers: readonly ShortcutHandler[]): () => void {
    const own = [...handlers];
    this.#handlers = [...this.#handlers, ...own];
    return () => {
      this.#handlers = this.#handlers.filter((h) => !own.includes(h));
    };
  }

  /** A layer over the views takes the keyboard until the returned release (effective once). */
  hold(): () => void {
    this.#holds++;
    let held = true;
    return () => {
      if (held) this.#holds--;
      held = false;
    };
  }

  bindingOf(action: string): string {
    return effectiveBinding(action, this.#options.bindings(), this.#options.platform);
  }

  /** True when the press is the action's current binding (for fields that act on it). */
  pressed(event: KeyboardEvent, action: string): boolean {
    const binding = this.bindingOf(action);
    return binding !== '' && this.#names(event).includes(binding);
  }

  #names(event: KeyboardEvent): string[] {
    return keyStrings(event as KeyPress, this.#options.platform, this.#options.layout);
  }

  /** The window's keydown listener; true when a handler ran or took the press. */
  handle(event: KeyboardEvent): boolean {
    if (
      event.isComposing ||
      event.defaultPrevented ||
      this.recording ||
      this.#holds > 0 ||
      this.#options.suspended?.()
    ) {
      return false;
    }
    const focused = document.activeElement;
    if (focusIsModal(focused) || focusClaimsKey(focused, event)) return false;
    // A radio group, a check box or a slider owns its own keys, not saving: only the shortcuts
    // allowed in text fields reach past them.
    const inText = isTextField(focused) || focusOwnsKeys(focused);
    const shift = this.#options.shift;
    if (shift?.active()) return inText ? false : this.#shiftKey(event, shift);
    const names = this.#names(event);
    if (names.length === 0) return false;
    const bindings = this.#options.bindings();
    for (const handler of this.#handlers) {
      const binding = effectiveBinding(handler.action, bindings, this.#options.platform);
      if (!binding || !names.includes(binding)) continue;
      if (handler.enabled && !handler.enabled()) continue;
      if (inText && !(focused && handler.allowInText?.(focused))) continue;
      if (this.#options.preview() && !PREVIEW_ACTIONS.has(handler.action)) return false;
      event.preventDefault();
      event.stopPropagation();
      if (event.repeat && handler.repeat === false) return true;
      if (focused instanceof HTMLElement && focused !== document.body) focused.blur();
      this.#options.track?.('shortcut.triggered', { action: handler.action });
      handler.onTrigger();
      return true;
    }
    return false;
  }

  #shiftKey(event: KeyboardEvent, shift: NonNullable<DispatchOptions['shift']>): boolean {
    const step = event.key === 'ArrowLeft' ? -1 : event.key === 'ArrowRight' ? 1 : 0;
    if (event.key !== 'Escape' && step === 0) return false;
    event.preventDefault();
    event.stopPropagation();
    if (step === 0) shift.cancel();
    else shift.step(step);
    return true;
  }

  /** Listens on the window in the capture phase; returns the removal. */
  listen(target: Window = window): () => void {
    const listener = (event: KeyboardEvent) => void this.handle(event);
    target.addEventListener('keydown', listener, true);
    return () => target.removeEventListener('keydown', listener, true);
  }
}
