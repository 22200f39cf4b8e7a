import type { ProjectRecord, SyncRole, WorkspaceKey } from '$lib/projects';
import type { LibraryView } from '$lib/settings';

/** Where a project lives, as the library groups it. */
export type Place = 'local' | 'cloud' | 'collab';

/** What the library needs of the cloud synchronisation state. */
export interface CloudKnowledge {
  /** The user's role when the synchronisation knows the project as a cloud one, else null. */
  cloudRole(projectId: string): SyncRole | null;
}

export const NO_CLOUD: CloudKnowledge = { cloudRole: () => null };

const WEEK_MS = 7 * 24 * 3600 * 1000;

export const VIEW_LABELS: Record<LibraryView, string> = {
  all: 'Tous les projets',
  recent: 'Ouverts cette semaine',
  local: 'Sur cet appareil',
  cloud: 'Cloud',
  collab: 'Collaboratifs',
  'collab-mine': 'Créés par vous',
  'collab-shared': 'Partagés avec vous',
};

/** The views in the order the library offers them. */
export const LIBRARY_VIEW_ORDER = Object.keys(VIEW_LABELS) as LibraryView[];

export const PLACE_HEADINGS: Record<Place, string> = {
  local: 'Sur cet appareil',
  cloud: 'Cloud',
  collab: 'Collaboratifs',
};

/** Grouped sections come in this order. */
export const PLACE_ORDER: readonly Place[] = ['collab', 'cloud', 'local'];

export interface Workspace {
  key: WorkspaceKey;
  label: string;
  available: boolean;
  color: string;
}

export const WORKSPACES: readonly Workspace[] = [
  { key: 'br', label: 'Bande zezera', available: true, color: '#a78bfa' },
  { key: 'dubbing', label: 'Doublage', available: true, color: '#f87171' },
  { key: 'mix', label: 'Mixage', available: false, color: '#60a5fa' },
];

export function workspaceOf(key: WorkspaceKey): Workspace {
  return WORKSPACES.find((workspace) => workspace.key === key) ?? WORKSPACES[0];
}

/** A kit opens in dubbing; else the recorded workspace when available, else the band. */
export function projectWorkspace(project: ProjectRecord): WorkspaceKey {
  if (project.kind === 'dubbing-kit') return 'dubbing';
  const recorded = project.workspace && workspaceOf(project.workspace);
  return recorded && recorded.key === project.workspace && recorded.available ? recorded.key : 'br';
}

function roleOf(project: ProjectRecord, cloud: CloudKnowledge): SyncRole | null {
  return project.syncRole ?? cloud.cloudRole(project.id);
}

export function isCloudProject(project: ProjectRecord, cloud: CloudKnowledge): boolean {
  return project.isCloud || cloud.cloudRole(project.id) !== null;
}

/** A cloud project someone else shared with the user. */
export function isShared(project: ProjectRecord, cloud: CloudKnowledge): boolean {
  const role = roleOf(project, cloud);
  return isCloudProject(project, cloud) && (role === 'editor' || role === 'viewer');
}

export function placeOf(project: ProjectRecord, cloud: CloudKnowledge): Place {
  if (!isCloudProject(project, cloud)) return 'local';
  return isShared(project, cloud) || (project.memberCount ?? 0) >= 2 ? 'collab' : 'cloud';
}

/** An unknown stored view reads as "all". */
export function knownView(view: string): LibraryView {
  return view in VIEW_LABELS ? (view as LibraryView) : 'all';
}

export function isRecent(project: ProjectRecord, now: Date): boolean {
  return now.getTime() - project.lastOpened.getTime() < WEEK_MS;
}

/** Whether a project shows in a view. */
export function inView(
  project: ProjectRecord,
  view: LibraryView,
  cloud: CloudKnowledge,
  now: Date,
): boolean {
  const place = placeOf(project, cloud);
  switch (view) {
    case 'all':
      return true;
    case 'recent':
      return isRecent(project, now);
    case 'local':
    case 'cloud':
    case 'collab':
      return place === view;
    case 'collab-mine':
      return place === 'collab' && !isShared(project, cloud);
    case 'collab-shared':
      return place === 'collab' && isShared(project, cloud);
  }
}

/** The workspaces "Ouvrir dans un autre espace" offers: a kit opens in dubbing only. */
export function workspacesFor(project: ProjectRecord): Workspace[] {
  if (project.kind === 'dubbing-kit') return [workspaceOf('dubbing')];
  return WORKSPACES.filter((workspace) => workspace.available);
}
