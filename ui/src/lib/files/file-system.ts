import * as fs from '$lib/bridge/fs';

export interface FileStat {
  isFile: boolean;
  isDirectory: boolean;
  /** In bytes. */
  size: number;
  /** Modification time, milliseconds since the epoch. */
  mtimeMs: number;
}

export interface FileEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
}

/**
 * The disk as the project files see it. Paths are absolute or start with a base folder
 * placeholder ("$APPDATA/projects/a.zezera"). Every write replaces its destination whole: the
 * content goes to a temporary file in the same folder, which is then renamed over it, so a
 * failed write leaves the previous file as it was.
 */
export interface FileSystem {
  exists(path: string): Promise<boolean>;
  readText(path: string): Promise<string>;
  /** The file's bytes, for a text whose encoding the reader works out. */
  readBytes(path: string): Promise<Uint8Array>;
  writeText(path: string, text: string): Promise<void>;
  /** Makes the folder and its missing parents; an existing folder is fine. */
  mkdir(path: string): Promise<void>;
  /** Entries of a folder, sorted by name. */
  readDir(path: string): Promise<FileEntry[]>;
  /** A file or an empty folder. */
  remove(path: string): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  stat(path: string): Promise<FileStat>;
  /** Writes a copy of `from` at `to`, replacing it as every write does. */
  copy(from: string, to: string): Promise<void>;
}

/** The shell's fs plug-in, whose writes go through a temporary file natively. */
export const nativeFileSystem: FileSystem = {
  exists: (path) => fs.exists(path),
  readText: (path) => fs.readTextFile(path),
  readBytes: (path) => fs.readFile(path),
  writeText: (path, text) => fs.writeTextFile(path, text),
  mkdir: (path) => fs.mkdir(path, { recursive: true }),
  readDir: async (path) =>
    (await fs.readDir(path)).map(({ name, isFile, isDirectory }) => ({
      name,
      isFile,
      isDirectory,
    })),
  remove: (path) => fs.remove(path),
  rename: (from, to) => fs.rename(from, to),
  stat: async (path) => {
    const info = await fs.stat(path);
    return {
      isFile: info.isFile,
      isDirectory: info.isDirectory,
      size: info.size,
      mtimeMs: info.mtime.getTime(),
    };
  },
  copy: async (from, to) => fs.writeFile(to, await fs.readFile(from)),
};
