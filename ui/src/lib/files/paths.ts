/** Names of project files: working copies, backups, suggested and duplicate names. */

export const PROJECT_EXTENSION = '.zezera';
export const DEFAULT_FILE_NAME = 'Nouveau_projet';
export const TOO_MANY_COPIES = 'Trop de copies de ce projet à cet emplacement.';
/** Copies "(copie N)" are numbered up to this. */
const LAST_COPY_NUMBER = 9999;

/**
 * A project name as a file name: trimmed, without anything but ASCII letters and digits, "_",
 * white space and "-" (accented letters go too), each run of white space one "_".
 */
export function sanitizeProjectFileName(name: string): string {
  const kept = name
    .trim()
    .replace(/[^A-Za-z0-9_\s-]/g, '')
    .replace(/\s+/g, '_');
  return kept || DEFAULT_FILE_NAME;
}

export function ensureZezeraExtension(path: string): string {
  return path.toLowerCase().endsWith(PROJECT_EXTENSION) ? path : path + PROJECT_EXTENSION;
}

/** A name the program takes for a project file. */
export function isProjectFileName(name: string): boolean {
  return /\.(zezera|json)$/i.test(name);
}

/** The separator a folder path uses: a backslash when it holds one. */
function separatorOf(folder: string): string {
  return folder.includes('\\') ? '\\' : '/';
}

export function joinPath(folder: string, name: string): string {
  const separator = separatorOf(folder);
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

/** The folder part of a path (either separator), "" when there is none. */
export function folderOf(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (at < 0) return '';
  return at === 0 ? path[0] : path.slice(0, at);
}

/**
 * A path written in a file, seen from that file's folder: a path from the root (or a "file:"
 * address) as it is; a relative one ("../data/film.mov", "..\\data\\film.mov") joined to the
 * folder with its "." and ".." components resolved, in the folder's separator.
 */
export function resolveFrom(folder: string, path: string): string {
  if (/^file:\/\//i.test(path)) {
    try {
      return decodeURIComponent(new URL(path).pathname);
    } catch {
      return path;
    }
  }
  if (!folder || !path || /^([\\/]|[A-Za-z]:[\\/])/.test(path)) return path;
  const [root, ...inside] = folder.split(/[\\/]/);
  const parts: string[] = [];
  for (const part of [...inside, ...path.split(/[\\/]/)]) {
    if (part === '..') parts.pop();
    else if (part !== '.' && part !== '') parts.push(part);
  }
  return [root, ...parts].join(separatorOf(folder));
}

/**
 * A path written on Windows that names no file here: one on a drive ("D:\film.mp4",
 * "D:/film.mp4") or on a network share ("\\serveur\partage\film.mp4").
 */
export function isForeignPath(path: string): boolean {
  return /^[A-Za-z]:([\\/]|$)|^\\\\/.test(path.trim());
}

/** The last component of a path (either separator). */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/**
 * A project id names folders and files of its own (backups, working copy, native caches): it must
 * be one path component. Same rule as the native side's id check.
 */
export function checkProjectId(id: string): void {
  if (!id || /[/\\:]|\.\./.test(id)) throw new Error(`Identifiant de projet invalide : ${id}`);
}

/** File name of a project's working copy: sanitised name, "_", the id's first 8 characters. */
export function workingCopyFileName(name: string, id: string): string {
  checkProjectId(id);
  return `${sanitizeProjectFileName(name)}_${id.slice(0, 8)}${PROJECT_EXTENSION}`;
}

/** "2024-05-01T12-34-56-789Z": the UTC time with every ":" and "." turned into "-". */
export function backupStamp(time: Date): string {
  return time.toISOString().replace(/[:.]/g, '-');
}

export function backupFileName(time: Date, counter: number): string {
  return `${backupStamp(time)}-${counter}${PROJECT_EXTENSION}`;
}

const BACKUP_NAME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2})-(\d{2})-(\d{2})-(\d+)Z(?:-\d+)?\.zezera$/;

/** The save time a backup name records, or null when the name is not a backup's. */
export function backupTimeOf(name: string): Date | null {
  const parts = BACKUP_NAME.exec(name);
  if (!parts) return null;
  const [year, month, day, hours, minutes, seconds] = parts.slice(1, 7).map(Number);
  // The digits after the seconds are a fraction of a second, as in the ISO text they come from.
  const milliseconds = Math.round(Number(`0.${parts[7]}`) * 1000);
  return new Date(Date.UTC(year, month - 1, day, hours, minutes, seconds, milliseconds));
}

/** The names a copy of `sourceFile` may take beside it, in the order they are tried. */
export function duplicateCandidates(sourceFile: string): string[] {
  const folder = folderOf(sourceFile);
  const base = fileNameOf(sourceFile).replace(/\.zezera$/i, '');
  const names = [`${base} (copie)${PROJECT_EXTENSION}`];
  for (let n = 2; n <= LAST_COPY_NUMBER; n++)
    names.push(`${base} (copie ${n})${PROJECT_EXTENSION}`);
  return folder ? names.map((name) => joinPath(folder, name)) : names;
}
