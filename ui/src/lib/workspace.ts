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
