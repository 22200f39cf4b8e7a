/*
 * A player's full screen (the editor's preview, the viewer of an exported video): the frame
 * fills the window and the window goes full screen, remembering whether it already was and
 * whether it was maximised, so that leaving puts it back as it was; the preview entered from the
 * edit view returns there.
 */
import { listen } from '$lib/bridge/events';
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

/** The shell's event when a window enters or leaves full screen, maximised or minimised. */
export const WINDOW_STATE_EVENT = 'velmiran://state-changed';

export interface WindowState {
  fullscreen: boolean;
  maximized: boolean;
  minimized: boolean;
}

export class PreviewFullscreen {
  active = $state(false);
  #origin: FullscreenOrigin = 'preview';
  #wasFullscreen = false;
  #wasMaximised = false;
  /** The window was seen full screen since entering: its leaving full screen ends ours. */
  #windowWasFullscreen = false;

  constructor(
    private readonly window: FullscreenWindow,
    /** Told why the window could not follow. */
    private readonly warn: (err: unknown) => void = () => {},
  ) {}

  /** Enters full screen; `from` says where leaving returns. */
  async enter(from: FullscreenOrigin): Promise<void> {
    if (this.active) return;
    this.active = true;
    this.#origin = from;
    this.#windowWasFullscreen = false;
    await this.#window(async () => {
      this.#wasFullscreen = await this.window.isFullscreen();
      if (this.#wasFullscreen) {
        this.#windowWasFullscreen = true;
        return;
      }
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

  /**
   * Follows the window's state: once the window has been full screen, its leaving full screen
   * by other means (the window manager, a key the desktop handles) leaves ours the same way,
   * without touching the window's full screen again. Answers where the editor goes, or null
   * when nothing changed.
   */
  async windowStateChanged(state: WindowState): Promise<FullscreenOrigin | null> {
    if (!this.active) return null;
    if (state.fullscreen) {
      this.#windowWasFullscreen = true;
      return null;
    }
    if (!this.#windowWasFullscreen) return null;
    this.active = false;
    await this.#window(async () => {
      if (!this.#wasFullscreen && this.#wasMaximised) await this.window.maximize();
    });
    return this.#origin;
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
      this.warn(err);
    }
  }
}

/**
 * Leaves `screen`'s full screen when the window leaves it by other means (the window manager),
 * then tells where the editor goes; returns the stop.
 */
export function followWindowState(
  screen: PreviewFullscreen,
  left: (origin: FullscreenOrigin) => void = () => {},
): () => void {
  const stop = listen<WindowState>(WINDOW_STATE_EVENT, async ({ payload }) => {
    const origin = await screen.windowStateChanged(payload);
    if (origin) left(origin);
  });
  return () => void stop.then((unlisten) => unlisten());
}

/** The editor around its full screen. */
export interface FullscreenEditor {
  mode(): string;
  /** False when the mode stays (an edit in progress was refused). */
  setMode(mode: 'edit' | 'preview'): boolean;
  /** True while a proxy of the current video is being made: no preview yet. */
  proxyBusy(): boolean;
  notify(message: string): void;
}

export const PREVIEW_WAITS_FOR_PROXY = 'Aperçu disponible une fois le proxy généré.';

/**
 * The editor's full-screen toggle: in preview it toggles (back to the edit view when entered
 * from there); from the edit view it shows the preview in full screen.
 */
export async function toggleEditorFullscreen(
  editor: FullscreenEditor,
  screen: PreviewFullscreen,
): Promise<void> {
  if (editor.mode() === 'preview') {
    if ((await screen.toggle('preview')) === 'edit') editor.setMode('edit');
  } else if (editor.proxyBusy()) {
    editor.notify(PREVIEW_WAITS_FOR_PROXY);
  } else if (editor.setMode('preview')) {
    await screen.enter('edit');
  }
}

/** The editor's preview full screen, shared by the preview and the transport's button. */
export const previewFullscreen = new PreviewFullscreen(windowControls, (err) =>
  console.warn(`[aperçu] plein écran de la fenêtre impossible : ${String(err)}`),
);
