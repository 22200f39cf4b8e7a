import { runtime } from './runtime';

export type Platform = 'linux' | 'web';

/** True when the page runs inside the native shell. */
export function isNativeShell(): boolean {
  return runtime() !== undefined;
}

/** 'web' when the page runs in a plain browser, outside the shell. */
export function platform(): Platform {
  return isNativeShell() ? 'linux' : 'web';
}

/** This window's label ("main", "splashscreen"), or null outside the shell. */
export function currentWindowLabel(): string | null {
  return runtime()?.label ?? null;
}

/**
 * Runs `handler` when the user closes the window; the window closes once every handler has
 * settled, unless one answers false (the user chose to stay): the window then stays open and the
 * handlers after it do not run. Returns the function that removes the handler.
 */
export function onCloseRequested(
  handler: () => void | boolean | Promise<void | boolean>,
): () => void {
  return runtime()?.onCloseRequested(handler) ?? (() => {});
}
