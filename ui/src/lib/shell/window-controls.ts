import { invoke } from '$lib/bridge';

/** This window's controls, through the shell's window plug-in. */
export const windowControls = {
  minimize: () => invoke('plugin:window|minimize'),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  maximize: () => invoke('plugin:window|maximize'),
  unmaximize: () => invoke('plugin:window|unmaximize'),
  isFullscreen: () => invoke<boolean>('plugin:window|is_fullscreen'),
  setFullscreen: (value: boolean) => invoke('plugin:window|set_fullscreen', { value }),
  /** Asks to close: the page's close sequence runs first. */
  close: () => invoke('plugin:window|close'),
  startDragging: () => invoke('plugin:window|start_dragging'),
  /** The theme of what the system draws for the window; null follows the system. */
  setTheme: (theme: 'light' | 'dark' | null) => invoke('plugin:window|set_theme', { theme }),
};

/**
 * Reads that may overlap, where only the latest may land: each read takes a number, and a
 * result arrives only when no newer read started and the reader was not stopped.
 */
export class LatestRead<T> {
  #sequence = 0;
  #stopped = false;

  constructor(private readonly land: (value: T) => void) {}

  async read(source: () => Promise<T>): Promise<void> {
    const ticket = ++this.#sequence;
    const value = await source();
    if (!this.#stopped && ticket === this.#sequence) this.land(value);
  }

  stop(): void {
    this.#stopped = true;
  }
}
