/* Names of exported files: slugs, base names, folders and joins. */

const MARKS = /[\u0300-\u036f]/g;

/**
 * The slug of a text: accents removed, only word characters, spaces and hyphens kept, trimmed,
 * spaces to "-", lower case unless `keepCase`.
 */
export function slugify(text: string, options: { keepCase?: boolean } = {}): string {
  const slug = text
    .normalize('NFD')
    .replace(MARKS, '')
    .replace(/[^\w\s-]/g, '')
    .trim()
    .replace(/\s+/g, '-');
  return options.keepCase ? slug : slug.toLowerCase();
}

/** Base name of text, audio and image exports: the project's own, its name's slug or "zezera". */
export function exportBaseName(project: {
  metadata: { name: string };
  export: { outputFilename?: string };
}): string {
  return project.export.outputFilename?.trim() || slugify(project.metadata.name) || 'zezera';
}

/**
 * The one file an export will write, so that it can be asked before replacing it: the base name
 * with "-plage" for a range, and the ending; null for one file per loop.
 */
export function predictedFileName(base: string, exportMode: string | null, ending: string) {
  if (exportMode === 'loops') return null;
  return `${base}${exportMode === 'range' ? '-plage' : ''}${ending}`;
}

/** The folder joined with a file name, with the folder's own separator. */
export function joinPath(folder: string, name: string): string {
  const separator = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  return `${folder.replace(/[\\/]+$/, '')}${separator}${name}`;
}

/** The folder part of a path, or null without one. */
export function folderOfPath(path: string): string | null {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : cut === 0 ? path.slice(0, 1) : null;
}

/** The last component of a path. */
export function fileNameOf(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export const missingFolderMessage = (dir: string) =>
  `Le dossier de destination n'existe plus : ${dir}. Choisissez-en un autre avant d'exporter.`;

export class ExportOutputDirMissingError extends Error {
  constructor(readonly dir: string) {
    super(missingFolderMessage(dir));
    this.name = 'ExportOutputDirMissingError';
  }
}

/**
 * The export folder: the settings' last output folder, else the folder of the project's own
 * file, else the Documents folder.
 */
export function exportFolder(
  lastOutputFolder: string | null,
  projectFilePath: string | null,
  documentsFolder: string,
): string {
  return (
    lastOutputFolder?.trim() ||
    (projectFilePath ? folderOfPath(projectFilePath) : null) ||
    documentsFolder
  );
}

/** The "{n} fichier(s) déjà exporté(s)" line after a failure part-way. */
export function alreadyWrittenLine(writtenPaths: readonly string[]): string | null {
  if (writtenPaths.length === 0) return null;
  const dir = folderOfPath(writtenPaths[0]) ?? '';
  return writtenPaths.length === 1
    ? `1 fichier déjà exporté reste dans ${dir}`
    : `${writtenPaths.length} fichiers déjà exportés restent dans ${dir}`;
}
