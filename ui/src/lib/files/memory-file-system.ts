import type { FileEntry, FileStat, FileSystem } from './file-system';
import { fileNameOf } from './paths';

interface MemoryFile {
  text: string;
  /** Set for a file put as bytes; its text is then their UTF-8 reading, as the native one's. */
  bytes?: Uint8Array;
  mtimeMs: number;
}

/** One operation as the memory file system saw it, for tests that check the order of effects. */
export type MemoryOperation = [kind: 'write' | 'remove' | 'rename' | 'mkdir', path: string];

function parentOf(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return at <= 0 ? path.slice(0, at + 1) : path.slice(0, at);
}

/**
 * A file system in memory, with folders, for tests. Writes replace a file whole or not at all,
 * as the native one does; `failOn` makes chosen operations reject, as a full disk or a refused
 * path would. The clock gives modification times.
 */
export class MemoryFileSystem implements FileSystem {
  readonly files = new Map<string, MemoryFile>();
  readonly folders = new Set<string>();
  readonly operations: MemoryOperation[] = [];
  /** Rejects the operations it answers true for, with the text it is given. */
  failOn: (kind: MemoryOperation[0] | 'read' | 'stat' | 'readDir', path: string) => boolean = () =>
    false;

  constructor(private readonly clock: () => number = () => Date.now()) {}

  /** Adds a file (and its folders) without recording an operation. */
  put(path: string, text: string, mtimeMs = this.clock()): this {
    this.addFolders(parentOf(path));
    this.files.set(path, { text, mtimeMs });
    return this;
  }

  /** Adds a file of raw bytes (a text in another encoding) without recording an operation. */
  putBytes(path: string, bytes: Uint8Array, mtimeMs = this.clock()): this {
    this.put(path, new TextDecoder().decode(bytes), mtimeMs);
    this.files.get(path)!.bytes = bytes;
    return this;
  }

  text(path: string): string | undefined {
    return this.files.get(path)?.text;
  }

  /** Paths of the files directly in `folder`, sorted. */
  list(folder: string): string[] {
    return [...this.files.keys()].filter((path) => parentOf(path) === folder).sort();
  }

  private addFolders(path: string): void {
    for (let folder = path; folder && !this.folders.has(folder); folder = parentOf(folder)) {
      this.folders.add(folder);
      if (parentOf(folder) === folder) break;
    }
  }

  private check(kind: Parameters<MemoryFileSystem['failOn']>[0], path: string): void {
    if (this.failOn(kind, path)) throw new Error(`${kind} refusé : ${path}`);
  }

  private file(path: string): MemoryFile {
    const file = this.files.get(path);
    if (!file) throw new Error(`fichier introuvable : ${path}`);
    return file;
  }

  async exists(path: string): Promise<boolean> {
    return this.files.has(path) || this.folders.has(path);
  }

  async readText(path: string): Promise<string> {
    this.check('read', path);
    return this.file(path).text;
  }

  async readBytes(path: string): Promise<Uint8Array> {
    this.check('read', path);
    const file = this.file(path);
    return file.bytes ?? new TextEncoder().encode(file.text);
  }

  async writeText(path: string, text: string): Promise<void> {
    this.check('write', path);
    if (!this.folders.has(parentOf(path))) throw new Error(`dossier introuvable : ${path}`);
    this.operations.push(['write', path]);
    this.files.set(path, { text, mtimeMs: this.clock() });
  }

  async mkdir(path: string): Promise<void> {
    this.check('mkdir', path);
    this.operations.push(['mkdir', path]);
    this.addFolders(path);
  }

  async readDir(path: string): Promise<FileEntry[]> {
    this.check('readDir', path);
    if (!this.folders.has(path)) throw new Error(`dossier introuvable : ${path}`);
    const files = this.list(path).map((file) => ({
      name: fileNameOf(file),
      isFile: true,
      isDirectory: false,
    }));
    const folders = [...this.folders]
      .filter((folder) => folder !== path && parentOf(folder) === path)
      .map((folder) => ({ name: fileNameOf(folder), isFile: false, isDirectory: true }));
    return [...files, ...folders].sort((a, b) => (a.name < b.name ? -1 : 1));
  }

  async remove(path: string): Promise<void> {
    this.check('remove', path);
    if (this.files.delete(path)) {
      this.operations.push(['remove', path]);
      return;
    }
    if (!this.folders.has(path)) throw new Error(`introuvable : ${path}`);
    const inside = (entry: string) => entry.startsWith(path + '/');
    if ([...this.files.keys(), ...this.folders].some(inside)) {
      throw new Error(`dossier non vide : ${path}`);
    }
    this.operations.push(['remove', path]);
    this.folders.delete(path);
  }

  async rename(from: string, to: string): Promise<void> {
    this.check('rename', from);
    const file = this.file(from);
    this.operations.push(['rename', from]);
    this.files.delete(from);
    this.files.set(to, file);
  }

  async stat(path: string): Promise<FileStat> {
    this.check('stat', path);
    if (this.folders.has(path)) return { isFile: false, isDirectory: true, size: 0, mtimeMs: 0 };
    const file = this.file(path);
    return {
      isFile: true,
      isDirectory: false,
      size: (file.bytes ?? new TextEncoder().encode(file.text)).length,
      mtimeMs: file.mtimeMs,
    };
  }

  async copy(from: string, to: string): Promise<void> {
    await this.writeText(to, await this.readText(from));
  }
}
