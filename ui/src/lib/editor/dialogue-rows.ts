/* The rows of the Dialogues list: phrases filtered by role and text, grouped under loops. */
import type { Loop, Phrase, Role, ZezeraProject } from '$lib/document/types';
import { folded } from './role-picker';
import { selectableRoles } from './roles';

export type DialogueRow =
  | { kind: 'loop-header'; loop: Loop; count: number }
  | { kind: 'loop-phrase' | 'standalone'; phrase: Phrase };

export const LOOP_HEADER_HEIGHT = 30;
export const PHRASE_ROW_HEIGHT = 62;

/** Phrases of the role filter ("all" or empty for every role) whose text or timecodes hold the query. */
export function filteredPhrases(
  phrases: readonly Phrase[],
  roleFilter: string,
  query: string,
): Phrase[] {
  const needle = query.trim().toLowerCase();
  return phrases
    .filter((p) => !roleFilter || roleFilter === 'all' || p.roleId === roleFilter)
    .filter(
      (p) =>
        !needle ||
        p.text.toLowerCase().includes(needle) ||
        p.startTC.includes(needle) ||
        p.endTC.includes(needle),
    )
    .sort((a, b) => a.startTime - b.startTime);
}

/** Each phrase under the first loop (by start) holding its start; loops without phrases vanish. */
export function dialogueRows(sorted: readonly Phrase[], loops: readonly Loop[]): DialogueRow[] {
  const byStart = [...loops].sort((a, b) => a.startTime - b.startTime);
  const members = new Map<string, Phrase[]>();
  type Group = { start: number; loopFirst: boolean; rows: DialogueRow[] };
  const groups: Group[] = [];
  for (const phrase of sorted) {
    const loop = byStart.find(
      (l) => l.startTime <= phrase.startTime && phrase.startTime < l.endTime,
    );
    if (!loop) {
      groups.push({
        start: phrase.startTime,
        loopFirst: false,
        rows: [{ kind: 'standalone', phrase }],
      });
      continue;
    }
    const list = members.get(loop.id);
    if (list) list.push(phrase);
    else members.set(loop.id, [phrase]);
  }
  for (const loop of byStart) {
    const list = members.get(loop.id);
    if (!list) continue;
    groups.push({
      start: loop.startTime,
      loopFirst: true,
      rows: [
        { kind: 'loop-header', loop, count: list.length },
        ...list.map((phrase): DialogueRow => ({ kind: 'loop-phrase', phrase })),
      ],
    });
  }
  groups.sort((a, b) => a.start - b.start || Number(b.loopFirst) - Number(a.loopFirst));
  return groups.flatMap((g) => g.rows);
}

/** The phrases between the anchor and the clicked one, inclusive, in list order. */
export function rangeBetween(
  ordered: readonly Phrase[],
  anchor: string,
  clicked: string,
): string[] {
  const a = ordered.findIndex((p) => p.id === anchor);
  const b = ordered.findIndex((p) => p.id === clicked);
  if (a < 0 || b < 0) return [clicked];
  const [from, to] = a <= b ? [a, b] : [b, a];
  return ordered.slice(from, to + 1).map((p) => p.id);
}

/** "B007" for loop 7. */
export function loopCode(loop: Pick<Loop, 'autoNumber'>): string {
  return `B${String(loop.autoNumber).padStart(3, '0')}`;
}

/**
 * The role filter's choices for `search` (accents and case aside): the selectable roles, and
 * the filter's own role after them when it is not selectable, so that it stays shown.
 */
export function roleFilterChoices(doc: ZezeraProject, filter: string, search: string): Role[] {
  const roles = selectableRoles(doc);
  const current = doc.roles.find((role) => role.id === filter);
  const all = current && !roles.includes(current) ? [...roles, current] : roles;
  const needle = folded(search);
  return all.filter((role) => folded(role.name).includes(needle));
}
