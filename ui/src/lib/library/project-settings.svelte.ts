/*
 * "Paramètres du projet" from the library's card menu: the project's document goes into the
 * session without the editor, the settings dialog shows it, and on closing a changed document is
 * saved, the session cleared and the list read again.
 */
import type { NoticeKind } from '$lib/bridge';
import type { ZezeraProject } from '$lib/document';
import type { ProjectRecord } from '$lib/projects';
import type { ProjectSession } from '$lib/session/project-session.svelte';

export const SETTINGS_OPEN_FAILED = "Impossible d'ouvrir les paramètres du projet.";
export const SETTINGS_SAVE_FAILED = "Échec de l'enregistrement des paramètres.";
const NOTICE_MS = 6000;

export interface ProjectSettingsPorts {
  /** The document from the open-project cache, else read from the project's file. */
  read(project: ProjectRecord): Promise<ZezeraProject>;
  session: Pick<ProjectSession, 'isDirty' | 'loadProject' | 'unloadProject'>;
  defaultVolume(): number;
  /** The silent save to the user's file (or the working copy of a project never saved). */
  save(): Promise<unknown>;
  /** The background copy to the working copy, when the save failed. */
  keep(): Promise<unknown>;
  reloadList(): Promise<void>;
  notify(message: string, kind: NoticeKind, durationMs?: number): void;
}

export class LibraryProjectSettings {
  /** The project whose settings are shown, null while closed. */
  shown: ProjectRecord | null = $state.raw(null);
  readonly #p: ProjectSettingsPorts;

  constructor(ports: ProjectSettingsPorts) {
    this.#p = ports;
  }

  async open(project: ProjectRecord): Promise<void> {
    try {
      const document = await this.#p.read(project);
      this.#p.session.loadProject(
        document,
        project.path,
        project.appDataPath ?? null,
        this.#p.defaultVolume(),
      );
      this.shown = project;
    } catch (err) {
      console.error('[library] paramètres du projet illisibles :', err);
      this.#p.notify(SETTINGS_OPEN_FAILED, 'error', NOTICE_MS);
    }
  }

  /**
   * Saves what changed, then clears the session. A save that fails is said, and the changes stay
   * in the working copy, where the next opening offers them.
   */
  async close(): Promise<void> {
    if (!this.shown) return;
    this.shown = null;
    if (this.#p.session.isDirty) {
      try {
        await this.#p.save();
      } catch (err) {
        console.error('[library] enregistrement des paramètres impossible :', err);
        this.#p.notify(SETTINGS_SAVE_FAILED, 'error', NOTICE_MS);
        await this.#p
          .keep()
          .catch((keepErr) => console.warn('[library] copie de travail :', keepErr));
      }
    }
    this.#p.session.unloadProject();
    await this.#p.reloadList().catch((err) => console.warn('[library] liste non relue :', err));
  }
}
