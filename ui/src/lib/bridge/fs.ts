import { bytesFromBase64 } from './base64';
import { invoke } from './ipc';

/**
 * The shell's file system. Paths are absolute or start with a base folder placeholder, which the
 * native side replaces by the app's folder. Paths outside the granted scope (and the web view's
 * own data) are refused with "forbidden path: <path>"; other failures reject with a text naming
 * the path and the reason. Byte contents travel as base64 text from the native side and as
 * arrays of numbers to it.
 */

export type BaseDir = '$APPDATA' | '$APPLOCALDATA' | '$APPCACHE' | '$APPCONFIG' | '$HOME';

/** `relative` inside a base folder, as the native side reads it: "$APPDATA/projects/a.zezera". */
export function inBaseDir(base: BaseDir, relative = ''): string {
  const inside = relative.replace(/^\/+/, '');
  return inside ? `${base}/${inside}` : base;
}

export interface DirEntry {
  name: string;
  /** Of the entry itself: a link to a folder is a link, not a folder. */
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface FileInfo {
  /** Of the file a link leads to; `isSymlink` says whether the path itself is a link. */
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  /** In bytes. */
  size: number;
  mtime: Date;
  atime: Date;
  /** Null where the file system keeps no creation time. */
  birthtime: Date | null;
}

export interface WriteOptions {
  /** Add to the end of the file instead of replacing it. */
  append?: boolean;
  /** False: fail when the file does not exist (default true). */
  create?: boolean;
}

interface NativeFileInfo extends Omit<FileInfo, 'mtime' | 'atime' | 'birthtime'> {
  mtime: number;
  atime: number;
  birthtime: number | null;
}

export function exists(path: string): Promise<boolean> {
  return invoke('plugin:fs|exists', { path });
}

export function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return invoke('plugin:fs|mkdir', { path, recursive: options.recursive ?? false });
}

/** The entries of a folder, sorted by name. */
export function readDir(path: string): Promise<DirEntry[]> {
  return invoke('plugin:fs|read_dir', { path });
}

export async function readFile(path: string): Promise<Uint8Array> {
  return bytesFromBase64(await invoke<string>('plugin:fs|read_file', { path }));
}

/** UTF-8 text; invalid bytes become U+FFFD and a leading byte-order mark is dropped. */
export function readTextFile(path: string): Promise<string> {
  return invoke('plugin:fs|read_text_file', { path });
}

/**
 * The lines of a text file, without their line ends, read one call at a time. The native reader
 * is released at the end of the file, or closed when the loop stops early.
 */
export async function* readTextFileLines(path: string): AsyncGenerator<string, void, undefined> {
  const rid = await invoke<number>('plugin:fs|read_text_file_lines', { path });
  let ended = false;
  try {
    for (;;) {
      const line = await invoke<string | null>('plugin:fs|read_text_file_lines_next', { rid });
      if (line === null) {
        ended = true;
        return;
      }
      yield line;
    }
  } finally {
    if (!ended) await invoke('plugin:resources|close', { rid }).catch(() => undefined);
  }
}

/**
 * Unless appending, the content goes to a temporary file beside the destination, which then
 * replaces it: a failed write leaves the old file whole.
 */
export function writeFile(
  path: string,
  data: Uint8Array | ArrayBuffer,
  options: WriteOptions = {},
): Promise<void> {
  return invoke('plugin:fs|write_file', { path, data, ...options });
}

/** Written as `writeFile` is. */
export function writeTextFile(
  path: string,
  contents: string,
  options: WriteOptions = {},
): Promise<void> {
  return invoke('plugin:fs|write_text_file', { path, contents, ...options });
}

/** A file, a link (not what it leads to) or an empty folder; any folder with `recursive`. */
export function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return invoke('plugin:fs|remove', { path, recursive: options.recursive ?? false });
}

export function rename(oldPath: string, newPath: string): Promise<void> {
  return invoke('plugin:fs|rename', { oldPath, newPath });
}

export async function stat(path: string): Promise<FileInfo> {
  const info = await invoke<NativeFileInfo>('plugin:fs|stat', { path });
  return {
    ...info,
    mtime: new Date(info.mtime),
    atime: new Date(info.atime),
    birthtime: info.birthtime === null ? null : new Date(info.birthtime),
  };
}
