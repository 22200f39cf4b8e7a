/*
 * The files of deleted takes. A deleted take's file moves into ".trash" beside it, so the
 * deletion can be undone; the trash is tidied when the workspace opens the project again.
 * A project only ever moves or deletes files in its own recordings folder: a copy of a project
 * made without its media points at the original's takes, and those files belong to the original.
 */
import type { DubbingTake } from '$lib/document/types';
import { fileNameOf, joinPath } from '$lib/files/paths';

export const TRASH = '.trash';
export const CAPTURES = '.captures';

export function folderOf(path: string): string {
  const cut = path.replace(/[\\/]+$/, '').search(/[\\/][^\\/]*$/);
  return cut <= 0 ? path.slice(0, cut + 1) : path.slice(0, cut);
}

/** Whether the take's file lies in the project's own recordings folder. */
export function ownsTakeFile(recordingsDir: string, take: Pick<DubbingTake, 'filePath'>): boolean {
  return take.filePath !== '' && folderOf(take.filePath) === recordingsDir.replace(/[\\/]+$/, '');
}

export const trashPathOf = (filePath: string): string =>
  joinPath(joinPath(folderOf(filePath), TRASH), fileNameOf(filePath));

export type TrashFate = 'keep' | 'restore' | 'delete';

/**
 * What the clean-up does with a file of the project's trash: files of deletions that can still be
 * undone stay; a file whose take is back in the project returns to its place; the rest goes.
 */
export function trashFate(
  name: string,
  undoable: ReadonlySet<string>,
  liveTakeFiles: ReadonlySet<string>,
): TrashFate {
  if (undoable.has(name)) return 'keep';
  if (liveTakeFiles.has(name)) return 'restore';
  return 'delete';
}
