import { clamp, isFiniteNumber } from '$lib/document/records';
import type { ZezeraProject } from '$lib/document';
import { INITIAL_LABEL } from '$lib/editor/history.svelte';

export type EditorMode = 'edit' | 'preview' | 'export';

/** What the session needs of the band editor; the editor connects its own when it mounts. */
export interface EditorHooks {
  /** Puts the edit being coalesced (typing in progress) into the history. */
  commitPendingEdit(): void;
  dropPendingEdit(): void;
  restartHistory(label: string): void;
  /** Writes the edits in progress (inline text, inspector, adapted text); false when one is refused. */
  flushInlineEditor(): boolean;
}

const NO_EDITOR: EditorHooks = {
  commitPendingEdit() {},
  dropPendingEdit() {},
  restartHistory() {},
  flushInlineEditor: () => true,
};

export const OPENING_LABEL = 'Ouverture du projet';

export interface InstallOptions {
  /** The user's file; may equal the working copy. */
  userPath: string | null;
  workingCopy: string | null;
  dirty?: boolean;
  /** A new project never saved by the user: saved automatically instead of asking. */
  autoPersist?: boolean;
  historyLabel?: string;
}

const ZOOM = { min: 0.5, max: 5 };
const PIXELS_PER_SECOND_AT_ZOOM_1 = 200;

/** A document as the session takes it outside the opening: default volume, zoom in range. */
function normalisedForSession(document: ZezeraProject, defaultVolume: number): ZezeraProject {
  const volume = document.video.volume ?? defaultVolume;
  const raw = document.timeline.zoom;
  const zoom = isFiniteNumber(raw) ? clamp(raw, ZOOM.min, ZOOM.max) : 1;
  const timeline =
    zoom === raw
      ? document.timeline
      : { ...document.timeline, zoom, pixelsPerSecond: zoom * PIXELS_PER_SECOND_AT_ZOOM_1 };
  return { ...document, video: { ...document.video, volume }, timeline };
}

/**
 * The open project of this page: its document, its two files and whether it holds unsaved
 * changes. Documents are replaced, never changed in place.
 */
export class ProjectSession {
  currentProject: ZezeraProject | null = $state.raw(null);
  isDirty = $state(false);
  projectFilePath: string | null = $state(null);
  appDataFilePath: string | null = $state(null);
  projectAutoPersist = $state(false);
  editorMode: EditorMode = $state('edit');
  /** Goes up with every replacement or update of the document. */
  changeCount = 0;
  /** Goes up whenever a document is installed: work begun before belongs to another session. */
  generation = 0;
  /** A copy of the document as last saved; null when the session holds unsaved work from disk. */
  lastSaved: ZezeraProject | null = null;
  #editor: EditorHooks = NO_EDITOR;

  get editor(): EditorHooks {
    return this.#editor;
  }

  /** Returns the function that disconnects the editor. */
  connectEditor(hooks: EditorHooks): () => void {
    this.#editor = hooks;
    return () => {
      if (this.#editor === hooks) this.#editor = NO_EDITOR;
    };
  }

  get projectId(): string | null {
    return this.currentProject?.metadata.id ?? null;
  }

  /** Makes `document` the open project, in edit mode, with a new history. */
  install(document: ZezeraProject, options: InstallOptions): void {
    this.generation++;
    this.changeCount++;
    this.editorMode = 'edit';
    this.currentProject = document;
    this.isDirty = options.dirty ?? false;
    this.projectAutoPersist = options.autoPersist ?? false;
    this.projectFilePath = options.userPath;
    this.appDataFilePath = options.workingCopy;
    this.lastSaved = this.isDirty ? null : structuredClone(document);
    this.#editor.dropPendingEdit();
    this.#editor.restartHistory(options.historyLabel ?? OPENING_LABEL);
  }

  /**
   * Installs a document without the opening sequence; its working copy is the one given, else
   * the document's own, else the user's file.
   */
  loadProject(
    document: ZezeraProject,
    userPath: string | null,
    workingCopy: string | null,
    defaultVolume: number,
  ): void {
    this.install(normalisedForSession(document, defaultVolume), {
      userPath,
      workingCopy: workingCopy ?? document.metadata.appDataPath ?? userPath,
    });
  }

  /** Clears the session: no document, no files, nothing unsaved, a history back at its start. */
  unloadProject(): void {
    this.generation++;
    this.changeCount++;
    this.editorMode = 'edit';
    this.currentProject = null;
    this.isDirty = false;
    this.projectAutoPersist = false;
    this.projectFilePath = null;
    this.appDataFilePath = null;
    this.lastSaved = null;
    this.#editor.dropPendingEdit();
    this.#editor.restartHistory(INITIAL_LABEL);
  }

  /** An edit of the open document: counted, and unsaved until the next save. */
  update(change: (document: ZezeraProject) => ZezeraProject): void {
    if (!this.currentProject) return;
    this.currentProject = change(this.currentProject);
    this.changeCount++;
    this.isDirty = true;
  }

  /**
   * Facts found about the open media (its probe, its proxy) kept in the document: saved with it,
   * not an edit, so opening a project leaves nothing to save.
   */
  keepFound(change: (document: ZezeraProject) => ZezeraProject): void {
    if (this.currentProject) this.currentProject = change(this.currentProject);
  }

  /** View state kept in the document (playhead, scroll position): saved with it, not an edit. */
  updateTimelineSettings(patch: Partial<ZezeraProject['timeline']>): void {
    if (!this.currentProject) return;
    const timeline = { ...this.currentProject.timeline, ...patch };
    this.currentProject = { ...this.currentProject, timeline };
  }

  /** Replaces the document with its saved version (a discard): nothing left to save. */
  replaceWithSaved(document: ZezeraProject): void {
    this.currentProject = document;
    this.changeCount++;
    this.isDirty = false;
  }

  /** The shared content as the collaboration room has it: unsaved here, not an edit of the history. */
  applyShared(document: ZezeraProject): void {
    this.currentProject = document;
    this.changeCount++;
    this.isDirty = true;
  }

  /** Leaving a live room, which keeps the shared content: nothing is left to save here. */
  keptByRoom(): void {
    this.isDirty = false;
  }

  markDirty(): void {
    this.changeCount++;
    this.isDirty = true;
  }

  /** After a save with no edit meanwhile: the saved metadata, and nothing left to save. */
  markSaved(metadata: ZezeraProject['metadata']): void {
    if (!this.currentProject) return;
    this.currentProject = { ...this.currentProject, metadata };
    this.isDirty = false;
  }
}
