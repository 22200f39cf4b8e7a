/* Which of the editor's four panes are shown: application-wide, kept in local storage. */
import type { SidePanelTab } from './actions';

export const PANES_STORAGE_KEY = 'velmiran:editor-panels';

export type Pane = 'sidePanel' | 'video' | 'inspector' | 'timeline';

export type PaneVisibility = Record<Pane, boolean>;

export const PANES: readonly Pane[] = ['sidePanel', 'video', 'inspector', 'timeline'];

export const PANE_LABELS: Record<Pane, string> = {
  sidePanel: 'Panneau latéral',
  video: 'Vidéo',
  inspector: 'Inspecteur',
  timeline: 'Bande zezera',
};

const ALL_SHOWN: PaneVisibility = { sidePanel: true, video: true, inspector: true, timeline: true };

/** The stored object read member by member; nothing usable, or nothing shown, gives all. */
export function parsePanes(stored: string | null): PaneVisibility {
  let value: unknown;
  try {
    value = stored === null ? null : JSON.parse(stored);
  } catch {
    value = null;
  }
  if (!value || typeof value !== 'object') return { ...ALL_SHOWN };
  const record = value as Record<string, unknown>;
  const panes = { ...ALL_SHOWN };
  for (const pane of PANES) {
    if (typeof record[pane] === 'boolean') panes[pane] = record[pane];
  }
  return PANES.some((pane) => panes[pane]) ? panes : { ...ALL_SHOWN };
}

/** Whether hiding `pane` is refused: it is the only one shown. */
export function isLastShown(panes: PaneVisibility, pane: Pane): boolean {
  return panes[pane] && PANES.every((other) => other === pane || !panes[other]);
}

/** The panes with `pane` set; unchanged when that would hide the last one. */
export function withPane(panes: PaneVisibility, pane: Pane, shown: boolean): PaneVisibility {
  if (!shown && isLastShown(panes, pane)) return panes;
  return panes[pane] === shown ? panes : { ...panes, [pane]: shown };
}

export function allPanesShown(panes: PaneVisibility): boolean {
  return PANES.every((pane) => panes[pane]);
}

export { ALL_SHOWN as ALL_PANES_SHOWN };

const SIDE_PANEL_TABS: readonly SidePanelTab[] = [
  'dialogues',
  'roles',
  'reperes',
  'audio',
  'history',
  'corrections',
  'commentaires',
];

/**
 * The tab a project's stored `activeTab` opens on: a known tab, "commentaires" only for a
 * collaborative project; "dialogues" otherwise.
 */
export function sidePanelTabOf(stored: string | undefined, collaborative: boolean): SidePanelTab {
  const tab = SIDE_PANEL_TABS.find((id) => id === stored);
  if (!tab || (tab === 'commentaires' && !collaborative)) return 'dialogues';
  return tab;
}
