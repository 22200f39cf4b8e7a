export {
  recordFromRow,
  rowValuesOf,
  typeOfKind,
  isWorkspaceKey,
  dateOfColumn,
  toHandoffRecord,
  fromHandoffRecord,
  newRecordOf,
  INSERT_COLUMNS,
  type ProjectRecord,
  type NewProjectRecord,
  type HandoffProjectRecord,
  type ProjectKind,
  type WorkspaceKey,
  type SyncRole,
} from './record';
export { nativeProjectsDb, PROJECTS_DB, type SqlPort } from './sql-port';
export {
  ProjectsIndex,
  type ProjectChanges,
  type CloudLink,
  type ProjectsIndexOptions,
} from './projects-index';
export { sortNewestFirst, upsertProject, removeProject, patchProject } from './project-list';
export {
  projectList,
  fillProjectList,
  receiveProjectHandoff,
  upsertListedProject,
  removeListedProject,
  patchListedProject,
  renameListedProject,
} from './project-list.svelte';
