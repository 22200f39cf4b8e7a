import {
  applyOperations,
  diffContent,
  KEYED,
  keyOf,
  type Operation,
  type SharedContent,
} from './operations';

/*
 * Undo and redo of this member's own changes in a shared room: each change keeps its operations
 * and their inverse; undoing sends the inverse only where it still makes sense against what the
 * others did since (an entity another member deleted is not revived by undoing an edit of it).
 */

export const UNDO_LIMIT = 100;
/** From this many lookups of one kind in a single undo, that kind's keys are indexed once. */
const INDEX_FROM = 8;

export interface UndoEntry {
  ops: Operation[];
  inverse: Operation[];
}

export type ChangeClass = 'set' | 'delete' | 'create' | 'edit';

/** The entry of a change made on `before`: its operations and those that take it back. */
export function undoEntry(before: SharedContent, ops: Operation[]): UndoEntry {
  const strip = ({ opId: _opId, ...op }: Operation): Operation => op;
  return {
    ops: ops.map(strip),
    inverse: diffContent(applyOperations(before, ops), before),
  };
}

const keyOfOp = (op: Operation) => `${op.entity}\n${op.id ?? ''}`;

/** Whether entities are present in a content, looked up by key. */
class Presence {
  private counts = new Map<string, number>();
  private indexes = new Map<string, Set<string>>();

  constructor(private readonly content: SharedContent) {}

  has(entity: string, id: string | undefined): boolean {
    const keyed = KEYED.find(([name]) => name === entity);
    if (!keyed) return true;
    const [, list, field] = keyed;
    const items = (this.content[list] ?? []) as unknown[];
    const index = this.indexes.get(entity);
    if (index) return index.has(id ?? '');
    const count = (this.counts.get(entity) ?? 0) + 1;
    this.counts.set(entity, count);
    if (count < INDEX_FROM) return items.some((item) => keyOf(item, field) === id);
    const built = new Set(items.map((item) => keyOf(item, field)));
    this.indexes.set(entity, built);
    return built.has(id ?? '');
  }
}

/** What each key of the entry did, among those its operations and its inverse both hold. */
export function classify(entry: UndoEntry): Map<string, ChangeClass> {
  const inverse = new Map(entry.inverse.map((op) => [keyOfOp(op), op]));
  const out = new Map<string, ChangeClass>();
  for (const op of entry.ops) {
    const back = inverse.get(keyOfOp(op));
    if (!back) continue;
    out.set(
      keyOfOp(op),
      op.action === 'set'
        ? 'set'
        : op.action === 'delete'
          ? 'delete'
          : back.action === 'delete'
            ? 'create'
            : 'edit',
    );
  }
  return out;
}

const UNDO_ALWAYS: ReadonlySet<ChangeClass> = new Set(['set', 'delete']);
const REDO_ALWAYS: ReadonlySet<ChangeClass> = new Set(['set', 'create']);

function choose(
  list: Operation[],
  classes: Map<string, ChangeClass>,
  always: ReadonlySet<ChangeClass>,
  view: SharedContent,
): Operation[] {
  const presence = new Presence(view);
  return list.filter((op) => {
    const kind = classes.get(keyOfOp(op));
    if (!kind) return false;
    return always.has(kind) || presence.has(op.entity, op.id);
  });
}

/** The inverse operations that undo the entry against the current view. */
export function undoOperations(entry: UndoEntry, view: SharedContent): Operation[] {
  return choose(entry.inverse, classify(entry), UNDO_ALWAYS, view);
}

/** The operations that redo the entry against the current view. */
export function redoOperations(entry: UndoEntry, view: SharedContent): Operation[] {
  return choose(entry.ops, classify(entry), REDO_ALWAYS, view);
}
