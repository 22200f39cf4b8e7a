import { formatProjectTimecode } from '$lib/document/timecode';
import type {
  AdaptationSection,
  Bookmark,
  CustomSign,
  Loop,
  Phrase,
  Role,
  RoleCategory,
  Track,
  ZezeraProject,
} from '$lib/document/types';
import { isRecord } from './client';

/*
 * The shared content of a cloud project and its operations: taken from and put back into a
 * document, compared into keyed operations, and applied (a long list in time proportional to its
 * length).
 */

export interface SharedMeta {
  name: string;
  author?: string;
  description?: string;
}

export interface SharedContent {
  phrases: Phrase[];
  roles: Role[];
  bookmarks: Bookmark[];
  customSigns: CustomSign[];
  loops?: Loop[];
  tracks?: Track[];
  roleCategories?: RoleCategory[];
  adaptation?: AdaptationSection;
  meta: SharedMeta;
  startTimecodeOffset?: number;
}

export type Action = 'upsert' | 'delete' | 'set';

export interface Operation {
  opId?: string;
  entity: string;
  action: Action;
  id?: string;
  data?: unknown;
}

type ListName =
  'phrases' | 'roles' | 'bookmarks' | 'customSigns' | 'loops' | 'tracks' | 'roleCategories';
type Item = Record<string, unknown>;

/** Keyed entities in diff order: entity, list, key field, sent only when the new content has it. */
export const KEYED: readonly (readonly [string, ListName, string, boolean])[] = [
  ['phrase', 'phrases', 'id', false],
  ['role', 'roles', 'id', false],
  ['bookmark', 'bookmarks', 'id', false],
  ['sign', 'customSigns', 'code', false],
  ['loop', 'loops', 'id', true],
  ['track', 'tracks', 'id', true],
  ['roleCategory', 'roleCategories', 'id', true],
];
const KEYED_BY_ENTITY = new Map(KEYED.map((entry) => [entry[0], entry]));
const META_FIELDS = ['name', 'author', 'description'] as const;

/** A shared list as plain items (empty when the content lacks it). */
function itemsOf(content: SharedContent, list: ListName): Item[] {
  return (content[list] ?? []) as unknown as Item[];
}

export function keyOf(item: unknown, field: string): string {
  return isRecord(item) ? String(item[field]) : '';
}

export function sharedContentOf(document: ZezeraProject): SharedContent {
  const content: SharedContent = {
    phrases: document.phrases,
    roles: document.roles,
    bookmarks: document.bookmarks,
    customSigns: document.customSigns ?? [],
    loops: document.loops ?? [],
    tracks: document.timeline.tracks,
    roleCategories: document.roleCategories ?? [],
    meta: { name: document.metadata.name },
    startTimecodeOffset: document.timeline.startTimecodeOffset,
  };
  if (document.metadata.author !== undefined) content.meta.author = document.metadata.author;
  if (document.metadata.description !== undefined)
    content.meta.description = document.metadata.description;
  if (document.adaptation) content.adaptation = document.adaptation;
  return content;
}

/** The document with its shared fields replaced; everything else kept. */
export function withSharedContent(document: ZezeraProject, content: SharedContent): ZezeraProject {
  const metadata = { ...document.metadata, name: content.meta.name };
  if (content.meta.author === undefined) delete metadata.author;
  else metadata.author = content.meta.author;
  if (content.meta.description === undefined) delete metadata.description;
  else metadata.description = content.meta.description;
  if (content.adaptation) metadata.version = '3.0.0';
  const out: ZezeraProject = {
    ...document,
    metadata,
    phrases: content.phrases,
    roles: content.roles,
    bookmarks: content.bookmarks,
    customSigns: content.customSigns,
    loops: content.loops ?? document.loops,
    roleCategories: content.roleCategories ?? document.roleCategories,
    timeline: {
      ...document.timeline,
      tracks: content.tracks ?? document.timeline.tracks,
      startTimecodeOffset: content.startTimecodeOffset,
    },
  };
  if (content.adaptation) out.adaptation = content.adaptation;
  return out;
}

function withoutSelection(item: Item): Item {
  if (!('isSelected' in item)) return item;
  const { isSelected: _ignored, ...rest } = item;
  return rest;
}

/** Old to new: keyed upserts then deletes per entity, then meta, then the start timecode. */
export function diffContent(before: SharedContent, after: SharedContent): Operation[] {
  const ops: Operation[] = [];
  for (const [entity, list, field, optional] of KEYED) {
    const next = after[list] ? itemsOf(after, list) : undefined;
    if (optional && !next) continue;
    const previous = itemsOf(before, list);
    const old = new Map(previous.map((item) => [keyOf(item, field), item]));
    const plain = entity === 'phrase' ? withoutSelection : (item: Item) => item;
    const seen = new Set<string>();
    for (const item of next ?? []) {
      const id = keyOf(item, field);
      seen.add(id);
      const was = old.get(id);
      if (was === item) continue;
      const data = plain(item);
      if (was === undefined || JSON.stringify(plain(was)) !== JSON.stringify(data))
        ops.push({ entity, action: 'upsert', id, data });
    }
    for (const item of previous) {
      const id = keyOf(item, field);
      if (!seen.has(id)) ops.push({ entity, action: 'delete', id });
    }
  }
  const meta: Record<string, unknown> = {};
  for (const field of META_FIELDS)
    if (before.meta[field] !== after.meta[field]) meta[field] = after.meta[field] ?? null;
  if (Object.keys(meta).length) ops.push({ entity: 'meta', action: 'set', data: meta });
  const offset = after.startTimecodeOffset ?? 0;
  if ((before.startTimecodeOffset ?? 0) !== offset)
    ops.push({ entity: 'startTimecode', action: 'set', data: offset });
  return ops;
}

/** The operation's JSON text, keys in wire order. */
export function operationText(op: Operation): string {
  const out: Record<string, unknown> = {};
  if (op.opId !== undefined) out.opId = op.opId;
  out.entity = op.entity;
  out.action = op.action;
  if (op.id !== undefined) out.id = op.id;
  if (op.data !== undefined) out.data = op.data;
  return JSON.stringify(out);
}

function shiftTime(value: unknown, offset: number): unknown {
  return typeof value === 'number' ? value + offset : value;
}

/** The entities a shift of the band moves. */
export const SHIFTED_ENTITIES: ReadonlySet<string> = new Set(['phrase', 'loop', 'bookmark']);

/**
 * One phrase, loop or bookmark moved by `offset` seconds, its timecode texts recomputed at `fps`
 * from the start timecode `start`.
 */
export function shiftedItem<T>(
  entity: string,
  item: T,
  offset: number,
  fps: number,
  start: number,
): T {
  const tc = (t: unknown) => (typeof t === 'number' ? formatProjectTimecode(t, start, fps) : t);
  const span = item as { startTime: number; endTime: number };
  if (entity === 'bookmark') {
    const timecode = shiftTime((item as { timecode: number }).timecode, offset);
    return { ...item, timecode, timecodeString: tc(timecode) };
  }
  const startTime = shiftTime(span.startTime, offset);
  const endTime = shiftTime(span.endTime, offset);
  const moved = { ...item, startTime, endTime, startTC: tc(startTime), endTC: tc(endTime) };
  if (entity !== 'phrase') return moved;
  const segments = (item as { segments?: { startTime: number; endTime: number }[] }).segments;
  return {
    ...moved,
    segments: (segments ?? []).map((segment) => ({
      ...segment,
      startTime: shiftTime(segment.startTime, offset) as number,
      endTime: shiftTime(segment.endTime, offset) as number,
    })),
  };
}

function shifted(content: SharedContent, offset: number, fps: number): SharedContent {
  const start = content.startTimecodeOffset ?? 0;
  return {
    ...content,
    phrases: content.phrases.map((p) => shiftedItem('phrase', p, offset, fps, start)),
    loops: content.loops?.map((l) => shiftedItem('loop', l, offset, fps, start)),
    bookmarks: content.bookmarks.map((b) => shiftedItem('bookmark', b, offset, fps, start)),
  };
}

function applyUnkeyed(content: SharedContent, op: Operation): SharedContent {
  if (op.entity === 'meta') {
    if (!isRecord(op.data)) return content;
    const meta = { ...content.meta };
    if (typeof op.data.name === 'string') meta.name = op.data.name;
    for (const field of ['author', 'description'] as const) {
      const value = op.data[field];
      if (typeof value === 'string') meta[field] = value;
      else if (value === null) delete meta[field];
    }
    return { ...content, meta };
  }
  if (op.entity === 'startTimecode') return { ...content, startTimecodeOffset: op.data as number };
  if (op.entity === 'zezeraShift' && op.action === 'set' && isRecord(op.data)) {
    const { offsetSec, fps } = op.data;
    if (
      typeof offsetSec === 'number' &&
      typeof fps === 'number' &&
      Number.isFinite(offsetSec) &&
      Number.isFinite(fps) &&
      fps > 0 &&
      fps <= 240 &&
      offsetSec !== 0
    )
      return shifted(content, offsetSec, fps);
  }
  return content;
}

const HOLE = Symbol('deleted');

/** One list being changed: items by position, an index of keys, holes compacted at the end. */
class ListEdit {
  items: (Item | typeof HOLE)[];
  index: Map<string, number> | null = null;
  constructor(
    source: Item[],
    readonly field: string,
  ) {
    this.items = source.slice();
  }

  private ensureIndex(): Map<string, number> | null {
    if (this.index) return this.index;
    const index = new Map<string, number>();
    for (let i = 0; i < this.items.length; i++) {
      const item = this.items[i];
      if (item === HOLE) continue;
      const key = keyOf(item, this.field);
      if (index.has(key)) return null;
      index.set(key, i);
    }
    return (this.index = index);
  }

  apply(op: Operation): void {
    const id = op.id ?? '';
    if (op.action === 'upsert' && op.data === undefined) return;
    const mismatched = op.action === 'upsert' && keyOf(op.data, this.field) !== id;
    const index = mismatched ? null : this.ensureIndex();
    if (!index) return this.applySlowly(op, id);
    const at = index.get(id);
    if (op.action === 'delete') {
      if (at !== undefined) {
        this.items[at] = HOLE;
        index.delete(id);
      }
    } else if (op.action === 'upsert') {
      if (at !== undefined) this.items[at] = op.data as Item;
      else {
        index.set(id, this.items.length);
        this.items.push(op.data as Item);
      }
    }
  }

  /** One by one, as a plain list: for keys that appear twice or data that renames its key. */
  private applySlowly(op: Operation, id: string): void {
    const list = this.result();
    const at = list.findIndex((item) => keyOf(item, this.field) === id);
    if (op.action === 'delete') {
      if (at >= 0) list.splice(at, 1);
    } else if (op.action === 'upsert') {
      if (at >= 0) list[at] = op.data as Item;
      else list.push(op.data as Item);
    }
    this.items = list;
    this.index = null;
  }

  result(): Item[] {
    return this.items.filter((item): item is Item => item !== HOLE);
  }
}

/** The content after the operations, in order; the input is not changed. */
export function applyOperations(content: SharedContent, ops: readonly Operation[]): SharedContent {
  let out = content;
  const edits = new Map<ListName, ListEdit>();
  const writeBack = () => {
    if (!edits.size) return;
    out = { ...out };
    for (const [list, edit] of edits)
      (out as unknown as Record<string, unknown>)[list] = edit.result();
    edits.clear();
  };
  for (const op of ops) {
    const keyed = KEYED_BY_ENTITY.get(op.entity);
    if (!keyed) {
      writeBack();
      out = applyUnkeyed(out, op);
      continue;
    }
    const [, list, field] = keyed;
    if (op.action !== 'upsert' && op.action !== 'delete') continue;
    let edit = edits.get(list);
    if (!edit) {
      edit = new ListEdit(itemsOf(out, list), field);
      edits.set(list, edit);
    }
    edit.apply(op);
  }
  writeBack();
  return out;
}

/** Whether the content holds the entity the operation names (unkeyed entities always exist). */
export function entityExists(
  content: SharedContent,
  entity: string,
  id: string | undefined,
): boolean {
  const keyed = KEYED_BY_ENTITY.get(entity);
  if (!keyed) return true;
  const [, list, field] = keyed;
  return itemsOf(content, list).some((item) => keyOf(item, field) === id);
}
