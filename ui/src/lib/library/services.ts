import { track } from '$lib/analytics/services.svelte';
import { showNotice } from '$lib/bridge';
import { save as saveDialog } from '$lib/bridge/dialog';
import { documentDir } from '$lib/bridge/path';
import { nativeFileSystem } from '$lib/files';
import { fillProjectList, upsertListedProject } from '$lib/projects';
import {
  mayLeaveOpenProject,
  opener,
  projectFiles,
  projectOperations,
  projectsIndex,
  rememberProjectsFolder,
  saver,
  seriesStore,
  session,
} from '$lib/session/services';
import { preferences } from '$lib/settings';
import { ProxyJobs } from '$lib/shell/proxy-jobs.svelte';
import type { ArchiveExportPorts } from './archive-export';
import { ARCHIVE_FILTER } from './archive-names';
import { Archives } from './archives.svelte';
import { OutsideFiles } from './outside-files.svelte';
import { DetxImport } from '$lib/detx/detx-import.svelte';
import { LibraryProjectSettings } from './project-settings.svelte';

/*
 * The library's and the shell's services, wired to the native side. The page and the layout use
 * these instances; the modules take ports so tests can give their own.
 */

export { track };

const openProject = (projectId: string) => opener.requestOpenProject(projectId);

export { seriesStore };

export const archives = new Archives({
  fs: nativeFileSystem,
  files: projectFiles,
  index: projectsIndex,
  projectsFolder: () => projectFiles.defaultProjectsFolder(),
  listed: upsertListedProject,
  openProject,
  track,
});

/** What exporting one project into an archive uses, from the library and from the editor. */
export const archiveExport: ArchiveExportPorts = {
  busy: () => archives.state.active,
  folder: async () =>
    preferences.values.defaultProjectsDir ?? (await documentDir().catch(() => '')),
  chooseArchivePath: (defaultPath) =>
    saveDialog({ title: 'Exporter en archive…', defaultPath, filters: [ARCHIVE_FILTER] }).catch(
      () => null,
    ),
  write: (project, archivePath) => archives.exportArchive(project, archivePath),
  track,
};

export const detxImport = new DetxImport({
  fs: nativeFileSystem,
  files: projectFiles,
  index: projectsIndex,
  listed: upsertListedProject,
  openProject: (projectId, options) => opener.requestOpenProject(projectId, options),
  mayLeave: mayLeaveOpenProject,
  notify: showNotice,
  rememberFolder: rememberProjectsFolder,
});

export const outsideFiles = new OutsideFiles({
  index: projectsIndex,
  files: projectFiles,
  duplicate: (request) => projectOperations.duplicate(request),
  openProject,
  listed: upsertListedProject,
  importArchive: (path) => archives.importArchive(path, 'external_open'),
  importDetx: (path) => detxImport.begin(path),
  notify: showNotice,
});

let outsideStart: ReturnType<OutsideFiles['start']> | null = null;

/**
 * Starts the outside files once per page: the shell starts it, the library waits for its first
 * answer (whether the system handed a file over).
 */
export function startOutsideFiles(): ReturnType<OutsideFiles['start']> {
  outsideStart ??= outsideFiles.start();
  return outsideStart;
}

export const proxyJobs = new ProxyJobs();

export const projectSettings = new LibraryProjectSettings({
  read: (project) => opener.documentOf(project.id, project.path),
  session,
  defaultVolume: () => preferences.values.defaultVolume,
  save: () => saver.saveProjectAutomatically(),
  keep: () => saver.saveProjectInternal(),
  reloadList: async () => fillProjectList(await projectsIndex.getAllProjects()),
  notify: showNotice,
});
