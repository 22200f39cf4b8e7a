/*
 * The Repères tab's lists: plans filtered by kind and searched by label or timecode, loops
 * searched by label or code, the loop timecodes typed in their rows, and the texts of the
 * tab's buttons and empty states.
 */
import { parseProjectTimecode, type Bookmark, type Loop } from '$lib/document';
import { loopCode } from './dialogue-rows';

export type PlanFilter = 'all' | 'auto' | 'manual';

export const REPERES_TEXTS = {
  filter: 'Filtrer les repères',
  planSearch: 'Rechercher un plan…',
  loopSearch: 'Rechercher une boucle…',
  noPlan: 'Aucun plan. Ajoute-en un au playhead.',
  noPlanMatch: 'Aucun plan correspondant.',
  noLoop: 'Aucune boucle. Crée-en une au playhead.',
  noLoopMatch: 'Aucune boucle correspondante.',
  addPlan: 'Ajouter un plan au playhead',
  addLoop: 'Créer une boucle de 10 s autour du playhead',
  selectAll: 'Tout sélectionner',
  selectNone: 'Désélectionner tout',
  untitled: 'Sans titre',
} as const;

export const PLAN_FILTERS: { id: PlanFilter; label: string }[] = [
  { id: 'all', label: 'Tous' },
  { id: 'auto', label: 'Plans' },
  { id: 'manual', label: 'Manuels' },
];

/** How many plans each filter keeps. */
export function planFilterCounts(bookmarks: readonly Bookmark[]): Record<PlanFilter, number> {
  const auto = bookmarks.filter((b) => b.source === 'auto').length;
  return { all: bookmarks.length, auto, manual: bookmarks.length - auto };
}

/** The plans listed: of the filter's kind, holding the search in label or timecode, by time. */
export function listedPlans(
  bookmarks: readonly Bookmark[],
  filter: PlanFilter,
  search: string,
): Bookmark[] {
  const needle = search.trim().toLowerCase();
  return bookmarks
    .filter((b) => filter === 'all' || (filter === 'auto') === (b.source === 'auto'))
    .filter(
      (b) =>
        !needle ||
        b.label.toLowerCase().includes(needle) ||
        b.timecodeString.toLowerCase().includes(needle),
    )
    .sort((a, b) => a.timecode - b.timecode);
}

/** The loops listed: holding the search in their label or code ("b001"), by start. */
export function listedLoops(loops: readonly Loop[], search: string): Loop[] {
  const needle = search.trim().toLowerCase();
  return loops
    .filter(
      (loop) =>
        !needle ||
        loop.label.toLowerCase().includes(needle) ||
        loopCode(loop).toLowerCase().includes(needle),
    )
    .sort((a, b) => a.startTime - b.startTime);
}

/**
 * The time a typed loop timecode gives, or null when it does not fit: a start at or after 0
 * and before the end, an end after the start.
 */
export function typedLoopTime(
  loop: Pick<Loop, 'startTime' | 'endTime'>,
  edge: 'start' | 'end',
  text: string,
  offset: number,
  fps: number,
): number | null {
  const parts = text.trim().split(':');
  if (parts.length !== 4 || parts.some((part) => !/^\d+$/.test(part))) return null;
  const time = parseProjectTimecode(text.trim(), offset, fps);
  if (edge === 'start') return time >= 0 && time < loop.endTime ? time : null;
  return time > loop.startTime ? time : null;
}

/** "Supprimer les {n} sélectionnés" (plans) or "… sélectionnées" (loops). */
export function deleteSelectedText(count: number, kind: 'plans' | 'loops'): string {
  return `Supprimer les ${count} ${kind === 'plans' ? 'sélectionnés' : 'sélectionnées'}`;
}

/** Whether the loop concerns `roleId`: an empty list concerns every role present. */
export function loopConcerns(loop: Pick<Loop, 'roleIds'>, roleId: string): boolean {
  return loop.roleIds.length === 0 || loop.roleIds.includes(roleId);
}

/** "Dernière détection : " and the date in French, or null before any run. */
export function lastRunText(lastRunAt: string | undefined): string | null {
  if (!lastRunAt) return null;
  const date = new Date(lastRunAt);
  if (Number.isNaN(date.getTime())) return null;
  const text = new Intl.DateTimeFormat('fr-FR', { dateStyle: 'long', timeStyle: 'short' }).format(
    date,
  );
  return `Dernière détection : ${text}`;
}
