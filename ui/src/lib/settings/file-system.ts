import * as fs from '$lib/bridge/fs';
import { nativeFileSystem, type FileSystem as ProjectFileSystem } from '$lib/files/file-system';

/**
 * The part of the disk the settings files use: the project files' port, whose `writeText`
 * replaces a file whole through a temporary file renamed over it.
 */
export type FileSystem = Pick<ProjectFileSystem, 'readText' | 'writeText' | 'mkdir' | 'exists'>;

export const bridgeFileSystem: FileSystem = nativeFileSystem;

/** "$APPDATA/settings/<name>". */
export function settingsPath(name: string): string {
  return fs.inBaseDir('$APPDATA', `settings/${name}`);
}

/** The folder part of a path ("" for a bare name). */
export function parentFolder(path: string): string {
  return path.slice(0, Math.max(0, path.lastIndexOf('/')));
}
