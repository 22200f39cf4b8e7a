/**
 * One preview at a time holds the audio engine: while it does, the editor's player is paused
 * and stays closed. A hold is refused while a take is being captured, with the caller's own
 * reason, or while another preview still holds the engine.
 */

export const CAPTURE_RUNNING = 'Terminez la prise avant d’écouter le fichier exporté.';
export const ANOTHER_PREVIEW = 'Fermez l’autre aperçu avant de lire ce fichier.';

/** What a hold needs of the editor's player (or of what stands in for it). */
export interface HeldPlayer {
  readonly captureActive: boolean;
  pause(): void;
}

export interface PreviewHold {
  /** Settles once the previous preview and the editor's player have let the engine go. */
  ready: Promise<void>;
  /** Gives the engine back once `disposal` (the preview player's) has settled; once. */
  release(disposal: Promise<unknown>): void;
}

interface Hold {
  closing: boolean;
  released: Promise<void>;
}

export class PreviewHolds {
  /** Live holds; the editor's player stays closed while there is one. */
  holds = $state(0);
  #current: Hold | null = null;
  #lastRelease: Promise<void> = Promise.resolve();
  readonly #editor: () => HeldPlayer | null;
  readonly #closeEditor: () => Promise<void>;

  /** `closeEditor` closes the editor's player and resolves once the engine let it go. */
  constructor(editor: () => HeldPlayer | null, closeEditor: () => Promise<void>) {
    this.#editor = editor;
    this.#closeEditor = closeEditor;
  }

  /** Takes the engine for a preview, or throws the French reason it cannot. */
  reserve(refusal: string | null = null): PreviewHold {
    const editor = this.#editor();
    if (editor?.captureActive) throw new Error(CAPTURE_RUNNING);
    if (refusal) throw new Error(refusal);
    if (this.#current && !this.#current.closing) throw new Error(ANOTHER_PREVIEW);
    let resolveReleased = () => {};
    const hold: Hold = {
      closing: false,
      released: new Promise<void>((resolve) => (resolveReleased = resolve)),
    };
    editor?.pause();
    const ready = Promise.all([this.#lastRelease, this.#closeEditor()]).then(() => undefined);
    this.#lastRelease = hold.released;
    this.#current = hold;
    this.holds++;
    return {
      ready,
      release: (disposal) => {
        if (hold.closing) return;
        hold.closing = true;
        void disposal
          .catch(() => undefined)
          .then(() => {
            if (this.#current === hold) this.#current = null;
            this.holds--;
            resolveReleased();
          });
      },
    };
  }
}
