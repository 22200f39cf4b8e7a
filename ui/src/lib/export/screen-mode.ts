/* The editor's "export" view: entered from "edit" or "preview", left back to the same one. */
import type { SidePanelTab } from '$lib/editor/actions';
import type { EditorMode } from '$lib/session/project-session.svelte';

let before: Exclude<EditorMode, 'export'> = 'edit';
/** The panel the screen opens on next, when one was asked for. */
let panelAsked: string | null = null;

export function openExportScreen(session: { editorMode: EditorMode }, panel?: string): void {
  if (session.editorMode !== 'export') before = session.editorMode;
  panelAsked = panel ?? null;
  session.editorMode = 'export';
}

/** The panel asked by the last opening, once. */
export function takeAskedPanel(): string | null {
  const panel = panelAsked;
  panelAsked = null;
  return panel;
}

export function closeExportScreen(session: { editorMode: EditorMode }): void {
  if (session.editorMode === 'export') session.editorMode = before;
}

/**
 * "Modifier l'apparence": the export screen gives way to the preview and its appearance panel,
 * unless `waitsForProxy` (which tells the user) holds it while the video's proxy is being made.
 */
export function editExportAppearance(
  session: { editorMode: EditorMode },
  waitsForProxy: () => boolean,
): void {
  if (!waitsForProxy()) session.editorMode = 'preview';
}

/** Starts an export once the editor's text draft is in the document; a refused draft stops it. */
export function startAfterDraft<T>(
  session: { editor: { flushInlineEditor(): boolean } },
  start: () => T,
): T | undefined {
  return session.editor.flushInlineEditor() ? start() : undefined;
}

/** "Plus d'options audio ›": the export screen gives way to the editor's Audio tab. */
export function showAudioPanel(
  session: { editorMode: EditorMode },
  request: { tab: SidePanelTab | null },
): void {
  request.tab = 'audio';
  session.editorMode = 'edit';
}
