/*
 * The document's side-panel and band-panel settings (`ui.panels`): written without a history
 * entry and without anything to save, like the editor focus.
 * Plain functions of the editor core; the store exposes each as its method of the same name.
 */
import type { UiPanels, ZezeraProject } from '$lib/document';
import type { EditorCore } from './editor-core.svelte';

/** A change of some panels, each merged one level deep. */
export type PanelsPatch = { [K in keyof UiPanels]?: Partial<UiPanels[K]> };

function withPanels(doc: ZezeraProject, patch: PanelsPatch): ZezeraProject {
  const panels = { ...doc.ui.panels };
  for (const key of Object.keys(patch) as (keyof UiPanels)[]) {
    panels[key] = { ...panels[key], ...patch[key] } as never;
  }
  return { ...doc, ui: { ...doc.ui, panels } };
}

export function updateUISettings(ed: EditorCore, patch: PanelsPatch): void {
  const doc = ed.project;
  if (doc) ed.session.currentProject = withPanels(doc, patch);
}

/** The Repères tab's sections folded or open. */
export function setReperesCollapsed(
  ed: EditorCore,
  section: 'signetsCollapsed' | 'bouclesCollapsed',
  collapsed: boolean,
): void {
  const reperes = ed.project?.ui.panels.sidePanel.reperes;
  if (!reperes || reperes[section] === collapsed) return;
  updateUISettings(ed, { sidePanel: { reperes: { ...reperes, [section]: collapsed } } });
}

export function setBouclesCollapsed(ed: EditorCore, collapsed: boolean): void {
  setReperesCollapsed(ed, 'bouclesCollapsed', collapsed);
}

/** The sensitivity of the next shot detection, kept with the timeline without history. */
export function setShotThreshold(ed: EditorCore, threshold: number): void {
  const doc = ed.project;
  if (!doc || doc.timeline.shotDetection.threshold === threshold) return;
  ed.session.currentProject = {
    ...doc,
    timeline: { ...doc.timeline, shotDetection: { ...doc.timeline.shotDetection, threshold } },
  };
}
