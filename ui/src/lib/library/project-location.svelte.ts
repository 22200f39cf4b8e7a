/*
 * Where a new project's file goes, as the creation and the DETX import dialogs ask it: a path
 * suggested from the name as the user types (the latest suggestion only) until the user picks
 * or types one, a box that keeps the folder for next time, and a confirmation before a file
 * already there is replaced.
 */
import { errorText } from '$lib/bridge/errors';
import type { ProjectFiles } from '$lib/files';
import { newProjectPath } from '$lib/session/new-project';

export type LocationFiles = Pick<
  ProjectFiles,
  'suggestProjectFilePath' | 'chooseProjectFilePath' | 'absolutePathExists'
>;

export class ProjectLocation {
  location = $state('');
  rememberFolder = $state(false);
  /** A file is already at the location: the next confirmation replaces it. */
  confirmOverwrite = $state(false);
  /** The user chose the path: suggestions stop replacing it. */
  #chosen = false;
  #suggestion = 0;

  constructor(private readonly files: LocationFiles) {}

  /**
   * Follows the name with the suggested file, keeping only the latest suggestion; nothing
   * replaces a path while `typing` says the user is in its field.
   */
  async suggest(name: string, typing: () => boolean = () => false): Promise<void> {
    const ticket = ++this.#suggestion;
    this.confirmOverwrite = false;
    if (this.#chosen || !name.trim()) return;
    const suggested = await this.files.suggestProjectFilePath(name.trim()).catch(() => null);
    if (ticket === this.#suggestion && !this.#chosen && !typing() && suggested)
      this.location = suggested;
  }

  /** The path typed by the user. */
  typed(): void {
    this.#chosen = true;
    this.confirmOverwrite = false;
  }

  /** The save dialog from the current path; resolves with the failure's text, else null. */
  async choose(name: string): Promise<string | null> {
    try {
      const chosen = await this.files.chooseProjectFilePath(name.trim(), this.location || null);
      if (chosen) {
        this.location = chosen;
        this.typed();
      }
      return null;
    } catch (err) {
      return errorText(err);
    }
  }

  /**
   * True when a file is at the project's path and the user has not confirmed its replacement
   * yet: the warning then shows, and the next confirmation goes ahead. A location still empty
   * (confirmed before the suggestion came) takes the suggestion first.
   */
  async asksOverwrite(name: string): Promise<boolean> {
    if (!this.location.trim()) await this.suggest(name);
    if (this.confirmOverwrite || !this.location.trim()) return false;
    const path = newProjectPath(this.location, name);
    this.confirmOverwrite = await this.files.absolutePathExists(path).catch(() => false);
    return this.confirmOverwrite;
  }

  /** After a failed write the warning is asked again. */
  failed(): void {
    this.confirmOverwrite = false;
  }
}
