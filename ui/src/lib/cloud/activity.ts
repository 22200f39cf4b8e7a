import { formatTimecode } from '$lib/document/timecode';
import { isRecord } from './client';
import type { SharedContent } from './operations';
import { frenchNumber } from '$lib/format/numbers';

/*
 * The project's activity as the history panel shows it: the service's operation log read in
 * pages, merged with live operations, grouped by gesture and described in French.
 */

export interface GesturePart {
  entity: string;
  action: string;
  created: boolean;
  n: number;
}

export interface ActivityEntry {
  seq: number;
  opId: string;
  authorId: string;
  authorName?: string;
  entity: string;
  action: string;
  entityKey?: string;
  data?: unknown;
  gestureId?: string;
  /** Live entries only: an upsert of an entity that did not exist. */
  created?: boolean;
  at: number;
  gesture?: { seqFirst: number; count: number; parts: GesturePart[] };
}

export interface ActivityGroup {
  authorId: string;
  authorName?: string;
  entity: string;
  entityKey?: string;
  action: string;
  data?: unknown;
  seqFirst: number;
  seqLast: number;
  opIdLast: string;
  at: number;
  count: number;
  gestureId?: string;
  parts: GesturePart[];
  touchedKeys: string[];
}

export type ActivityKind =
  'add' | 'delete' | 'rewrite' | 'move' | 'shift' | 'resize' | 'role' | 'rename' | 'set' | 'edit';

export const KIND_TITLES: Record<ActivityKind, string> = {
  add: 'Ajout',
  delete: 'Suppression',
  rewrite: 'Réécriture',
  move: 'Changement de piste',
  shift: 'Décalage',
  resize: 'Durée modifiée',
  role: 'Rôle attribué',
  rename: 'Renommage',
  set: 'Réglage',
  edit: 'Modification',
};

export type ActivityFilter = 'all' | 'add' | 'edit' | 'delete';

const FILTER_KINDS: Record<Exclude<ActivityFilter, 'all'>, readonly ActivityKind[]> = {
  add: ['add'],
  edit: ['rewrite', 'move', 'shift', 'resize', 'role', 'rename', 'set', 'edit'],
  delete: ['delete'],
};

export function kindMatches(kind: ActivityKind, filter: ActivityFilter): boolean {
  return filter === 'all' || FILTER_KINDS[filter].includes(kind);
}

const str = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);
const num = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

function timeOf(item: Record<string, unknown>, now: number): number {
  const at = typeof item.createdAt === 'string' ? Date.parse(item.createdAt) : NaN;
  return Number.isFinite(at) ? at : now;
}

function gestureEntry(item: Record<string, unknown>, now: number): ActivityEntry | null {
  const { seq, seqFirst, authorId, gestureId, breakdown } = item;
  if (!num(seq) || !num(seqFirst) || typeof authorId !== 'string') return null;
  if (typeof gestureId !== 'string' || !Array.isArray(breakdown)) return null;
  const parts = breakdown.flatMap((part): GesturePart[] =>
    isRecord(part) && typeof part.entity === 'string' && typeof part.action === 'string'
      ? [
          {
            entity: part.entity,
            action: part.action,
            created: part.created === true,
            n: num(part.n) ? part.n : 0,
          },
        ]
      : [],
  );
  if (!parts.length) return null;
  const entry: ActivityEntry = {
    seq,
    opId: '',
    authorId,
    entity: parts[0].entity,
    action: parts[0].action,
    gestureId,
    at: timeOf(item, now),
    gesture: {
      seqFirst,
      count: num(item.count) ? item.count : parts.reduce((sum, part) => sum + part.n, 0),
      parts,
    },
  };
  const name = str(item.authorName);
  if (name) entry.authorName = name;
  return entry;
}

function plainEntry(item: Record<string, unknown>, now: number): ActivityEntry | null {
  const { seq, authorId, entity, action } = item;
  if (!num(seq) || typeof authorId !== 'string') return null;
  if (typeof entity !== 'string' || typeof action !== 'string') return null;
  const entry: ActivityEntry = {
    seq,
    opId: str(item.opId) ?? '',
    authorId,
    entity,
    action,
    at: timeOf(item, now),
  };
  const name = str(item.authorName);
  if (name) entry.authorName = name;
  const key = str(item.entityKey);
  if (key !== undefined) entry.entityKey = key;
  if (item.data !== undefined) entry.data = item.data;
  const gestureId = str(item.gestureId);
  if (gestureId) entry.gestureId = gestureId;
  return entry;
}

/** A page of the log; null when the answer is not one. */
export function parseActivityPage(
  json: unknown,
  now: number,
): { ops: ActivityEntry[]; nextBefore: number | null } | null {
  if (!isRecord(json) || !Array.isArray(json.ops)) return null;
  const ops = json.ops.flatMap((item) => {
    if (!isRecord(item)) return [];
    const entry = item.kind === 'gesture' ? gestureEntry(item, now) : plainEntry(item, now);
    return entry ? [entry] : [];
  });
  return { ops, nextBefore: num(json.nextBefore) ? json.nextBefore : null };
}

function better(held: ActivityEntry, other: ActivityEntry): ActivityEntry {
  if (held.gesture || other.gesture) return held.gesture ? held : other;
  if (!held.authorName && other.authorName) return other;
  return held;
}

/** One entry per sequence number, sorted, without the plain members of a collapsed gesture. */
export function mergeEntries(
  held: readonly ActivityEntry[],
  added: readonly ActivityEntry[],
): ActivityEntry[] {
  const bySeq = new Map<number, ActivityEntry>();
  for (const entry of [...held, ...added]) {
    const same = bySeq.get(entry.seq);
    bySeq.set(entry.seq, same ? better(same, entry) : entry);
  }
  const sorted = [...bySeq.values()].sort((a, b) => a.seq - b.seq);
  const gestures = sorted.filter((entry) => entry.gesture);
  return sorted.filter(
    (entry) =>
      entry.gesture ||
      !gestures.some(
        (g) =>
          g.gestureId === entry.gestureId &&
          g.authorId === entry.authorId &&
          entry.seq >= g.gesture!.seqFirst &&
          entry.seq <= g.seq,
      ),
  );
}

const sameGesture = (a: ActivityEntry, b: ActivityEntry) =>
  a.gestureId !== undefined && a.gestureId === b.gestureId && a.authorId === b.authorId;

/**
 * Live entries added to the held ones, then the oldest dropped down to the cap (never cutting a
 * gesture); `trimmedFrom` is the first kept sequence number when some were dropped.
 */
export function withLiveEntries(
  held: readonly ActivityEntry[],
  live: readonly ActivityEntry[],
  cap: number,
): { entries: ActivityEntry[]; trimmedFrom: number | null } {
  const last = held.at(-1)?.seq ?? -Infinity;
  let entries = live.every((entry) => entry.seq > last)
    ? [...held, ...[...live].sort((a, b) => a.seq - b.seq)]
    : mergeEntries(held, live);
  if (entries.length <= cap) return { entries, trimmedFrom: null };
  let start = entries.length - cap;
  while (start > 0 && sameGesture(entries[start - 1], entries[start])) start -= 1;
  entries = entries.slice(start);
  return { entries, trimmedFrom: entries[0]?.seq ?? null };
}

const entityKeyText = (entity: string, key: string | undefined) => `${entity}:${key ?? ''}`;

function addParts(parts: GesturePart[], more: readonly GesturePart[]): GesturePart[] {
  const out = parts.map((part) => ({ ...part }));
  for (const part of more) {
    const same = out.find(
      (p) => p.entity === part.entity && p.action === part.action && p.created === part.created,
    );
    if (same) same.n += part.n;
    else out.push({ ...part });
  }
  return out;
}

function partsOf(entry: ActivityEntry): GesturePart[] {
  return (
    entry.gesture?.parts ?? [
      { entity: entry.entity, action: entry.action, created: entry.created === true, n: 1 },
    ]
  );
}

function startGroup(entry: ActivityEntry): ActivityGroup {
  const group: ActivityGroup = {
    authorId: entry.authorId,
    entity: entry.entity,
    action: entry.action,
    seqFirst: entry.gesture?.seqFirst ?? entry.seq,
    seqLast: entry.seq,
    opIdLast: entry.opId,
    at: entry.at,
    count: entry.gesture?.count ?? 1,
    parts: partsOf(entry),
    touchedKeys: entry.gesture ? [] : [entityKeyText(entry.entity, entry.entityKey)],
  };
  if (entry.authorName) group.authorName = entry.authorName;
  if (entry.gestureId) group.gestureId = entry.gestureId;
  if (!entry.gesture) {
    if (entry.entityKey !== undefined) group.entityKey = entry.entityKey;
    if (entry.data !== undefined) group.data = entry.data;
  }
  return group;
}

function joinsGesture(group: ActivityGroup | undefined, entry: ActivityEntry): boolean {
  return (
    group !== undefined &&
    entry.gestureId !== undefined &&
    group.gestureId === entry.gestureId &&
    group.authorId === entry.authorId
  );
}

function joinsPlain(group: ActivityGroup | undefined, entry: ActivityEntry): boolean {
  return (
    group !== undefined &&
    entry.gestureId === undefined &&
    group.gestureId === undefined &&
    group.authorId === entry.authorId &&
    group.entity === entry.entity &&
    group.entityKey === entry.entityKey &&
    entry.entity !== 'zezeraShift'
  );
}

/** Consecutive entries of one gesture, or repeated changes of one item, as groups in seq order. */
export function groupEntries(entries: readonly ActivityEntry[]): ActivityGroup[] {
  const groups: ActivityGroup[] = [];
  for (const entry of entries) {
    const group = groups.at(-1);
    if (group && joinsGesture(group, entry)) {
      group.count += entry.gesture?.count ?? 1;
      group.seqLast = entry.seq;
      group.opIdLast = entry.opId;
      group.at = entry.at;
      group.action = entry.action;
      group.parts = addParts(group.parts, partsOf(entry));
      if (!entry.gesture) group.touchedKeys.push(entityKeyText(entry.entity, entry.entityKey));
      group.authorName ??= entry.authorName;
      if (group.count >= 2) {
        delete group.entityKey;
        delete group.data;
      }
    } else if (group && joinsPlain(group, entry)) {
      group.action = entry.action;
      group.data = entry.data;
      group.seqLast = entry.seq;
      group.opIdLast = entry.opId;
      group.at = entry.at;
      group.count += 1;
    } else groups.push(startGroup(entry));
  }
  return groups;
}

export function isGesture(group: ActivityGroup): boolean {
  return group.gestureId !== undefined && group.count >= 2;
}

const UNTRACKED = new Set(['meta', 'startTimecode', 'zezeraShift']);

/** For each group (same order): whether it is the first to touch its item. */
export function firstTouches(groups: readonly ActivityGroup[]): boolean[] {
  const touched = new Set<string>();
  return groups.map((group) => {
    if (isGesture(group)) {
      for (const key of group.touchedKeys) touched.add(key);
      return false;
    }
    const key = entityKeyText(group.entity, group.entityKey);
    const first = !UNTRACKED.has(group.entity) && !touched.has(key);
    touched.add(key);
    return first;
  });
}

const SUBJECT_MAX = 40;

function clipped(text: string): string {
  const trimmed = text.trim();
  return trimmed.length > SUBJECT_MAX ? `${trimmed.slice(0, SUBJECT_MAX)}…` : trimmed;
}

const SUBJECT_FIELD: Record<string, [keyof SharedContent, string, string]> = {
  phrase: ['phrases', 'id', 'text'],
  role: ['roles', 'id', 'name'],
  bookmark: ['bookmarks', 'id', 'label'],
  loop: ['loops', 'id', 'label'],
  track: ['tracks', 'id', 'name'],
  roleCategory: ['roleCategories', 'id', 'name'],
  sign: ['customSigns', 'code', 'code'],
};

/** What the group is about, from its data or the current document; empty when unknown. */
export function groupSubject(group: ActivityGroup, content: SharedContent | null): string {
  const data = isRecord(group.data) ? group.data : null;
  if (group.entity === 'meta') return clipped(str(data?.name) ?? '');
  const field = SUBJECT_FIELD[group.entity];
  if (!field) return '';
  const [list, key, text] = field;
  const fromData = str(data?.[text]);
  if (fromData) return clipped(fromData);
  if (group.entity === 'sign' && group.entityKey) return clipped(group.entityKey);
  const items = (content?.[list] ?? []) as unknown as Record<string, unknown>[];
  const item = items.find((each) => String(each[key]) === group.entityKey);
  return clipped(str(item?.[text]) ?? '');
}

/** The data of the latest entry before the group about the same item (none after a deletion). */
export function previousData(
  entries: readonly ActivityEntry[],
  group: ActivityGroup,
): unknown | undefined {
  let previous: ActivityEntry | undefined;
  for (const entry of entries) {
    if (entry.seq >= group.seqFirst) break;
    if (entry.entity === group.entity && entry.entityKey === group.entityKey && !entry.gesture)
      previous = entry;
  }
  return previous && previous.action !== 'delete' ? previous.data : undefined;
}

/** A duration as frames ("2 i") at a known frame rate, else seconds ("0,08 s"); null for 0. */
export function amountText(seconds: number, fps: number | null, signed: boolean): string | null {
  const rate = fps && fps > 0 ? Math.round(fps) : 0;
  const value = rate > 0 ? Math.round(seconds * rate) : Math.round(seconds * 100) / 100;
  if (value === 0) return null;
  const sign = signed ? (value > 0 ? '+' : '-') : '';
  const magnitude = Math.abs(value);
  return rate > 0 ? `${sign}${magnitude} i` : `${sign}${frenchNumber(magnitude, 2)} s`;
}

export interface Description {
  kind: ActivityKind;
  /** The sentence without the subject. */
  text: string;
  /** The sentence with « subject » where it belongs. */
  full: string;
}

const ENTITY_NAMES: Record<string, string> = {
  phrase: 'la réplique',
  role: 'le rôle',
  bookmark: 'le repère',
  sign: 'le signe',
  loop: 'la boucle',
  track: 'la piste',
  roleCategory: 'la catégorie de rôles',
  meta: 'le nom du projet',
  startTimecode: 'le timecode de début',
};

const entityName = (entity: string) => ENTITY_NAMES[entity] ?? "l'élément";
const quoted = (subject: string) => (subject ? ` « ${subject} »` : '');

export interface DescribeContext {
  previous: unknown | undefined;
  firstTouch: boolean;
  subject: string;
  /** Role names by id, for role changes. */
  roleName(roleId: string): string | undefined;
  fps: number | null;
}

function describePhraseChange(
  before: Record<string, unknown>,
  after: Record<string, unknown>,
  subject: string,
  context: DescribeContext,
): Description | null {
  const onPhrase = (kind: ActivityKind, lead: string, tail = '') => ({
    kind,
    text: `${lead} la réplique${tail}`,
    full: `${lead} la réplique${quoted(subject)}${tail}`,
  });
  if (before.text !== after.text) return onPhrase('rewrite', 'a réécrit');
  if (before.trackId !== after.trackId && num(after.trackId))
    return onPhrase('move', 'a déplacé', ` sur la piste ${after.trackId + 1}`);
  const { startTime: s0, endTime: e0 } = before;
  const { startTime: s1, endTime: e1 } = after;
  if (num(s0) && num(e0) && num(s1) && num(e1)) {
    const startMove = s1 - s0;
    const endMove = e1 - e0;
    if (Math.abs(startMove - endMove) <= 0.000001) {
      const amount = amountText(startMove, context.fps, true);
      if (amount) return onPhrase('shift', 'a décalé', ` de ${amount}`);
    } else {
      const change = e1 - s1 - (e0 - s0);
      const amount = amountText(change, context.fps, false);
      if (amount)
        return onPhrase('resize', change > 0 ? 'a allongé' : 'a raccourci', ` de ${amount}`);
    }
  }
  if (before.roleId !== after.roleId && typeof after.roleId === 'string') {
    const role = context.roleName(after.roleId);
    if (role !== undefined) {
      const lead = `a attribué le rôle « ${role} » à`;
      return onPhrase('role', lead);
    }
  }
  return null;
}

function describeChange(group: ActivityGroup, context: DescribeContext): Description | null {
  const { previous, subject } = context;
  if (group.entity === 'phrase' && group.action === 'upsert' && subject) {
    if (isRecord(previous) && isRecord(group.data))
      return describePhraseChange(previous, group.data, subject, context);
    return null;
  }
  if (group.entity === 'meta' && group.action === 'set') {
    const before = isRecord(previous) ? str(previous.name) : undefined;
    const after = isRecord(group.data) ? str(group.data.name) : undefined;
    if (before === undefined || after === undefined || before === after) return null;
    const text = `a changé le nom du projet de « ${before} » à « ${after} »`;
    return { kind: 'rename', text, full: text };
  }
  if (group.entity === 'startTimecode' && group.action === 'set') {
    if (!num(previous) || !num(group.data) || previous === group.data) return null;
    const fps = context.fps ?? 25;
    const text = `a changé le timecode de début de ${formatTimecode(previous, fps)} à ${formatTimecode(group.data, fps)}`;
    return { kind: 'set', text, full: text };
  }
  return null;
}

/** The sentence of a group that is not a gesture. */
export function describeGroup(group: ActivityGroup, context: DescribeContext): Description {
  if (group.entity === 'zezeraShift' && isRecord(group.data) && num(group.data.offsetSec)) {
    const offset = Math.round(group.data.offsetSec * 1000) / 1000;
    const text = `a décalé la bande zezera de ${offset >= 0 ? '+' : ''}${offset} s`;
    return { kind: 'shift', text, full: text };
  }
  if (context.previous !== undefined && !context.firstTouch) {
    const change = describeChange(group, context);
    if (change) return change;
  }
  const [verb, kind]: [string, ActivityKind] =
    group.action === 'delete'
      ? ['a supprimé', 'delete']
      : group.action === 'set'
        ? ['a changé', group.entity === 'meta' ? 'rename' : 'set']
        : context.firstTouch
          ? ['a ajouté', 'add']
          : ['a modifié', 'edit'];
  const text = `${verb} ${entityName(group.entity)}`;
  return { kind, text, full: `${text}${quoted(context.subject)}` };
}

const NOUNS: Record<string, [string, string]> = {
  phrase: ['réplique', 'répliques'],
  role: ['rôle', 'rôles'],
  bookmark: ['repère', 'repères'],
  sign: ['signe', 'signes'],
  loop: ['boucle', 'boucles'],
  track: ['piste', 'pistes'],
  roleCategory: ['catégorie de rôles', 'catégories de rôles'],
};

function partVerb(part: GesturePart): [string, ActivityKind] {
  if (part.action === 'delete') return ['supprimé', 'delete'];
  if (part.action === 'set') return ['changé', 'set'];
  if (part.created) return ['ajouté', 'add'];
  return ['modifié', 'edit'];
}

function partCount(part: GesturePart): string {
  if (part.action === 'set') return entityName(part.entity);
  const [one, many] = NOUNS[part.entity] ?? ['élément', 'éléments'];
  return `${part.n} ${part.n === 1 ? one : many}`;
}

/** The sentence of a gesture: its largest parts first. */
export function describeGesture(parts: readonly GesturePart[]): Description {
  const sorted = [...parts].sort((a, b) => b.n - a.n);
  if (!sorted.length) {
    const text = 'a modifié des éléments';
    return { kind: 'edit', text, full: text };
  }
  const [firstVerb, kind] = partVerb(sorted[0]);
  let text = `a ${firstVerb} ${partCount(sorted[0])}`;
  if (sorted.length >= 2) {
    const [secondVerb] = partVerb(sorted[1]);
    const second =
      secondVerb === firstVerb ? partCount(sorted[1]) : `${secondVerb} ${partCount(sorted[1])}`;
    text += sorted.length === 2 ? ` et ${second}` : `, ${second} et d'autres éléments`;
  }
  return { kind, text, full: text };
}

/** Whether a group may be reverted: nothing held after it touches the same item. */
export function revertEligible(group: ActivityGroup, entries: readonly ActivityEntry[]): boolean {
  return !entries.some(
    (entry) =>
      entry.seq > group.seqLast &&
      !entry.gesture &&
      entry.entity === group.entity &&
      entry.entityKey === group.entityKey,
  );
}

export function foldedText(text: string): string {
  return text.toLowerCase().normalize('NFD').replace(/\p{M}/gu, '');
}

export const REVERT_REFUSALS: Record<string, string> = {
  entity_changed_since:
    "Impossible d'annuler : cet élément a été modifié depuis par quelqu'un d'autre.",
  not_owner: "Seul le propriétaire peut annuler une modification de l'activité.",
  op_not_found: "Cette modification n'existe plus dans l'activité.",
  no_inverse_available: 'Cette modification ne peut plus être annulée.',
};

export const RESTORE_REFUSALS: Record<string, string> = {
  'http-409': "Impossible de restaurer ce point : l'historique ne remonte pas assez loin.",
  'http-400': "Ce point de restauration n'existe plus.",
};

const SUMMARY_NOUNS: Record<string, string> = {
  phrase: 'réplique(s)',
  role: 'rôle(s)',
  bookmark: 'repère(s)',
  sign: 'signe(s)',
};

function joinedList(items: readonly string[]): string {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} et ${items.at(-1)}`;
}

/** "Depuis votre dernière visite : Ana a modifié 2 réplique(s) et 1 rôle(s)." */
export function lastVisitText(entries: readonly ActivityEntry[], more: boolean): string {
  const authors = new Map<string, { name?: string; counts: Map<string, number> }>();
  for (const entry of entries) {
    const author = authors.get(entry.authorId) ?? { counts: new Map<string, number>() };
    author.name ??= entry.authorName;
    author.counts.set(entry.entity, (author.counts.get(entry.entity) ?? 0) + 1);
    authors.set(entry.authorId, author);
  }
  const sentences = [...authors.values()].map(({ name, counts }) => {
    const items: string[] = [];
    let settings = false;
    for (const [entity, n] of counts) {
      const noun = SUMMARY_NOUNS[entity];
      if (noun) items.push(`${n} ${noun}`);
      else if (entity === 'zezeraShift') items.push('le décalage de la bande zezera');
      else if (!settings) {
        settings = true;
        items.push('les réglages du projet');
      }
    }
    return `${name || 'Un collaborateur'} a modifié ${joinedList(items)}`;
  });
  return `Depuis votre dernière visite : ${sentences.join(', ')}${more ? ' (et plus)' : ''}.`;
}

export const LAST_SEEN_KEY = 'velmiran.collabLastSeen.v1';

type MarkStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** The project's mark, raised to `seq` (marks only grow); undefined when the store is unreadable. */
export function raiseMark(
  storage: MarkStorage | null,
  projectId: string,
  seq: number,
): { before: number | null } | undefined {
  let marks: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(LAST_SEEN_KEY) ?? '{}');
    if (!isRecord(parsed)) return undefined;
    marks = parsed;
  } catch {
    return undefined;
  }
  const before = num(marks[projectId]) ? marks[projectId] : null;
  if (before === null || seq > before) {
    try {
      storage?.setItem(LAST_SEEN_KEY, JSON.stringify({ ...marks, [projectId]: seq }));
    } catch {
      // a full store keeps the old mark
    }
  }
  return { before };
}

export interface ActivityRow {
  group: ActivityGroup;
  kind: ActivityKind;
  title: string;
  author: string;
  /** The sentence without the subject (what the search reads). */
  text: string;
  /** The sentence with « subject » in its place. */
  full: string;
  subject: string;
  /** The phrase the subject names: 'present' links to it, 'deleted' is struck through. */
  phrase: 'present' | 'deleted' | null;
  gesture: boolean;
  revertible: boolean;
}

export interface RowContext {
  content: SharedContent | null;
  fps: number | null;
  /** The roster's name for a member. */
  memberName(userId: string): string | undefined;
}

/** The panel's rows, newest first. */
export function activityRows(
  entries: readonly ActivityEntry[],
  context: RowContext,
): ActivityRow[] {
  const groups = groupEntries(entries);
  const first = firstTouches(groups);
  const roles = new Map((context.content?.roles ?? []).map((role) => [role.id, role.name]));
  const phrases = new Set((context.content?.phrases ?? []).map((phrase) => phrase.id));
  const rows = groups.map((group, index): ActivityRow => {
    const gesture = isGesture(group);
    const subject = gesture ? '' : groupSubject(group, context.content);
    const description = gesture
      ? describeGesture(group.parts)
      : describeGroup(group, {
          previous: previousData(entries, group),
          firstTouch: first[index],
          subject,
          roleName: (id) => roles.get(id),
          fps: context.fps,
        });
    const namesPhrase = !gesture && group.entity === 'phrase' && group.entityKey !== undefined;
    return {
      group,
      kind: description.kind,
      title: KIND_TITLES[description.kind],
      author: group.authorName || context.memberName(group.authorId) || 'Ancien membre',
      text: description.text,
      full: description.full,
      subject,
      phrase: namesPhrase ? (phrases.has(group.entityKey!) ? 'present' : 'deleted') : null,
      gesture,
      revertible: !gesture && revertEligible(group, entries),
    };
  });
  return rows.reverse();
}

/** Whether a row matches the search (accents and case aside) and the filter chip. */
export function rowMatches(row: ActivityRow, search: string, filter: ActivityFilter): boolean {
  if (!kindMatches(row.kind, filter)) return false;
  const wanted = foldedText(search.trim());
  return !wanted || foldedText(`${row.author} ${row.text} ${row.subject}`).includes(wanted);
}
