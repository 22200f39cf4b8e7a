import { describe, expect, it } from 'vitest';
import type { Phrase } from '$lib/document/types';
import { ManualClock } from './clock';
import {
  applyOperations,
  diffContent,
  operationText,
  type Operation,
  type SharedContent,
} from './operations';
import { batchMessage, SendQueue, singleMessage, type QueuedOperation } from './send-queue';

function phrase(id: string, startTime = 1, text = id): Phrase {
  return {
    id,
    startTime,
    endTime: startTime + 1,
    startTC: '',
    endTC: '',
    text,
    roleId: 'r1',
    trackId: 0,
    formatting: {} as Phrase['formatting'],
    segments: [{ startTime, endTime: startTime + 1 } as Phrase['segments'][number]],
  };
}

function content(over: Partial<SharedContent> = {}): SharedContent {
  return {
    phrases: [],
    roles: [],
    bookmarks: [],
    customSigns: [],
    loops: [],
    tracks: [],
    roleCategories: [],
    meta: { name: 'Épisode' },
    ...over,
  };
}

const short = (ops: Operation[]) =>
  ops.map((op) => `${op.entity} ${op.action} ${op.id ?? ''}`.trim());

describe('diff of shared contents', () => {
  const a = phrase('a');
  const b = phrase('b', 3);
  const table: [string, SharedContent, SharedContent, string[]][] = [
    [
      'selection only',
      content({ phrases: [a] }),
      content({ phrases: [{ ...a, isSelected: true }] }),
      [],
    ],
    [
      'one phrase edited',
      content({ phrases: [a, b] }),
      content({ phrases: [{ ...a, text: 'x' }, b] }),
      ['phrase upsert a'],
    ],
    [
      'added, removed and renamed sign',
      content({ phrases: [a], customSigns: [{ code: 'X' }] }),
      content({ phrases: [b], customSigns: [{ code: 'Y' }] }),
      ['phrase upsert b', 'phrase delete a', 'sign upsert Y', 'sign delete X'],
    ],
    [
      'tracks keyed by decimal id; lists the new content lacks are not diffed',
      content({
        tracks: [{ id: 0, name: 'P1', isVisible: true } as never],
        loops: [{ id: 'l' } as never],
      }),
      content({ tracks: [{ id: 0, name: 'P2', isVisible: true } as never], loops: undefined }),
      ['track upsert 0'],
    ],
    [
      'meta and start timecode',
      content({ meta: { name: 'A', author: 'Zoé' }, startTimecodeOffset: 3600 }),
      content({ meta: { name: 'A', description: 'd' } }),
      ['meta set', 'startTimecode set'],
    ],
  ];
  it.each(table)('%s', (_name, before, after, expected) => {
    expect(short(diffContent(before, after))).toEqual(expected);
  });

  it('leaves the selection out of phrase data and lists removed meta fields as null', () => {
    const ops = diffContent(
      content({ meta: { name: 'A', author: 'Zoé' } }),
      content({ phrases: [{ ...a, isSelected: true }], meta: { name: 'B' } }),
    );
    expect(ops[0].data).not.toHaveProperty('isSelected');
    expect(ops[1].data).toEqual({ name: 'B', author: null });
  });

  it('applying a diff gives the new content back', () => {
    const before = content({ phrases: [a, b], roles: [{ id: 'r1' } as never] });
    const after = content({
      phrases: [{ ...b, text: 'z' }, phrase('c')],
      roles: [],
      meta: { name: 'N' },
    });
    const applied = applyOperations(before, diffContent(before, after));
    expect(diffContent(applied, after)).toEqual([]);
    expect(before.phrases).toHaveLength(2);
  });
});

describe('applying operations', () => {
  it('matches one-by-one application on long lists, duplicate keys and renamed keys', () => {
    const ops: Operation[] = [];
    for (let i = 0; i < 2000; i++)
      ops.push({
        entity: 'phrase',
        action: 'upsert',
        id: `p${i % 300}`,
        data: phrase(`p${i % 300}`, i),
      });
    for (let i = 0; i < 100; i++) ops.push({ entity: 'phrase', action: 'delete', id: `p${i * 2}` });
    ops.push({ entity: 'phrase', action: 'upsert', id: 'p1', data: phrase('renamed') });
    ops.push({ entity: 'phrase', action: 'upsert', id: 'renamed', data: phrase('renamed', 99) });
    ops.push({ entity: 'phrase', action: 'upsert', id: 'nodata' });
    const start = content({ phrases: [phrase('dup'), phrase('dup', 5)] });
    ops.push({ entity: 'phrase', action: 'delete', id: 'dup' });
    const batched = applyOperations(start, ops);
    const slow = ops.reduce((acc, op) => applyOperations(acc, [op]), start);
    expect(batched).toEqual(slow);
    expect(batched.phrases.filter((p) => p.id === 'dup')).toHaveLength(1);
    expect(batched.phrases.find((p) => p.id === 'renamed')?.startTime).toBe(99);
  });

  it.each([
    [{ offsetSec: 2, fps: 25 }, 3],
    [{ offsetSec: 2, fps: 0 }, 1],
    [{ offsetSec: 2, fps: 241 }, 1],
    [{ offsetSec: 0, fps: 25 }, 1],
    [{ offsetSec: Infinity, fps: 25 }, 1],
  ])('zezeraShift %j moves a phrase from 1 s to %s s', (data, start) => {
    const before = content({
      phrases: [phrase('a', 1)],
      bookmarks: [
        { id: 'b', timecode: 1, timecodeString: '', label: '', source: 'manual' } as never,
      ],
      startTimecodeOffset: 36000,
    });
    const after = applyOperations(before, [{ entity: 'zezeraShift', action: 'set', data }]);
    expect(after.phrases[0].startTime).toBe(start);
    expect(after.phrases[0].segments[0].startTime).toBe(start);
    if (start === 3) {
      expect(after.phrases[0].startTC).toBe('10:00:03:00');
      expect(after.bookmarks[0].timecodeString).toBe('10:00:03:00');
    }
  });

  it('meta: text replaces, null removes, other values are ignored', () => {
    const after = applyOperations(content({ meta: { name: 'A', author: 'x', description: 'd' } }), [
      { entity: 'meta', action: 'set', data: { name: 5, author: null, description: 'e' } },
      { entity: 'meta', action: 'set', data: 'nope' },
    ]);
    expect(after.meta).toEqual({ name: 'A', description: 'e' });
  });
});

describe('send queue', () => {
  const op = (opId: string, gestureId: string | null, size = 10): QueuedOperation => ({
    opId,
    gestureId,
    text: operationText({
      opId,
      entity: 'phrase',
      action: 'upsert',
      id: opId,
      data: 'x'.repeat(size),
    }),
  });

  it('writes the exact wire texts', () => {
    const one = op('o1', null, 1);
    expect(singleMessage(one)).toBe(
      '{"type":"op","opId":"o1","entity":"phrase","action":"upsert","id":"o1","data":"x"}',
    );
    expect(batchMessage([one])).toBe(`{"type":"ops","ops":[${one.text}]}`);
    expect(batchMessage([{ ...one, gestureId: 'g' }])).toBe(
      `{"type":"ops","gestureId":"g","ops":[${one.text}]}`,
    );
  });

  it('batches by gesture, at most two flights, and goes on after acknowledgements', () => {
    const queue = new SendQueue(new ManualClock());
    for (const item of [op('a', 'g1'), op('b', 'g1'), op('c', null), op('d', 'g2'), op('e', 'g2')])
      queue.enqueue(item);
    const first = queue.take('batch').map((text) => JSON.parse(text));
    expect(first.map((m) => m.ops.map((o: { opId: string }) => o.opId))).toEqual([
      ['a', 'b'],
      ['c'],
    ]);
    expect(queue.take('batch')).toEqual([]);
    queue.acknowledge(['c']);
    expect(JSON.parse(queue.take('batch')[0]).ops).toHaveLength(2);
  });

  it.each([
    ['500 operations at most', 501, 10, 500],
    ['512 KiB at most', 10, 100_000, 5],
    ['the first always goes', 2, 600_000, 1],
  ])('%s', (_name, count, size, expected) => {
    const queue = new SendQueue(new ManualClock());
    for (let i = 0; i < count; i++) queue.enqueue(op(`o${i}`, null, size));
    expect(JSON.parse(queue.take('batch')[0]).ops).toHaveLength(expected);
  });

  it('single mode sends up to 50, re-sends released flights, and a reset sends all again', () => {
    const clock = new ManualClock();
    const queue = new SendQueue(clock);
    const items = Array.from({ length: 60 }, (_, i) => op(`o${i}`, i < 2 ? 'g' : null));
    items.forEach((item) => queue.enqueue(item));
    expect(queue.take('single')).toHaveLength(50);
    clock.advance(30_001);
    const byId = new Map(items.map((item) => [item.opId, item]));
    expect(queue.releaseStale((id) => byId.get(id))).toBe(true);
    expect(queue.take('single')).toHaveLength(60);
    queue.reset(items.slice(0, 2));
    const again = queue.take('batch').map((text) => JSON.parse(text));
    expect(again).toHaveLength(1);
    expect(again[0].gestureId).toBe('g');
  });
});
