import { errorText } from '$lib/bridge/errors';
import { createProject } from '$lib/document';
import type { VideoInfo } from '$lib/document/types';
import { withProbedVideo } from '$lib/playback/video-intake';
import {
  ensureZezeraExtension,
  folderOf,
  joinPath,
  PROJECT_EXTENSION,
  sanitizeProjectFileName,
  type FilePreferences,
  type ProjectFiles,
} from '$lib/files';
import type { ProjectRecord, ProjectsIndex } from '$lib/projects';
import { applySeries, type Series } from '$lib/series/series';
import type { Track } from './saving';

export const NAME_REQUIRED = 'Ce champ est obligatoire';
export const LOCATION_REQUIRED = 'Choisissez où enregistrer le projet.';
export const NEW_PROJECT_STATUS = 'en-preparation';

export interface NewProjectInput {
  name: string;
  /** The user's file to create; ".zezera" is added when missing. */
  location: string;
  /** The video to dub; empty for a project without picture yet. */
  videoPath: string;
  /** A new episode takes the series' cast, template tracks and defaults. */
  series?: Series | null;
}

export interface NewProjectOptions {
  files: Pick<ProjectFiles, 'createProjectFiles'>;
  index: Pick<ProjectsIndex, 'createProject'>;
  preferences: () => Pick<FilePreferences, 'newProjectsBoldByDefault' | 'defaultVolume'>;
  /** The user name kept on this device, the author of new projects. */
  authorName?: () => Promise<string | null>;
  track?: Track;
  /** Describes the chosen video, or rejects with why it is refused; nothing is created then. */
  probeVideo?: (path: string) => Promise<VideoInfo>;
  newId?: () => string;
  now?: () => Date;
}

export const CREATE_FAILED = 'Impossible de créer le projet à cet emplacement : ';

/**
 * The user's file a new project gets: the typed location with the project extension; a location
 * typed as a folder ("Films/") gets a file named after the project inside it.
 */
export function newProjectPath(location: string, name: string): string {
  const typed = location.trim();
  if (/[\\/]$/.test(typed))
    return joinPath(typed, sanitizeProjectFileName(name) + PROJECT_EXTENSION);
  return ensureZezeraExtension(typed);
}

/**
 * Creates a project from the library: a new document (with its video when one is given, not yet
 * probed), its working copy and the user's file, then its row in the projects index. Rejects
 * with the French reason when the input is incomplete or a write fails.
 */
export async function createNewProject(
  o: NewProjectOptions,
  input: NewProjectInput,
): Promise<ProjectRecord> {
  const name = input.name.trim();
  if (!name) throw new Error(NAME_REQUIRED);
  if (!input.location.trim()) throw new Error(LOCATION_REQUIRED);
  const newId = o.newId ?? (() => crypto.randomUUID());
  const now = (o.now ?? (() => new Date()))();
  const videoPath = input.videoPath.trim();
  const probe = videoPath && o.probeVideo ? await o.probeVideo(videoPath) : null;
  const preferences = o.preferences();
  const id = newId();
  const created = createProject({
    name,
    videoPath: videoPath || null,
    author: (await o.authorName?.()) ?? null,
    boldByDefault: preferences.newProjectsBoldByDefault,
    defaultVolume: preferences.defaultVolume,
    newId,
    now: () => now,
  });
  const described = probe ? withProbedVideo(created, videoPath, probe) : created;
  const document = input.series ? applySeries(described, input.series) : described;
  const files = await o.files
    .createProjectFiles(name, id, document, newProjectPath(input.location, name))
    .catch((err: unknown) => {
      const cause = err instanceof Error && err.cause !== undefined ? err.cause : err;
      throw new Error(CREATE_FAILED + errorText(cause), { cause: err });
    });
  const record = await o.index.createProject({
    id,
    name,
    path: files.userPath,
    appDataPath: files.appDataPath,
    lastOpened: now,
    duration: '',
    tracksCount: 0,
    videoPath,
    status: NEW_PROJECT_STATUS,
    seriesId: input.series?.id ?? null,
    kind: 'full',
  });
  o.track?.('project.created', { source: 'home' });
  return record;
}

const normalisedFolder = (folder: string) => folder.replace(/\\/g, '/').replace(/\/+$/, '');

/**
 * The folder to keep as `defaultProjectsDir` when the user asked to remember it: the new file's
 * folder, unless it is already the remembered one (slashes normalised, trailing ones ignored).
 */
export function folderToRemember(userPath: string, current: string | null): string | null {
  const folder = folderOf(userPath);
  if (!folder) return null;
  return current !== null && normalisedFolder(current) === normalisedFolder(folder) ? null : folder;
}
