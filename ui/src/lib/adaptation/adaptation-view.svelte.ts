import type { EditorMode } from '$lib/session/project-session.svelte';
import type { ViewFilters } from './version-view';

/** The value of the VO among the choices of a language. */
export const SOURCE_CHOICE = 'source';

/* What the adaptation workspace shows; in memory only, reset when the editor closes. */
export class AdaptationView implements ViewFilters {
  /** A version is shown in place of the band. */
  active = $state(false);
  versionId: string | null = $state(null);
  /** Adapted phrases selected. */
  selected: string[] = $state([]);
  /** VO phrases selected on the VO band. */
  sourceIds: string[] = $state([]);
  compareSource = $state(true);
  timelineOverview = $state(false);
  focusMode: 'role' | 'track' = $state('role');
  roleIds: ReadonlySet<string> | null = $state.raw(null);
  trackIds: ReadonlySet<number> | null = $state.raw(null);
  focusedBand: 'target' | 'source' = $state('target');

  /** Opens the workspace on the version shown last, else the first one. */
  open(versionIds: readonly string[]): void {
    const kept = this.versionId && versionIds.includes(this.versionId) ? this.versionId : null;
    this.versionId = kept ?? versionIds[0] ?? null;
    this.active = true;
  }

  /** Shows a version: both selections cleared, and the track filter when it is another one. */
  show(versionId: string): void {
    if (versionId !== this.versionId) this.trackIds = null;
    this.clearSelection();
    this.versionId = versionId;
    this.active = true;
  }

  /** The language shown: the version's id while the workspace shows one, else the VO. */
  get current(): string {
    return this.active && this.versionId ? this.versionId : SOURCE_CHOICE;
  }

  /** A language chosen: the VO leaves the workspace, a version id shows that version. */
  choose(value: string): void {
    if (value === SOURCE_CHOICE) this.leave();
    else this.show(value);
  }

  /** Selects adapted phrases; the adaptation band has the focus. */
  selectTargets(ids: string[]): void {
    this.selected = ids;
    this.sourceIds = [];
    this.focusedBand = 'target';
  }

  /** Selects VO phrases with the adapted phrases that translate them; the VO band has the focus. */
  selectSources(ids: string[], targets: string[]): void {
    this.sourceIds = ids;
    this.selected = targets;
    this.focusedBand = 'source';
  }

  clearSelection(): void {
    this.selected = [];
    this.sourceIds = [];
    this.focusedBand = 'target';
  }

  leave(): void {
    this.active = false;
    this.clearSelection();
  }

  /** Back to editing: the VO band is hidden and the version, when one is chosen, stays shown. */
  leaveComparison(): void {
    this.compareSource = false;
    this.sourceIds = [];
    this.focusedBand = 'target';
    this.active = this.active && this.versionId !== null;
  }

  reset(): void {
    this.leave();
    this.versionId = null;
    this.roleIds = null;
    this.trackIds = null;
    this.timelineOverview = false;
    this.compareSource = true;
    this.focusMode = 'role';
  }
}

export const adaptationView = new AdaptationView();

/**
 * Switches between editing and the preview once the edits in progress are in the document; a
 * refused edit keeps the mode (false). Back from the preview, the comparison is left.
 */
export function changeEditorMode(
  session: { editorMode: EditorMode; editor: { flushInlineEditor(): boolean } },
  mode: 'edit' | 'preview',
  view: AdaptationView = adaptationView,
): boolean {
  if (!session.editor.flushInlineEditor()) return false;
  if (mode === 'edit' && session.editorMode === 'preview') view.leaveComparison();
  session.editorMode = mode;
  return true;
}
