import { errorText, showNotice } from '$lib/bridge';
import type { ProjectSession } from './project-session.svelte';
import type { ProjectSaver } from './saving';

/** The working copy never lags the session by much more than this. */
export const WORKING_COPY_INTERVAL_MS = 30_000;
export const AUTO_SAVE_FAILED =
  'Enregistrement automatique impossible. Vérifiez le dossier du projet ou utilisez « Enregistrer sous ».';

export interface AutoSaveOptions {
  session: Pick<ProjectSession, 'isDirty' | 'projectAutoPersist'>;
  saver: Pick<ProjectSaver, 'saveProjectAutomatically' | 'saveProjectInternal'>;
  preferences: () => { userAutoSaveEnabled: boolean; userAutoSaveIntervalMs: number };
  /** True while nothing may be saved: a live collaborative session or a read-only project. */
  paused?: () => boolean;
  log?: (message: string) => void;
}

type Timer = ReturnType<typeof setInterval>;

/**
 * The automatic saves while the editor is open: every 30 s the unsaved work goes to the working
 * copy (or, for a new project, through a silent save), and with the preference on, a silent save
 * every `userAutoSaveIntervalMs`.
 */
export class AutoSave {
  #workingCopyTimer: Timer | null = null;
  #userTimer: Timer | null = null;
  readonly #o: AutoSaveOptions;

  constructor(options: AutoSaveOptions) {
    this.#o = options;
  }

  start(): void {
    this.stop();
    this.#workingCopyTimer = setInterval(() => this.#keepWorkingCopy(), WORKING_COPY_INTERVAL_MS);
    this.restartUserTimer();
  }

  /** Follows the preferences: called whenever they change. */
  restartUserTimer(): void {
    if (this.#userTimer !== null) clearInterval(this.#userTimer);
    this.#userTimer = null;
    const { userAutoSaveEnabled, userAutoSaveIntervalMs } = this.#o.preferences();
    if (userAutoSaveEnabled) {
      this.#userTimer = setInterval(() => this.#userAutoSave(), userAutoSaveIntervalMs);
    }
  }

  stop(): void {
    if (this.#workingCopyTimer !== null) clearInterval(this.#workingCopyTimer);
    if (this.#userTimer !== null) clearInterval(this.#userTimer);
    this.#workingCopyTimer = null;
    this.#userTimer = null;
  }

  #hasWork(): boolean {
    return this.#o.session.isDirty && !(this.#o.paused?.() ?? false);
  }

  #keepWorkingCopy(): void {
    if (!this.#hasWork()) return;
    if (this.#o.session.projectAutoPersist) return this.#userAutoSave();
    this.#o.saver.saveProjectInternal().catch((err) => this.#log(err));
  }

  #userAutoSave(): void {
    if (!this.#hasWork()) return;
    this.#o.saver.saveProjectAutomatically().catch((err) => {
      this.#log(err);
      showNotice(AUTO_SAVE_FAILED, 'error', 6000);
    });
  }

  #log(err: unknown): void {
    (this.#o.log ?? console.warn)(`[autosave] ${errorText(err)}`);
  }
}
