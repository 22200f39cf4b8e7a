/*
 * What the band's track-name column offers on a track: its row menu, the steps of removing a
 * track, and the search of the role binding popover.
 */
import type { Role } from '$lib/document';
import type { ContextEntry } from './context-menus';
import type { EditorStore } from './editor-store.svelte';
import { sortedRoles } from './phrases';

/** The name column's refusal to remove the last track. */
export const KEEP_ONE_TRACK = 'Impossible : le projet doit conserver au moins 1 piste.';
/** The "Pistes" popover's. */
export const KEEP_ONE_TRACK_POPOVER = 'Le projet doit conserver au moins une piste.';

/** Where asking to remove a track leads. */
export type TrackRemovalStep =
  { kind: 'removed' } | { kind: 'refused' } | { kind: 'confirm'; index: number; count: number };

/** Removes an empty track at once; a track with phrases waits for a destination. */
export function requestTrackRemoval(editor: EditorStore, index: number): TrackRemovalStep {
  const outcome = editor.removeTrack(index);
  if (outcome.ok) return { kind: 'removed' };
  if (outcome.reason === 'minimum') return { kind: 'refused' };
  return { kind: 'confirm', index, count: outcome.count };
}

/** "La piste {name} contient {n} réplique(s). …" */
export function removalQuestion(name: string, count: number): string {
  return `La piste ${name} contient ${count} réplique(s). Choisissez une autre piste où les déplacer.`;
}

/** The destination preselected for a track's phrases: the first other track. */
export function firstOtherTrack(index: number): number {
  return index === 0 ? 1 : 0;
}

/** The row menu of a track. */
export function trackRowMenu(
  editable: boolean,
  run: { rename(): void; bind(): void; remove(): void },
): ContextEntry[] {
  return [
    { label: 'Renommer', enabled: editable, run: run.rename },
    { label: 'Assigner un rôle…', enabled: editable, run: run.bind },
    'separator',
    { label: 'Supprimer la piste', enabled: editable, danger: true, run: run.remove },
  ];
}

/** The roles the binding popover lists: sorted, by case-insensitive substring of the name. */
export function bindableRoles(roles: readonly Role[], search: string): Role[] {
  const needle = search.trim().toLowerCase();
  const sorted = sortedRoles(roles);
  return needle ? sorted.filter((role) => role.name.toLowerCase().includes(needle)) : sorted;
}

/** Lines of a track's name that fit in a row of `height` px (14 px a line, 4 px of margin). */
export function nameLines(height: number): number {
  return Math.max(1, Math.floor((height - 4) / 14));
}
