export const WORKSPACE_VIEWS = ['edit', 'dubbing', 'mix'] as const;

export type WorkspaceView = (typeof WORKSPACE_VIEWS)[number];

export const VIEW_NAMES: Record<WorkspaceView, string> = {
  edit: 'Édition',
  dubbing: 'Doublage',
  mix: 'Mixage',
};

export function isWorkspaceView(value: string): value is WorkspaceView {
  return (WORKSPACE_VIEWS as readonly string[]).includes(value);
}

/** What the project index stores for a view: the edit view is the band ("br"). */
export type StoredWorkspace = 'br' | 'dubbing';

export interface SwitcherEntry {
  view: 'edit' | 'dubbing';
  label: string;
  color: string;
  /** Why the workspace cannot be chosen now; null when it can. */
  disabledReason: string | null;
}

export const WHILE_RECORDING = 'Indisponible pendant une prise.';
export const KIT_DUBBING_ONLY = 'Ce kit donne accès au Doublage uniquement.';

/** The switcher's workspaces, each enabled or with its reason. */
export function switcherEntries(state: {
  dubbingKit: boolean;
  recording: boolean;
}): SwitcherEntry[] {
  const reason = (view: SwitcherEntry['view']) => {
    if (state.recording) return WHILE_RECORDING;
    if (state.dubbingKit && view !== 'dubbing') return KIT_DUBBING_ONLY;
    return null;
  };
  return [
    { view: 'edit', label: 'Bande zezera', color: '#a78bfa', disabledReason: reason('edit') },
    { view: 'dubbing', label: 'Doublage', color: '#f87171', disabledReason: reason('dubbing') },
  ];
}

/** The previous or next enabled entry from `from`, wrapping; `from` when none other is. */
export function stepWorkspace(entries: readonly SwitcherEntry[], from: number, step: 1 | -1) {
  for (let k = 1; k <= entries.length; k++) {
    const i = (from + step * k + entries.length * k) % entries.length;
    if (entries[i].disabledReason === null) return i;
  }
  return from;
}

export function storedWorkspace(view: WorkspaceView): StoredWorkspace | null {
  if (view === 'edit') return 'br';
  return view === 'dubbing' ? 'dubbing' : null;
}

/** Remembers each new (project, view) pair once in the projects index. */
export class WorkspaceMemory {
  #last = '';

  constructor(
    private readonly write: (projectId: string, workspace: StoredWorkspace) => Promise<unknown>,
  ) {}

  remember(projectId: string, view: WorkspaceView, dubbingKit: boolean): void {
    const stored = storedWorkspace(view);
    const key = `${projectId}\n${view}`;
    if (dubbingKit || !stored || key === this.#last) return;
    this.#last = key;
    this.write(projectId, stored).catch((err) =>
      console.warn("[workspace] mémorisation de l'espace impossible :", err),
    );
  }
}
