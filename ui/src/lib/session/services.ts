import { goto } from '$app/navigation';
import { currentWindowLabel, showNotice } from '$lib/bridge';
import { documentDir, homeDir } from '$lib/bridge/path';
import { PlayheadControl } from '$lib/band/playhead';
import { TimelineZoom } from '$lib/band/timeline-zoom';
import { bridgeMigrationHooks, ProjectCache } from '$lib/document';
import { EditorStore, ShortcutDispatcher, ShotDetection, TransportSlot } from '$lib/editor';
import { localVideoSource, type ShotVideoSource } from '$lib/editor/shot-detection.svelte';
import { nativeFileSystem, ProjectFiles, ProjectOperations, type CloudProjects } from '$lib/files';
import type { ZezeraProject } from '$lib/document';
import type { LiveShiftProvider, SharedHistory } from '$lib/editor/editor-core.svelte';
import {
  nativeProjectsDb,
  patchListedProject,
  projectList,
  ProjectsIndex,
  upsertListedProject,
  type ProjectRecord,
} from '$lib/projects';
import { exportPresets, exportSettings, loadSettings, preferences } from '$lib/settings';
import { SeriesStore } from '$lib/series/series-store';
import { DETACH_FAILED, SeriesSync, withoutSeries } from '$lib/series/series-sync.svelte';
import { AppReady, runCriticalInit } from './app-ready';
import { AutoSave } from './auto-save';
import { APP_VERSION } from './build-info';
import {
  closeWindowInOrder,
  mayLeaveProject,
  UnsavedPrompt,
  type LeaveOptions,
} from './leaving.svelte';
import { nativeIntake, probeVideoForIntake } from '$lib/playback/video-intake';
import type { OnlinePlayback, StemRenditions } from '$lib/playback/video-host.svelte';
import { createNewProject, folderToRemember, type NewProjectInput } from './new-project';
import { ProjectOpener } from './opening.svelte';
import { ProjectSession } from './project-session.svelte';
import { ProjectSaver, saveCommandRefusal, saveFailureText, saveStateText } from './saving';
import { SessionLock } from './session-lock.svelte';

/*
 * The page's project session and the services around it, wired to the native side. Pure
 * modules take these as ports; the routes and the layout use the instances below.
 */

export const projectCache = new ProjectCache();
export const projectsIndex = new ProjectsIndex({
  sql: nativeProjectsDb(),
  dropCached: (id) => projectCache.drop(id),
});
/** The signed-in user's name kept in the secret store: the author of new projects. */
const authorName = async (): Promise<string | null> => (await cloudHooks.authorName?.()) ?? null;

export const projectFiles = new ProjectFiles({
  preferences: () => preferences.values,
  authorName,
  folders: { documents: documentDir, home: homeDir },
});
export const projectOperations = new ProjectOperations({
  files: projectFiles,
  index: projectsIndex,
  dropCached: (id) => projectCache.drop(id),
  cloud: {
    cloudRole: (id) => cloudHooks.projects?.cloudRole(id) ?? null,
    pushName: (id, name) => cloudProjectsHook().pushName(id, name),
    leave: (id) => cloudProjectsHook().leave(id),
    deleteCopy: (id) => cloudProjectsHook().deleteCopy(id),
  },
});

export const session = new ProjectSession();
/**
 * Playback as the editor's actions reach it; the playback controller installs itself here
 * (`transport.install(controller)`), quiet until then.
 */
export const transport = new TransportSlot();
/** Seeks and frame steps of the open project's playhead. */
export const playhead = new PlayheadControl(session);
/** The band editor's operations and history over the open project. */
export const editor = new EditorStore({
  session,
  preferences: () => preferences.values,
  playhead: () => playhead.time,
  seek: (time) => void playhead.seekToTime(time),
  play: (from, stopAt) => transport.playRange(from, stopAt),
  readOnly: () => cloudHooks.readOnly?.() ?? false,
  isCloud: (projectId) => cloudHooks.savesInPlace?.(projectId) ?? false,
  sharedHistory: () => cloudHooks.sharedHistory?.() ?? null,
  liveShift: (...args) => cloudHooks.liveShift?.(...args) ?? null,
  notify: (message) => showNotice(message, 'warn'),
});
/**
 * Shot detection of the open project's video, its plans applied to the band: a cloud project's
 * picture is found by the cloud services (its bundle when the video is only online).
 */
export const shotDetection = new ShotDetection(editor, {
  videoSource: async (project) => {
    const cloud = await cloudHooks.analysisVideo?.(project);
    return cloud === undefined ? localVideoSource(project) : cloud;
  },
});
export const timelineZoom = new TimelineZoom(session);
/** The window's one keyboard listener; views register their shortcut handlers on it. */
export const shortcuts = new ShortcutDispatcher({
  bindings: () => preferences.values.keyboardShortcuts,
  platform: /Mac/.test(navigator.platform) ? 'macos' : 'other',
  preview: () => session.editorMode === 'preview',
  // The export screen hears the keyboard on its own.
  suspended: () => session.editorMode === 'export',
  shift: {
    active: () => editor.shifting,
    cancel: () => editor.cancelZezeraShift(),
    step: (frames) => editor.setZezeraShiftOffset((editor.shiftOffset ?? 0) + frames / editor.fps),
  },
});
/**
 * The cloud client's part in saving and opening, installed by the cloud services once loaded
 * (they build on the instances of this module).
 */
export const cloudHooks: {
  afterSave?: (saved: ZezeraProject, asked: boolean) => void;
  savesInPlace?: (projectId: string) => boolean;
  openCloud?: (projectId: string) => Promise<ProjectRecord | null>;
  /** The open project may not be edited here (a viewer, an offline room). */
  readOnly?: () => boolean;
  /** The project's shared content travels through its live collaboration room. */
  roomLive?: (projectId: string) => boolean;
  /** Undo and redo of this member's own changes while the open project's room is live. */
  sharedHistory?: () => SharedHistory | null;
  /** The band's global shift through the open project's live room. */
  liveShift?: LiveShiftProvider;
  /** The cloud steps of renaming, deleting and leaving a project. */
  projects?: CloudProjects;
  /** Where a cloud project's video plays from; null for a project not in the cloud. */
  onlinePlayback?: (project: ZezeraProject) => Promise<OnlinePlayback | null>;
  /** The stems a cloud project's online bundle holds. */
  stemRenditions?: (projectId: string) => Promise<StemRenditions | null>;
  /** The editor made a project's thumbnail at `path`, asked for at `askedAt` (ms). */
  thumbnailMade?: (projectId: string, path: string, askedAt: number) => void;
  /** The name of the account signed in (or last signed in here), null without one. */
  authorName?: () => Promise<string | null>;
  /** The picture an analysis of a cloud project reads; undefined for a project not in the cloud. */
  analysisVideo?: (project: ZezeraProject) => Promise<ShotVideoSource | null | undefined>;
} = {};

function cloudProjectsHook(): CloudProjects {
  if (!cloudHooks.projects) throw new Error('synchronisation cloud indisponible');
  return cloudHooks.projects;
}

export const saver = new ProjectSaver({
  session,
  files: projectFiles,
  index: projectsIndex,
  cache: projectCache,
  listed: upsertListedProject,
  defaultVolume: () => preferences.values.defaultVolume,
  afterSave: (saved, asked) => cloudHooks.afterSave?.(saved, asked),
  savesInPlace: (projectId) => cloudHooks.savesInPlace?.(projectId) ?? false,
});
export const sessionLock = new SessionLock({ fs: nativeFileSystem, appVersion: APP_VERSION });
export const appReady = new AppReady();
export const unsavedPrompt = new UnsavedPrompt();

export const seriesStore = new SeriesStore({ fs: nativeFileSystem });
export const seriesSync = new SeriesSync({ store: seriesStore });

export const opener = new ProjectOpener({
  session,
  saver,
  files: projectFiles,
  index: projectsIndex,
  cache: projectCache,
  clearCrashed: () => sessionLock.clearCrashed(),
  preferences: () => preferences.values,
  whenReady: () => appReady.whenReady(),
  navigate: (path) => goto(path),
  deleteProject: (row) => projectOperations.deleteCompletely(row),
  defaultPreset: (section) => {
    const id = exportPresets.defaultPresetId;
    const applied = id ? exportPresets.applyPreset(id, section) : null;
    return applied ? { ...section, ...applied } : null;
  },
  listed: patchListedProject,
  episode: (row, document) => seriesSync.prepare(row, document),
  openCloud: (projectId) => cloudHooks.openCloud?.(projectId) ?? Promise.resolve(null),
  hooks: bridgeMigrationHooks((block) => exportSettings.bootstrapFromLegacyProject(block)),
});

// Deleting a custom status clears it from every project, in the index and in the list.
preferences.connect({
  clearProjectStatus: async (status) => {
    await projectsIndex.clearStatus(status);
    for (const project of projectList.projects) {
      if (project.status === status) patchListedProject(project.id, { status: null });
    }
  },
});

/**
 * The critical start-up of every page: the session lock (taken by the main window only), the
 * preferences, the export presets and the export settings, all at once.
 */
export function startCriticalInit(): Promise<void> {
  return runCriticalInit([() => sessionLock.start(currentWindowLabel()), loadSettings], appReady);
}

/** The open project's room is live: the room keeps its changes, nothing is saved here. */
export function openRoomLive(): boolean {
  const id = session.currentProject?.metadata.id;
  return id !== undefined && (cloudHooks.roomLive?.(id) ?? false);
}

const leaveOptions: LeaveOptions = {
  session,
  saver,
  userAutoSaveEnabled: () => preferences.values.userAutoSaveEnabled,
  prompt: unsavedPrompt,
  live: openRoomLive,
};

/** Why the editor's "Enregistrer" saves nothing here (read-only, live room), or null. */
export function editorSaveRefusal(): string | null {
  return saveCommandRefusal({ readOnly: editor.readOnly, live: openRoomLive() });
}

/**
 * "Enregistrer" from a workspace's menu or key: the edits in progress go into the file, one
 * refused keeps the save from running; a refusal (read-only, live room) or a failure is told.
 */
export function saveOpenProject(): void {
  if (!session.editor.flushInlineEditor()) return;
  const refusal = editorSaveRefusal();
  if (refusal) showNotice(refusal, 'info');
  else saver.saveProject().catch((err) => showNotice(saveFailureText(err), 'error'));
}

/** "Enregistrer sous…" from a workspace's menu or key. */
export function saveOpenProjectAs(): void {
  if (session.editor.flushInlineEditor())
    saver.saveProjectAs().catch((err) => showNotice(saveFailureText(err), 'error'));
}

/** The workspace header's save state for the open project. */
export function editorSaveState(): string {
  return saveStateText({ readOnly: editor.readOnly, live: openRoomLive(), dirty: session.isDirty });
}

/** Whether the open project may be left, its unsaved work settled; false when the user stays. */
export function mayLeaveOpenProject(): Promise<boolean> {
  return mayLeaveProject(leaveOptions);
}

/** Back to the library once the open project may be left; false when the user stays. */
export async function leaveToLibrary(): Promise<boolean> {
  if (!(await mayLeaveOpenProject())) return false;
  await goto('/');
  return true;
}

/** The main window's close (false keeps the window open), in the order of `closeWindowInOrder`. */
export function closeMainWindow(endAnalytics: () => Promise<unknown>): Promise<boolean> {
  return closeWindowInOrder({
    mayLeave: mayLeaveOpenProject,
    endAnalytics,
    endLock: () => sessionLock.end(),
  });
}

/** The automatic saves of the editor, following the preferences. */
export function editorAutoSave(): AutoSave {
  return new AutoSave({
    session,
    saver,
    preferences: () => preferences.values,
    paused: () => editor.readOnly || openRoomLive(),
  });
}

/**
 * Detaches the open episode from its series: its index row and its document lose the series
 * (the document then has unsaved changes), and nothing more is written to the series.
 */
export async function detachOpenEpisode(): Promise<void> {
  const id = session.projectId;
  if (!id) return;
  try {
    await projectsIndex.setProjectSeries(id, null);
  } catch (err) {
    console.error('[series] detach failed:', err);
    showNotice(DETACH_FAILED, 'error');
    return;
  }
  patchListedProject(id, { seriesId: undefined });
  await seriesSync.stop();
  if (session.projectId === id) session.update(withoutSeries);
}

/** The folder of a new project's file becomes the default projects folder. */
export function rememberProjectsFolder(userPath: string): void {
  const folder = folderToRemember(userPath, preferences.values.defaultProjectsDir);
  if (folder) preferences.set('defaultProjectsDir', folder);
}

/**
 * Creates a project from the library, keeps its folder when asked, lists it first and opens it
 * as a new project.
 */
export async function createAndOpenProject(
  input: NewProjectInput,
  rememberFolder = false,
): Promise<void> {
  const record = await createNewProject(
    {
      files: projectFiles,
      index: projectsIndex,
      preferences: () => preferences.values,
      authorName,
      probeVideo: (path) => probeVideoForIntake(nativeIntake, path),
    },
    input,
  );
  if (rememberFolder) rememberProjectsFolder(record.path);
  upsertListedProject(record);
  await opener.requestOpenProject(record.id, { isNewProject: true });
}
