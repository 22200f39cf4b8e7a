/*
 * The preview's full screen: the frame fills the window and the window goes full screen,
 * remembering whether it already was and whether it was maximised, so that leaving puts it back
 * as it was; entered from the edit view, leaving returns there.
 */
import { windowControls } from '$lib/shell/window-controls';

/** The window operations full screen needs (the shell's window plug-in in the application). */
export interface FullscreenWindow {
  isFullscreen(): Promise<boolean>;
  isMaximized(): Promise<boolean>;
  maximize(): Promise<unknown>;
  unmaximize(): Promise<unknown>;
  setFullscreen(value: boolean): Promise<unknown>;
}

export type FullscreenOrigin = 'preview' | 'edit';

export class PreviewFullscreen {
  active = $state(false);
  #origin: FullscreenOrigin = 'preview';
  #wasFullscreen = false;
  #wasMaximised = false;

  constructor(
    private readonly window: FullscreenWindow,
    private readonly warn: (message: string) => void = () => {},
  ) {}

  /** Enters full screen; `from` says where leaving returns. */
  async enter(from: FullscreenOrigin): Promise<void> {
    if (this.active) return;
    this.active = true;
    this.#origin = from;
    await this.#window(async () => {
      this.#wasFullscreen = await this.window.isFullscreen();
      if (this.#wasFullscreen) return;
      this.#wasMaximised = await this.window.isMaximized();
      if (this.#wasMaximised) await this.window.unmaximize();
      await this.window.setFullscreen(true);
    });
  }

  /**
   * Leaves full screen and puts the window back; answers where the editor goes: the edit view
   * when full screen was entered from it and `returning`, else the preview.
   */
  async leave(returning = true): Promise<FullscreenOrigin> {
    if (!this.active) return 'preview';
    this.active = false;
    await this.#window(async () => {
      if (this.#wasFullscreen) return;
      await this.window.setFullscreen(false);
      if (this.#wasMaximised) await this.window.maximize();
    });
    return returning ? this.#origin : 'preview';
  }

  async toggle(from: FullscreenOrigin = 'preview'): Promise<FullscreenOrigin> {
    if (this.active) return this.leave();
    await this.enter(from);
    return 'preview';
  }

  /** Without a window (the browser bridge) the frame still fills the page. */
  async #window(step: () => Promise<void>): Promise<void> {
    try {
      await step();
    } catch (err) {
      this.warn(`[aperçu] plein écran de la fenêtre impossible : ${String(err)}`);
    }
  }
}

/** The editor's preview full screen, shared by the preview and the transport's button. */
export const previewFullscreen = new PreviewFullscreen(windowControls, (message) =>
  console.warn(message),
);
