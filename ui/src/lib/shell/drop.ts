import { isProjectPath } from '$lib/library/outside-files.svelte';
import { VIDEO_EXTENSIONS } from '$lib/playback/video-intake';

/** Native drag events of the window, with the dragged files' paths. */
export const DRAG_EVENTS = {
  enter: 'velmiran://drag-enter',
  over: 'velmiran://drag-over',
  drop: 'velmiran://drag-drop',
  leave: 'velmiran://drag-leave',
} as const;

export interface DragPayload {
  paths?: unknown;
}

function pathsOf(payload: DragPayload | null | undefined): string[] {
  const paths = payload?.paths;
  return Array.isArray(paths)
    ? paths.filter((path): path is string => typeof path === 'string')
    : [];
}

/** Whether the overlay shows: at least one dragged path is a project file or an archive. */
export function offersProject(payload: DragPayload | null | undefined): boolean {
  return pathsOf(payload).some(isProjectPath);
}

/** The first dropped video file, by its extension; null when none is. */
export function droppedVideo(payload: DragPayload | null | undefined): string | null {
  const extension = (path: string) => (path.split('.').pop() ?? '').toLowerCase();
  return pathsOf(payload).find((path) => VIDEO_EXTENSIONS.includes(extension(path))) ?? null;
}

/** The one dropped file that opens: the first project file or archive; the others are ignored. */
export function droppedProject(payload: DragPayload | null | undefined): string | null {
  return pathsOf(payload).find(isProjectPath) ?? null;
}
