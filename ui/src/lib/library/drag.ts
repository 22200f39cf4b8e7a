import type { ProjectRecord } from '$lib/projects';
import { isCloudProject, type CloudKnowledge } from './places';

/** Where dragged projects can land in the library. */
export type DropTarget =
  | { kind: 'series'; seriesId: string }
  | { kind: 'status'; status: string }
  /** The home itself: the projects leave their series. */
  | { kind: 'home' };

/** The projects a drag carries: the whole selection when the dragged one belongs to it. */
export function draggedProjects(
  project: ProjectRecord,
  selected: ReadonlySet<string>,
  all: readonly ProjectRecord[],
): ProjectRecord[] {
  if (!selected.has(project.id)) return [project];
  return all.filter((each) => selected.has(each.id));
}

/** A target takes a drop only when it changes at least one dragged project. */
export function acceptsDrop(
  target: DropTarget,
  projects: readonly ProjectRecord[],
  cloud: CloudKnowledge,
): boolean {
  switch (target.kind) {
    case 'series':
      return projects.some(
        (project) => !isCloudProject(project, cloud) && project.seriesId !== target.seriesId,
      );
    case 'status':
      return projects.some((project) => project.status !== target.status);
    case 'home':
      return projects.some((project) => Boolean(project.seriesId));
  }
}
