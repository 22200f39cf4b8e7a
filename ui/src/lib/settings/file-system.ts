import * as fs from '$lib/bridge/fs';

/**
 * The disk access of the settings files. Paths are those of the fs plug-in ("$APPDATA/…" or
 * absolute). `writeText` replaces the file whole: the content goes to a temporary file beside it,
 * renamed over it once written, so a failed write leaves the previous file intact.
 */
export interface FileSystem {
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  /** Creates the folder and its missing parents; an existing folder is fine. */
  mkdir(path: string): Promise<void>;
  exists(path: string): Promise<boolean>;
}

/** The native file system through the fs plug-in, whose text writes are atomic. */
export const bridgeFileSystem: FileSystem = {
  readText: (path) => fs.readTextFile(path),
  writeText: (path, text) => fs.writeTextFile(path, text),
  mkdir: (path) => fs.mkdir(path, { recursive: true }),
  exists: (path) => fs.exists(path),
};

/** "$APPDATA/settings/<name>". */
export function settingsPath(name: string): string {
  return fs.inBaseDir('$APPDATA', `settings/${name}`);
}

/** The folder part of a path ("" for a bare name). */
export function parentFolder(path: string): string {
  return path.slice(0, Math.max(0, path.lastIndexOf('/')));
}
