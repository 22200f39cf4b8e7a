import { describe, expect, it } from 'vitest';
import { classify, redoOperations, undoEntry, undoOperations } from './collab-undo';
import type { SharedContent } from './operations';

const content = (ids: string[], name = 'Épisode'): SharedContent => ({
  phrases: ids.map((id) => ({ id, text: id })) as unknown as SharedContent['phrases'],
  roles: [],
  bookmarks: [],
  customSigns: [],
  loops: [],
  tracks: [],
  roleCategories: [],
  meta: { name },
  startTimecodeOffset: 0,
});

describe('undo of my own changes', () => {
  it('classes each change by what it did', () => {
    const before = content(['a', 'b']);
    const entry = undoEntry(before, [
      { entity: 'phrase', action: 'upsert', id: 'a', data: { id: 'a', text: 'x' } },
      { entity: 'phrase', action: 'delete', id: 'b' },
      { entity: 'phrase', action: 'upsert', id: 'c', data: { id: 'c', text: 'c' } },
      { entity: 'meta', action: 'set', data: { name: 'Autre' } },
    ]);
    expect([...classify(entry)]).toEqual([
      ['phrase\na', 'edit'],
      ['phrase\nb', 'delete'],
      ['phrase\nc', 'create'],
      ['meta\n', 'set'],
    ]);
  });

  it('keeps only the phrases still there, across a change of more than eight of them', () => {
    const created = Array.from({ length: 12 }, (_, i) => `p${i}`);
    const entry = undoEntry(
      content([]),
      created.map((id) => ({ entity: 'phrase', action: 'upsert', id, data: { id, text: id } })),
    );
    // Another member deleted every third phrase since.
    const now = content(created.filter((_, i) => i % 3 !== 0));
    const undone = undoOperations(entry, now).map((op) => [op.action, op.id]);
    expect(undone).toEqual(created.filter((_, i) => i % 3 !== 0).map((id) => ['delete', id]));
    // Redoing creations always recreates them.
    expect(redoOperations(entry, content([]))).toHaveLength(12);
  });
});
