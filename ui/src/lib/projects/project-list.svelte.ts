import { fromHandoffRecord, type HandoffProjectRecord, type ProjectRecord } from './record';
import { patchProject, removeProject, upsertProject } from './project-list';

/**
 * The project list shared by the library, the editor and the saves, with the signed-in user
 * handed over at start-up. `loaded` says whether the list has been filled.
 */
export const projectList = $state<{
  projects: ProjectRecord[];
  loaded: boolean;
  currentUser: unknown;
}>({ projects: [], loaded: false, currentUser: null });

/** Fills the list from the index (already newest first) and marks it loaded. */
export function fillProjectList(records: readonly ProjectRecord[]): void {
  projectList.projects = [...records];
  projectList.loaded = true;
}

/** The start-up hand-off: records with ISO dates and the signed-in user. */
export function receiveProjectHandoff(payload: {
  projects: readonly HandoffProjectRecord[];
  currentUser: unknown;
}): void {
  fillProjectList(payload.projects.map(fromHandoffRecord));
  projectList.currentUser = payload.currentUser;
}

export function upsertListedProject(record: ProjectRecord): void {
  projectList.projects = upsertProject(projectList.projects, record);
}

export function removeListedProject(id: string): void {
  projectList.projects = removeProject(projectList.projects, id);
}

export function patchListedProject(id: string, changes: Partial<Omit<ProjectRecord, 'id'>>): void {
  projectList.projects = patchProject(projectList.projects, id, changes);
}

export function renameListedProject(id: string, name: string): void {
  patchListedProject(id, { name });
}
