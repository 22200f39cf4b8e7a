import { page } from '$app/state';
import { currentWindowLabel, emit, invoke, listen, showNotice } from '$lib/bridge';
import { currentLinks } from '$lib/bridge/deep-link';
import { exists, rename } from '$lib/bridge/fs';
import { fetch as nativeFetch } from '$lib/bridge/http';
import { openUrl } from '$lib/bridge/opener';
import { appDataDir, join } from '$lib/bridge/path';
import * as secretStore from '$lib/bridge/secret-store';
import { migrateProject, type ZezeraProject } from '$lib/document';
import { SIDEBAR_STORAGE_KEY, storedSidebarWidth } from '$lib/band/layout';
import { resolveWaveformLoadSource } from '$lib/band/waveform-source';
import type { WaveformKind } from '$lib/band/waveform-tiles';
import { exportLock, type ExportedFile } from '$lib/export/export-state.svelte';
import { setCloudAuth } from '$lib/playback/audio-engine';
import { exportSettings, preferences } from '$lib/settings';
import { exportDuration } from '$lib/export/video-plan';
import {
  patchListedProject,
  projectList,
  removeListedProject,
  upsertListedProject,
  type ProjectRecord,
} from '$lib/projects';
import type { StoredAccount } from '$lib/session/account';
import { cloudHooks, projectFiles, projectsIndex, saver, session } from '$lib/session/services';
import { Account, checkSession } from './account.svelte';
import { CloudClient } from './client';
import { segment } from './base';
import { SHARE_NO_SESSION } from './errors';
import { JoinLinks, joinCode, startJoinCode } from './join-link.svelte';
import { MembersCache } from './members-cache.svelte';
import { NotificationsApi } from './notifications-api';
import { relocateMemberMedia } from './prepare';
import { TeamApi } from './team';
import { profiles } from './profiles.svelte';
import { CloudProjectsApi, type CloudProjectSummary } from './projects-api';
import {
  bundleUrl,
  CloudMedia,
  CloudMediaApi,
  fetchCloudStemRenditions,
  isMediaKey,
  mergeOwnerMedia,
  resolveCloudMediaForPlayback,
  resolveCloudVideoStreamForAnalysis,
  analysisPicture,
  type AnalysisStream,
  type PlaybackPorts,
  shareStems,
  ShareMediaWatch,
} from './media.svelte';
import { CloudThumbnails } from './thumbnails.svelte';
import {
  downloadCloudMediaForExport,
  type DownloadedMedia,
  type MediaExportPorts,
} from './media-export';
import { exportedScope, PublicationJob, SharesApi, type ShareScope } from './shares.svelte';
import { serviceSockets } from './sockets';
import { CLOUD_TEXTS, CloudSync } from './sync.svelte';
import { serveVault, VaultOwner, VaultRequester, type Vault, type VaultEventsPort } from './vault';

/*
 * The cloud client of this page, wired to the native side: the secret store (owned by the main
 * window, asked over events by the others), the REST client through the HTTP plug-in, the
 * account and the cloud projects. Pure modules take ports; these are the instances.
 */

let baseUrl: Promise<string> | null = null;

/** The service's origin, from the native side (one setting for the page, its scope and relay). */
export function cloudBaseUrl(): Promise<string> {
  baseUrl ??= invoke<string>('get_cloud_base_url').catch((error) => {
    baseUrl = null;
    throw error;
  });
  return baseUrl;
}

const vaultEvents: VaultEventsPort = {
  listen: (event, handler) => listen(event, (message) => handler(message.payload as never)),
  emit: (event, payload) => emit(event, payload),
};

function makeVault(): Vault {
  if (currentWindowLabel() !== 'main') {
    return new VaultRequester({ events: vaultEvents, randomUUID: () => crypto.randomUUID() });
  }
  return new VaultOwner({
    store: secretStore,
    snapshotPath: async () => join(await appDataDir(), 'vault.hold'),
    password: () => invoke<string>('get_vault_password'),
    setRelayToken: setCloudAuth,
    exists,
    rename,
    randomUUID: () => crypto.randomUUID(),
  });
}

export const vault = makeVault();

let serving: Promise<() => void> | null = null;
/** The main window answers the other windows' secret-store requests (once per page). */
export function initVaultOwner(): void {
  if (currentWindowLabel() === 'main') serving ??= serveVault(vault, vaultEvents);
}

export const cloudClient = new CloudClient({
  baseUrl: cloudBaseUrl,
  fetch: (url, init) => nativeFetch(url, init),
  tokens: {
    strict: () => vault.getBearerTokenStrict(),
    lenient: () => vault.getBearerToken(),
  },
});

export const account = new Account({
  client: cloudClient,
  vault,
  openUrl: (url) => openUrl(url),
  randomBytes: (length) => crypto.getRandomValues(new Uint8Array(length)),
  preloadImage: (url) =>
    new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve();
      image.onerror = reject;
      image.src = url;
    }),
  reducedMotion: () => matchMedia('(prefers-reduced-motion: reduce)').matches,
  notify: (message, kind) => showNotice(message, kind),
  log: console,
});

export const cloudProjects = new CloudProjectsApi(cloudClient);

async function writeCloudWorkingCopy(
  projectId: string,
  raw: Record<string, unknown>,
  role: string,
): Promise<string> {
  const placed = role === 'owner' ? raw : relocateMemberMedia(raw, await appDataDir(), projectId);
  const document: ZezeraProject = migrateProject(placed, { context: 'open' });
  const path = projectFiles.workingCopyPath(document.metadata.name, projectId);
  await projectFiles.saveProjectToAbsolutePath(path, {
    ...document,
    metadata: { ...document.metadata, id: projectId, appDataPath: path },
  });
  return path;
}

/** The membership calls; every list of people fetched feeds the names and pictures. */
export const teamApi = new TeamApi(cloudClient, (people) => profiles.remember(people));

/** The members of the cloud projects the library shows, for their counts. */
export const membersCache = new MembersCache({
  fetch: (projectId) => teamApi.members(projectId),
  knownCount: (projectId) =>
    projectList.projects.find((project) => project.id === projectId)?.memberCount,
  saveCount: async (projectId, count) => {
    await projectsIndex.setMemberCount(projectId, count);
    patchListedProject(projectId, { memberCount: count });
  },
  now: () => Date.now(),
  log: console,
});

export const cloudSync = new CloudSync({
  members: membersCache,
  api: cloudProjects,
  index: projectsIndex,
  list: {
    projects: () => projectList.projects,
    upsert: upsertListedProject,
    remove: removeListedProject,
    toFront: (records: readonly ProjectRecord[]) => {
      const ids = new Set(records.map((record) => record.id));
      projectList.projects = [...records, ...projectList.projects.filter((r) => !ids.has(r.id))];
    },
  },
  email: () => account.currentUser?.email ?? null,
  storage: typeof localStorage === 'undefined' ? null : localStorage,
  deleteThumbnail: (projectId) => invoke('delete_thumbnail', { projectId }),
  writeWorkingCopy: writeCloudWorkingCopy,
  kickMedia: (document) => void cloudMedia.kick(document),
  readOnly: () => cloudHooks.readOnly?.() ?? false,
  roomLive: (projectId) => cloudHooks.roomLive?.(projectId) ?? false,
  readLocalFields: async (path) => {
    if (!(await exists(path))) return null;
    const local = await projectFiles.loadProjectFromFile(path);
    return { status: local.metadata.status, dubbing: local.dubbing };
  },
  log: console,
});

account.signOutSteps.resetCloudAccount = () => cloudSync.resetCloudAccountState();
account.signOutSteps.clearProfiles = () => profiles.clear();
cloudBaseUrl().then(
  (base) => (profiles.base = base),
  () => {},
);
account.onSignedIn(() => {
  cloudSync.refreshCloudList().catch((error) => console.warn('[cloud-sync] liste cloud :', error));
});

/** The start-up's account: the secret store through the bridge, the session checked online. */
export const storedAccount: StoredAccount = {
  storedName: () => vault.getStoredUserName(),
  storeName: (name) => vault.storeUserName(name),
  storedToken: () => vault.getBearerToken(),
  userOfToken: (token) => checkSession(cloudClient, token),
  deleteToken: () => vault.deleteBearerToken(),
  offerSignIn: async () => null,
};

const notificationsApi = new NotificationsApi(cloudClient);

/**
 * A project the user just joined goes to the front of the library, and its picture comes; a
 * failure here is only logged: the user is a member all the same, and the next refresh of the
 * cloud list brings the project.
 */
export async function addJoinedProject(summary: CloudProjectSummary): Promise<void> {
  try {
    await cloudSync.addJoinedProject(summary);
  } catch (error) {
    console.warn('[collab] projet rejoint pas encore dans la bibliothèque :', error);
    return;
  }
  void cloudThumbnails.joined(summary.id);
}

/** Invitation links the program receives: confirmed, then joined. */
export const joinLinks = new JoinLinks({
  signedIn: () => account.signedIn,
  accept: (code) => notificationsApi.acceptLink(code),
  joined: (summary) => addJoinedProject(summary),
  notify: (message, kind, ms) => showNotice(message, kind, ms),
});

/** Routes the program's links: join links to the join flow, the others to the sign-in. */
export function receiveLinks(links: readonly string[]): void {
  for (const link of links) {
    const code = joinCode(link);
    if (code !== null) void joinLinks.join(code);
    else void account.receiveLink(link);
  }
}

/**
 * The links the program was started with, read once the start-up handed over: only the first
 * join link among them is followed (a sign-in callback then belongs to no sign-in of this page).
 */
export async function receiveStartLinks(): Promise<void> {
  const links = await currentLinks().catch((error) => {
    console.warn('[deep-link] liens de démarrage illisibles :', error);
    return null;
  });
  const code = startJoinCode(links);
  if (code !== null) await joinLinks.join(code);
}

cloudHooks.afterSave = (saved, asked) => void cloudSync.syncCloudSave(saved, asked);
cloudHooks.authorName = () => vault.getStoredUserName();
cloudHooks.savesInPlace = (projectId) => cloudSync.isCloud(projectId);
cloudHooks.projects = {
  cloudRole: (projectId) => cloudSync.cloudRole(projectId),
  pushName: (projectId, name) => cloudSync.pushCloudRename(projectId, name),
  leave: (projectId) => cloudSync.leaveCloudProject(projectId),
  deleteCopy: (projectId) => cloudSync.deleteCloudCopy(projectId),
};

/** Sends the document `read` gives to the cloud and tells the user how it went. */
async function promote(read: () => Promise<ZezeraProject>): Promise<void> {
  let error: Error | null;
  try {
    error = await cloudSync.promoteToCloud(await read());
  } catch (failure) {
    error = failure instanceof Error ? failure : new Error(CLOUD_TEXTS.promoteFailed);
  }
  if (error) showNotice(error.message || CLOUD_TEXTS.promoteFailed, 'error');
  else showNotice(CLOUD_TEXTS.promoted, 'info');
}

/** The library's "Mettre dans le cloud": a user who is not signed in is asked to sign in. */
export async function sendProjectToCloud(row: ProjectRecord): Promise<void> {
  if (!account.signedIn) return void account.startSignIn();
  await promote(() => projectFiles.loadProjectFromFile(row.path || row.appDataPath || ''));
}

/**
 * The editor's "Mettre dans le cloud": the edits in progress go into the document and the
 * project is saved first, so that the service gets what the editor shows; a save that fails
 * sends nothing.
 */
export async function sendOpenProjectToCloud(): Promise<void> {
  if (!account.signedIn) return void account.startSignIn();
  const open = session.currentProject;
  if (!open || !session.editor.flushInlineEditor()) return;
  await promote(async () => {
    cloudSync.guard.check(open);
    await saver.saveProjectAutomatically();
    const saved = session.lastSaved;
    return saved?.metadata.id === open.metadata.id ? structuredClone(saved) : open;
  });
}

/** The library's "Retirer du cloud". */
export async function withdrawProject(row: ProjectRecord): Promise<void> {
  try {
    await cloudSync.withdrawFromCloud(row.id);
    showNotice(CLOUD_TEXTS.withdrawn, 'info');
  } catch (error) {
    showNotice((error instanceof Error && error.message) || CLOUD_TEXTS.withdrawFailed, 'error');
  }
}

/** The conflict's "Recharger la version cloud": the editor shows the service's document. */
export async function reloadOpenProjectFromCloud(): Promise<void> {
  const open = session.currentProject;
  if (!open) return;
  const row = await cloudSync.reloadFromCloud(open.metadata.id);
  const path = row?.appDataPath ?? session.appDataFilePath;
  if (!path) return;
  const document = await projectFiles.loadProjectFromFile(path);
  if (session.currentProject?.metadata.id !== open.metadata.id) return;
  session.editor.dropPendingEdit();
  session.replaceWithSaved(document);
  session.lastSaved = structuredClone(document);
  session.editor.restartHistory('Version cloud rechargée');
}

/** The conflict's "Écraser avec ma version". */
export async function overwriteCloudWithOpenProject(serverVersion: number): Promise<void> {
  const open = session.currentProject;
  if (open) await cloudSync.overwriteCloud(open, serverVersion);
}

/** WebSockets to the service; an unusable token asks the user to sign in again, once. */
export const cloudSockets = serviceSockets({
  client: cloudClient,
  promptSignIn: (message) =>
    showNotice(message, 'warn', 10_000, {
      label: 'Se connecter',
      onClick: () => {
        void account.signOut().then(() => account.startSignIn());
      },
    }),
});

export const sharesApi = new SharesApi(cloudClient);

/** The program's one publication of a presentation link. */
export const publication = new PublicationJob({
  api: sharesApi,
  exportRunning: () => exportLock.busy,
  // Loaded when used: the video export's services build on this module's.
  render: async (project, scope, progress, cancelled) =>
    (await import('$lib/export/video-launch')).renderShareVideo({
      project,
      scope,
      sidebarWidth: storedSidebarWidth(localStorage.getItem(SIDEBAR_STORAGE_KEY)),
      progress,
      cancelled,
    }),
  cleanup: async (folder) => (await import('$lib/export/video-launch')).removeShareFolder(folder),
  duration: exportDuration,
  poster: async (videoPath, projectId) => {
    const frames = await invoke<{ path: string }[]>('extract_video_frames', {
      videoPath,
      projectId,
      count: 1,
    });
    return frames[0]?.path ?? null;
  },
  upload: async (share, videoPath, posterPath, title) => {
    const bearerToken = await vault.getBearerTokenStrict();
    if (!bearerToken) throw new Error(SHARE_NO_SESSION);
    await invoke('upload_share_video', {
      shareId: share.id,
      videoPath,
      posterPath,
      title,
      bearerToken,
      baseUrl: await cloudBaseUrl(),
    });
  },
});

/**
 * A video the export just wrote, with the scope it covers: its loop (found by the label the
 * export gave its file), else the range exported, else the whole band.
 */
export function exportedShareVideo(
  project: ZezeraProject,
  file: ExportedFile,
): { path: string; scope: ShareScope } {
  const options = exportSettings.settings.lastUsed.options;
  const loop = file.loopLabel
    ? project.loops.find(
        (each) => (each.label?.trim() || `boucle-${each.autoNumber}`) === file.loopLabel,
      )
    : undefined;
  const range =
    options.exportMode === 'range' ? exportSettings.getProjectRange(project.metadata.id) : null;
  return {
    path: file.path,
    scope: exportedScope(project, {
      loopId: loop?.id ?? null,
      inPoint: range?.startSec ?? null,
      outPoint: range?.endSec ?? null,
    }),
  };
}

interface GenProgress {
  projectId: string;
  shareMediaKey: string;
  percent?: number;
  done?: boolean;
  error?: string | null;
}

/** The share proxy of a document: the native generation, its progress and its end. */
async function generateShareProxy(document: ZezeraProject, onProgress: (percent: number) => void) {
  const projectId = document.metadata.id;
  let key: string | null = null;
  const ended = new Map<string, string | null>();
  let settle: ((error: string | null) => void) | null = null;
  const stop = await listen<GenProgress>('cloud-media://gen-progress', ({ payload }) => {
    if (payload.projectId !== projectId) return;
    if (payload.done) {
      ended.set(payload.shareMediaKey, payload.error ?? null);
      if (payload.shareMediaKey === key) settle?.(payload.error ?? null);
    } else if (typeof payload.percent === 'number') onProgress(payload.percent);
  });
  try {
    const started = await invoke<{ shareMediaKey: string; masterPath: string; wasCached: boolean }>(
      'proxy_start_share_generation',
      {
        args: {
          sourcePath: document.video.source?.path ?? '',
          projectId,
          stemPaths: shareStems(document).map((stem) => ({ stemId: stem.id, path: stem.filePath })),
        },
      },
    );
    key = started.shareMediaKey;
    const done = new Promise<void>((resolve, reject) => {
      settle = (error) => (error ? reject(new Error(error)) : resolve());
      if (ended.has(started.shareMediaKey)) settle(ended.get(started.shareMediaKey) ?? null);
    });
    void done.finally(stop).catch(() => {});
    if (started.wasCached) stop();
    return { ...started, done };
  } catch (error) {
    stop();
    throw error;
  }
}

async function sessionArgs(): Promise<{ bearerToken: string; baseUrl: string }> {
  const bearerToken = await vault.getBearerTokenStrict();
  if (!bearerToken) throw new Error('Session expirée, reconnectez-vous.');
  return { bearerToken, baseUrl: await cloudBaseUrl() };
}

export const cloudMediaApi = new CloudMediaApi(cloudClient);

/**
 * The mix waveform of an owner's bundle, marked with its key, put online (best effort) so that the
 * members draw it without the media: always with a bundle just sent, else only when the service
 * has none.
 */
async function ensureCloudWaveform(
  document: ZezeraProject,
  shareMediaKey: string,
  replace: boolean,
): Promise<void> {
  const projectId = document.metadata.id;
  const sourcePath = document.video.source?.path;
  try {
    if (!sourcePath) return;
    if (!replace && (await cloudMediaApi.exists(projectId, 'waveform')) !== false) return;
    await invoke('upload_cloud_waveform', {
      args: {
        projectId,
        sourcePath,
        sentinel: `cloud:${shareMediaKey}`,
        shareMediaKey,
        ...(await sessionArgs()),
      },
    });
  } catch (error) {
    console.warn('[cloud-waveform] upload des peaks échoué (best-effort):', error);
  }
}

const voiceWaveformRuns = new Map<string, Promise<void>>();

/**
 * The voice waveform of an owner's bundle, marked with its key, put online (best effort) from the
 * project's voice stem or its original less the music and effects: when forced (a bundle just
 * sent), else only when the service has none. One run per project at a time.
 */
function ensureCloudVoiceWaveform(document: ZezeraProject, force: boolean): Promise<void> {
  const projectId = document.metadata.id;
  const running = voiceWaveformRuns.get(projectId);
  if (running) return running;
  const run = uploadVoiceWaveform(document, force)
    .catch((error) =>
      console.warn('[cloud-waveform] upload des peaks voix échoué (best-effort):', error),
    )
    .finally(() => voiceWaveformRuns.delete(projectId));
  voiceWaveformRuns.set(projectId, run);
  return run;
}

async function uploadVoiceWaveform(document: ZezeraProject, force: boolean): Promise<void> {
  const projectId = document.metadata.id;
  const row = await projectsIndex.getProjectById(projectId).catch(() => null);
  if (!row?.isCloud || !ownsRow(row)) return;
  const status = await cloudMediaApi.status(projectId);
  if (status.status !== 'ready' || !isMediaKey(status.shareMediaKey)) return;
  // Loaded when used: the separation's services build on this module's.
  const { separation } = await import('$lib/separation/services.svelte');
  const source = await resolveWaveformLoadSource(document, 'voice', separation);
  if (source?.kind !== 'voice' || !source.analyze) return;
  if (!force && (await cloudMediaApi.exists(projectId, 'voice-waveform')) !== false) return;
  const { sourcePath, secondarySourcePath } = source.analyze;
  await invoke('upload_cloud_waveform', {
    args: {
      projectId,
      sourcePath,
      ...(secondarySourcePath ? { secondarySourcePath } : {}),
      cacheIdentity: source.id,
      sentinel: `cloud-voice:${status.shareMediaKey}`,
      kind: 'voice',
      shareMediaKey: status.shareMediaKey,
      ...(await sessionArgs()),
    },
  });
}

/**
 * A streamed bundle's waveform of `kind` into the local tile cache, where the band reads it under
 * the source "cloud:<key>" (the mix) or "cloud-voice:<key>" (the voice); false when the service
 * has none or it cannot be read.
 */
export async function downloadCloudWaveform(
  projectId: string,
  key: string,
  kind: WaveformKind,
): Promise<boolean> {
  try {
    const { bearerToken, baseUrl } = await sessionArgs();
    const voice = kind === 'voice';
    return await invoke<boolean>('download_cloud_waveform', {
      args: {
        projectId,
        url: `${baseUrl}/api/v1/projects/${segment(projectId)}/media/waveform${voice ? '?kind=voice' : ''}`,
        bearerToken,
        expectedSourcePath: `${voice ? 'cloud-voice' : 'cloud'}:${key}`,
        ...(voice ? { kind } : {}),
      },
    });
  } catch (error) {
    console.warn('[cloud-waveform] téléchargement des peaks échoué (best-effort):', error);
    return false;
  }
}

/** The project's thumbnail to the service, with the key of its online bundle. */
async function sendThumbnail(projectId: string, shareMediaKey: string): Promise<void> {
  await invoke('upload_cloud_thumbnail', {
    args: { projectId, shareMediaKey, ...(await sessionArgs()) },
  });
}

/** Cloud projects' thumbnails: the library's downloads and the hand-off at opening. */
export const cloudThumbnails = new CloudThumbnails({
  download: async (projectId) => {
    const { bearerToken, baseUrl } = await sessionArgs();
    return invoke<{ ok: boolean; changed: boolean }>('download_cloud_thumbnail', {
      args: {
        projectId,
        url: `${baseUrl}/api/v1/projects/${segment(projectId)}/media/thumbnail`,
        bearerToken,
      },
    });
  },
  upload: async (projectId) => {
    const status = await cloudMediaApi.status(projectId);
    if (status.status === 'ready' && isMediaKey(status.shareMediaKey))
      await sendThumbnail(projectId, status.shareMediaKey);
  },
  online: (projectId) => cloudMediaApi.exists(projectId, 'thumbnail'),
  hasLocal: (projectId) =>
    invoke('get_or_generate_thumbnail', { videoPath: '', projectId, cachedOnly: true }).then(
      () => true,
      () => false,
    ),
  log: console,
});

/** A project counts as owned here when its row names no other role (an unread row too). */
const ownsRow = (row: ProjectRecord | null) => !row?.syncRole || row.syncRole === 'owner';

/** A thumbnail the editor made: an owned, durable cloud project's new one goes online. */
cloudHooks.thumbnailMade = (projectId, path, askedAt) =>
  void (async () => {
    const row = await projectsIndex.getProjectById(projectId).catch(() => null);
    const durable = cloudSync.isCloudProjectDurable(row, projectId);
    const role = durable ? (row?.syncRole ?? cloudSync.cloudRole(projectId) ?? 'owner') : null;
    const written = await projectFiles.getProjectFileMtime(path);
    await cloudThumbnails.made(projectId, role, written, askedAt);
  })();

/** How a cloud project's media is looked for here and online, for its `projects.db` row. */
function mediaPorts(row: ProjectRecord | null): PlaybackPorts {
  return {
    api: cloudMediaApi,
    row: async () => ({ isCloud: true, owned: ownsRow(row) }),
    exists,
    remembered: (id) => preferences.localOriginal(id),
    appDataDir,
    baseUrl: cloudBaseUrl,
    log: console,
  };
}

/** A cloud project plays its owner's file when it is here, else the online bundle's stream. */
cloudHooks.onlinePlayback = async (project) => {
  const row = await projectsIndex.getProjectById(project.metadata.id).catch(() => null);
  if (!row?.isCloud) return null;
  const found = await resolveCloudMediaForPlayback(project, 'original', mediaPorts(row));
  const key =
    found.mode === 'stream' && isMediaKey(found.shareMediaKey) ? found.shareMediaKey : null;
  return {
    mode: found.mode,
    localPath: found.localPath,
    masterUrl: key && bundleUrl(found.streamBase, project.metadata.id, key, 'master.m3u8'),
    bearerToken: key && (await vault.getBearerToken()),
  };
};

/**
 * The online bundle a transcription of a cloud project reads when its original is not on this
 * computer (a project shared with you); null for a project that is not in the cloud, or whose
 * original is here, or without a ready bundle.
 */
export async function onlineAnalysisStream(project: ZezeraProject): Promise<AnalysisStream | null> {
  const row = await projectsIndex.getProjectById(project.metadata.id).catch(() => null);
  if (!row?.isCloud) return null;
  return resolveCloudVideoStreamForAnalysis(project, {
    ...mediaPorts(row),
    token: () => vault.getBearerToken(),
  });
}

/**
 * The picture a shot detection of a cloud project reads: its original on this computer, else
 * its online bundle; undefined for a project that is not in the cloud.
 */
cloudHooks.analysisVideo = async (project) => {
  const id = project.metadata.id;
  const row = await projectsIndex.getProjectById(id).catch(() => null);
  if (!cloudSync.isCloudProjectDurable(row, id)) return undefined;
  return analysisPicture(project, {
    ...mediaPorts(row),
    token: () => vault.getBearerToken(),
  });
};

/** The stems a cloud project's online bundle holds, for those missing on this computer. */
cloudHooks.stemRenditions = (projectId) =>
  fetchCloudStemRenditions(projectId, cloudMediaApi, console);

/**
 * New media of the open cloud project, announced by its room: a member takes the owner's media
 * fields from the service and, when the video is the same file, loads it again so that the new
 * bundle plays.
 */
export async function refreshOwnerMedia(projectId: string): Promise<void> {
  const role = cloudSync.cloudRole(projectId);
  if (session.currentProject?.metadata.id !== projectId || !role || role === 'owner') return;
  try {
    const fetched = await cloudProjects.fetch(projectId);
    const placed = relocateMemberMedia(fetched.document, await appDataDir(), projectId);
    const owners = migrateProject(placed, { context: 'open' });
    const before = session.currentProject;
    if (before?.metadata.id !== projectId) return;
    session.update((document) => mergeOwnerMedia(document, owners));
    const after = session.currentProject;
    if (after && after.video.source?.path === before.video.source?.path) {
      // Imported here: the playback services import the library's, which lead back to these.
      const { videoHost } = await import('$lib/playback/services');
      void videoHost.load(after);
    }
  } catch (error) {
    console.warn('[edit] rafraîchissement des champs média cloud impossible:', error);
  }
}

cloudHooks.openCloud = async (projectId) => {
  const row = await cloudSync.openCloudProject(projectId);
  void cloudThumbnails.opened(projectId, row?.syncRole ?? cloudSync.cloudRole(projectId));
  return row;
};

export const cloudMedia = new CloudMedia({
  api: cloudMediaApi,
  owned: async (projectId) =>
    ownsRow(await projectsIndex.getProjectById(projectId).catch(() => null)),
  generate: generateShareProxy,
  // The session keeps the last project while the library shows, and its file may have changed
  // since: only a workspace showing the project holds a document newer than the file.
  openDocument: (projectId) =>
    page.params.id === projectId && session.currentProject?.metadata.id === projectId
      ? session.currentProject
      : null,
  pushPrivateFields: (document) => cloudSync.pushPrivateFields(document),
  upload: async (projectId, masterPath, shareMediaKey, onProgress) => {
    const stop = await listen<{ percent: number }>('cloud-media://upload-progress', ({ payload }) =>
      onProgress(payload.percent),
    );
    try {
      await invoke('upload_project_media', {
        projectId,
        shareDir: masterPath.replace(/[\\/][^\\/]*$/, ''),
        shareMediaKey,
        ...(await sessionArgs()),
      });
    } finally {
      stop();
    }
  },
  afterReady: (document, shareMediaKey, uploaded) => {
    void sendThumbnail(document.metadata.id, shareMediaKey).catch((error) =>
      console.warn('[cloud-thumbnail] upload de la vignette échoué (best-effort):', error),
    );
    void ensureCloudWaveform(document, shareMediaKey, uploaded);
    void ensureCloudVoiceWaveform(document, uploaded);
  },
  log: console,
});

const shareMediaWatch = new ShareMediaWatch();

/**
 * The open project as it changes: when a cloud project's video source or stems changed (an audio
 * track imported, a centre cut, a separation, a stem removed), its bundle is prepared again and
 * uploaded (by its owner only), so that the members hear the new tracks; at its opening its
 * waveform is put online if missing.
 */
export function noteOpenProjectMedia(document: ZezeraProject): void {
  const seen = shareMediaWatch.observe(document);
  if (!cloudSync.isCloud(document.metadata.id)) return;
  if (seen === 'changed') void cloudMedia.kick(document);
  else if (seen === 'first') void backfillCloudWaveformOnOpen(document);
}

/** The open project was left: its next opening counts as one. */
export function forgetOpenProjectMedia(projectId: string): void {
  shareMediaWatch.forget(projectId);
}

/** An owner opening a cloud project puts its waveforms online when the service lacks them. */
async function backfillCloudWaveformOnOpen(document: ZezeraProject): Promise<void> {
  const id = document.metadata.id;
  if (!ownsRow(await projectsIndex.getProjectById(id).catch(() => null))) return;
  const status = await cloudMediaApi.status(id).catch(() => null);
  if (status?.status !== 'ready' || !isMediaKey(status.shareMediaKey)) return;
  const source = document.video.source?.path;
  if (source && (await exists(source))) {
    await ensureCloudWaveform(document, status.shareMediaKey, false);
  }
  await ensureCloudVoiceWaveform(document, false);
}

const mediaExportPorts: MediaExportPorts = {
  api: cloudMediaApi,
  baseUrl: cloudBaseUrl,
  token: async () => (await sessionArgs()).bearerToken,
  download: async (args, onProgress) => {
    const stop = await listen<{ processedSec: number; totalSec: number }>(
      'cloud-media://download-progress',
      ({ payload }) => onProgress(payload.processedSec, payload.totalSec),
    );
    try {
      return await invoke<string | null>('download_cloud_media', { args });
    } finally {
      stop();
    }
  },
  probe: (path) =>
    invoke<{ width: number; height: number }>('proxy_probe_video', { sourcePath: path }),
  log: console,
};

/**
 * The media of a cloud project whose files exist only online, as one local file for an export:
 * null for a project that is not in the cloud, or when `cancelled` turned true meanwhile.
 */
export async function onlineMediaForExport(
  project: ZezeraProject,
  onProgress: (processedSec: number, totalSec: number) => void,
  cancelled: () => boolean,
): Promise<DownloadedMedia | null> {
  if (!(await isCloudProject(project.metadata.id))) return null;
  const watch = setInterval(() => {
    if (cancelled()) void invoke('cancel_cloud_media_download').catch(() => {});
  }, 250);
  try {
    return await downloadCloudMediaForExport(project, onProgress, mediaExportPorts);
  } finally {
    clearInterval(watch);
  }
}

/** Whether the project's `projects.db` row says it is in the cloud (an unread row: no). */
export async function isCloudProject(projectId: string): Promise<boolean> {
  const row = await projectsIndex.getProjectById(projectId).catch(() => null);
  return !!row?.isCloud;
}

/** Whether the project's online version can be downloaded, is being prepared, or is missing. */
export async function onlineMediaState(
  projectId: string,
): Promise<'ready' | 'preparing' | 'missing'> {
  const status = await cloudMediaApi.status(projectId).catch(() => null);
  if (status?.status === 'ready' && isMediaKey(status.shareMediaKey)) return 'ready';
  return status?.status === 'preparing' ? 'preparing' : 'missing';
}

/** Removes the file `onlineMediaForExport` downloaded (failures are ignored). */
export function cleanupOnlineMedia(projectId: string): void {
  void invoke('cleanup_cloud_media_download', { projectId }).catch(() => {});
}
