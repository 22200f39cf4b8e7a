import { describe, expect, it } from 'vitest';
import { createProject } from '$lib/document/defaults';
import type { Phrase, ZezeraProject } from '$lib/document/types';
import { ManualClock } from './clock';
import {
  ENGINE_TEXTS,
  OperationEngine,
  sequenceCheck,
  storagePendingStore,
} from './op-engine.svelte';
import type { MessageSink, RoomMessage } from './room.svelte';

function phrase(id: string, text = id, startTime = 1): Phrase {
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
    segments: [],
  };
}

class MemoryStorage {
  data = new Map<string, string>();
  getItem = (k: string) => this.data.get(k) ?? null;
  setItem = (k: string, v: string) => void this.data.set(k, v);
  removeItem = (k: string) => void this.data.delete(k);
}

function setup(storage = new MemoryStorage()) {
  const clock = new ManualClock();
  let ids = 0;
  let doc: ZezeraProject = createProject({ name: 'Épisode', newId: () => 'p1' });
  doc.metadata.id = 'p1';
  const sent: string[] = [];
  const notices: string[] = [];
  const events: string[] = [];
  let sink: MessageSink | null = null;
  let connected = true;
  let readOnly = false;
  const engine = new OperationEngine({
    room: {
      sendRoomRaw: (text) => {
        if (!connected) return false;
        sent.push(text);
        return true;
      },
      requestRoomResync: () => events.push('resync'),
      setRoomMessageSink: (s) => (sink = s),
      setRoomBeforeLeave: () => {},
    },
    document: () => doc,
    showDocument: (next) => (doc = next),
    readOnly: () => readOnly,
    becomeViewer: () => {
      readOnly = true;
      events.push('viewer');
    },
    notice: (message) => notices.push(message),
    pendingCount: (_id, n) => events.push(`pending ${n}`),
    synced: () => events.push('synced'),
    pendingStore: storagePendingStore(storage),
    clock,
    newId: () => `id${++ids}`,
  });
  const env = {
    engine,
    clock,
    sent,
    notices,
    events,
    storage,
    get doc() {
      return doc;
    },
    edit(change: (d: ZezeraProject) => ZezeraProject) {
      doc = change(doc);
      engine.documentChanged();
      clock.advance(250);
    },
    receive(message: Record<string, unknown>) {
      sink?.(message as RoomMessage);
      clock.advance(20);
    },
    snapshot(extra: Record<string, unknown> = {}) {
      env.receive({
        type: 'snapshot',
        phrases: [],
        roles: [],
        seq: 0,
        capabilities: ['opsBatch'],
        ...extra,
      });
    },
    setConnected(value: boolean) {
      connected = value;
    },
  };
  engine.attach('p1');
  return env;
}

const sentOps = (text: string) =>
  JSON.parse(text) as { type: string; gestureId?: string; ops: { opId: string; id: string }[] };

describe('operation engine', () => {
  it('sends one phrase as one operation and two as one gesture', () => {
    const env = setup();
    env.snapshot();
    env.edit((d) => ({ ...d, phrases: [phrase('a')] }));
    expect(sentOps(env.sent[0])).toMatchObject({ type: 'ops', ops: [{ id: 'a' }] });
    expect(sentOps(env.sent[0]).gestureId).toBeUndefined();
    env.edit((d) => ({ ...d, phrases: [phrase('a', 'x'), phrase('b')] }));
    const second = sentOps(env.sent[1]);
    expect(second.gestureId).toBeDefined();
    expect(second.ops.map((o) => o.id)).toEqual(['a', 'b']);
  });

  it('sends nothing before the snapshot and resends pending operations after a reconnection', () => {
    const env = setup();
    env.edit((d) => ({ ...d, phrases: [phrase('a')] }));
    expect(env.sent).toEqual([]);
    env.snapshot();
    expect(env.sent).toHaveLength(1);
    expect(env.doc.phrases.map((p) => p.id)).toEqual(['a']);
    env.receive({ type: 'local:disconnected' });
    env.edit((d) => ({ ...d, phrases: [...d.phrases, phrase('b')] }));
    expect(env.sent).toHaveLength(1);
    env.snapshot({ seq: 0 });
    const resent = env.sent.slice(1).flatMap((t) => sentOps(t).ops.map((o) => o.id));
    expect(resent).toEqual(['a', 'b']);
    expect(env.doc.phrases.map((p) => p.id)).toEqual(['a', 'b']);
  });

  it('applies operations of others in sequence and asks for a resync on a gap', () => {
    const env = setup();
    env.snapshot({ seq: 4, phrases: [phrase('a')] });
    env.receive({
      type: 'ops',
      authorId: 'u2',
      ops: [
        { opId: 'x', entity: 'phrase', action: 'upsert', id: 'b', data: phrase('b'), seq: 5 },
        { opId: 'y', entity: 'phrase', action: 'delete', id: 'a', seq: 7 },
      ],
    });
    expect(env.events).toContain('resync');
    expect(env.doc.phrases.map((p) => p.id)).toEqual(['a']);
    env.receive({
      type: 'op',
      opId: 'x',
      entity: 'phrase',
      action: 'upsert',
      id: 'b',
      data: phrase('b'),
      seq: 5,
    });
    expect(env.doc.phrases.map((p) => p.id)).toEqual(['a', 'b']);
    env.receive({ type: 'op', opId: 'x', entity: 'phrase', action: 'delete', id: 'b', seq: 5 });
    expect(env.doc.phrases.map((p) => p.id)).toEqual(['a', 'b']);
  });

  it('keeps its own pending edit on top of a remote change until acknowledged', () => {
    const env = setup();
    env.snapshot({ phrases: [phrase('a'), phrase('b')] });
    env.edit((d) => ({
      ...d,
      phrases: d.phrases.map((p) => (p.id === 'a' ? { ...p, text: 'mine' } : p)),
    }));
    env.receive({
      type: 'op',
      opId: 'r',
      entity: 'phrase',
      action: 'upsert',
      id: 'b',
      data: phrase('b', 'theirs'),
      seq: 1,
    });
    expect(env.doc.phrases.map((p) => p.text)).toEqual(['mine', 'theirs']);
    const opId = sentOps(env.sent[0]).ops[0].opId;
    env.receive({ type: 'ops_ack', results: [{ opId, status: 'applied', seq: 2 }] });
    expect(env.engine.pendingOps).toEqual([]);
    expect(env.events).toContain('synced');
    expect(env.doc.phrases.map((p) => p.text)).toEqual(['mine', 'theirs']);
  });

  it.each([
    ['ignored', { status: 'ignored' }, ENGINE_TEXTS.ignored, false],
    ['NotEditor', { status: 'rejected', reason: 'NotEditor' }, ENGINE_TEXTS.accessChanged, true],
    [
      'ShiftOutOfBounds',
      { status: 'rejected', reason: 'ShiftOutOfBounds' },
      ENGINE_TEXTS.shiftOutOfBounds,
      false,
    ],
  ])('a result %s reverts the edit with its notice', (_name, result, notice, viewer) => {
    const env = setup();
    env.snapshot();
    env.edit((d) => ({ ...d, phrases: [phrase('a')] }));
    const opId = sentOps(env.sent[0]).ops[0].opId;
    env.receive({ type: 'ops_ack', results: [{ opId, ...result }] });
    expect(env.notices).toEqual([notice]);
    expect(env.events.includes('viewer')).toBe(viewer);
    expect(env.engine.pendingOps).toEqual([]);
    expect(env.doc.phrases).toEqual([]);
  });

  it('refuses an operation too large to send and takes it off the screen', () => {
    const env = setup();
    env.snapshot();
    env.edit((d) => ({ ...d, phrases: [phrase('a', 'x'.repeat(8_388_608))] }));
    expect(env.notices).toEqual([ENGINE_TEXTS.tooLarge]);
    expect(env.sent).toEqual([]);
    expect(env.doc.phrases).toEqual([]);
  });

  it('keeps operations pending at detach and sends them after the next snapshot', () => {
    const storage = new MemoryStorage();
    const first = setup(storage);
    first.snapshot();
    first.setConnected(false);
    first.receive({ type: 'local:disconnected' });
    first.edit((d) => ({ ...d, phrases: [phrase('a', 'made offline')] }));
    first.engine.detach();
    expect(storage.data.size).toBe(1);

    const second = setup(storage);
    expect(second.sent).toEqual([]);
    second.snapshot();
    expect(sentOps(second.sent[0]).ops[0].id).toBe('a');
    expect(second.doc.phrases.map((p) => p.text)).toEqual(['made offline']);
    const opId = sentOps(second.sent[0]).ops[0].opId;
    second.receive({ type: 'ops_ack', results: [{ opId, status: 'applied', seq: 1 }] });
    second.engine.detach();
    expect(storage.data.size).toBe(0);
  });

  it('asks for a resync when a batch flight waits more than 30 seconds', () => {
    const env = setup();
    env.snapshot();
    env.edit((d) => ({ ...d, phrases: [phrase('a')] }));
    env.clock.advance(30_000);
    expect(env.events).not.toContain('resync');
    env.clock.advance(5_000);
    expect(env.events).toContain('resync');
  });

  it.each([
    [4, [5, 6], true],
    [4, [5, 7], false],
    [4, [3, 5], true],
    [4, [undefined, 5], true],
    [0, [2], false],
  ])('after %s, sequence %j is in order: %s', (last, seqs, ok) => {
    expect(sequenceCheck(last, seqs)).toBe(ok);
  });
});

describe('collaborative undo', () => {
  const texts = (env: ReturnType<typeof setup>) => env.doc.phrases.map((p) => `${p.id}:${p.text}`);
  const lastOps = (env: ReturnType<typeof setup>) =>
    sentOps(env.sent.at(-1)!).ops as unknown as { action: string; id: string }[];

  it('undoes and redoes my own edit, leaving the others’ changes in place', () => {
    const env = setup();
    env.snapshot({ phrases: [phrase('a'), phrase('b')] });
    env.edit((d) => ({
      ...d,
      phrases: d.phrases.map((p) => (p.id === 'a' ? { ...p, text: 'mine' } : p)),
    }));
    env.receive({
      type: 'op',
      opId: 'r',
      entity: 'phrase',
      action: 'upsert',
      id: 'b',
      data: phrase('b', 'theirs'),
      seq: 1,
    });
    expect(env.engine.collabUndo()).toBe(true);
    expect(texts(env)).toEqual(['a:a', 'b:theirs']);
    expect(lastOps(env)).toMatchObject([{ action: 'upsert', id: 'a' }]);
    expect(env.engine.canUndo).toBe(false);
    expect(env.engine.collabRedo()).toBe(true);
    expect(texts(env)).toEqual(['a:mine', 'b:theirs']);
    expect(env.engine.canRedo).toBe(false);
  });

  /** Acknowledges the last message sent, from sequence number `seq` on. */
  const ackLast = (env: ReturnType<typeof setup>, seq: number) =>
    env.receive({
      type: 'ops_ack',
      results: sentOps(env.sent.at(-1)!).ops.map((op, i) => ({
        opId: op.opId,
        status: 'applied',
        seq: seq + i,
      })),
    });
  const removedByOther = (id: string, seq: number) => ({
    type: 'op',
    opId: `other-${seq}`,
    entity: 'phrase',
    action: 'delete',
    id,
    seq,
  });

  it('undoing the creation of a phrase another member deleted sends nothing for it', () => {
    const env = setup();
    env.snapshot({ phrases: [phrase('a')] });
    env.edit((d) => ({ ...d, phrases: [...d.phrases, phrase('b')] }));
    ackLast(env, 1);
    env.receive(removedByOther('b', 2));
    const sent = env.sent.length;
    expect(env.engine.collabUndo()).toBe(true);
    expect(env.sent.length).toBe(sent);
    expect(env.engine.canRedo).toBe(true);
    expect(texts(env)).toEqual(['a:a']);
  });

  it('redoing the edit of a phrase another member deleted does not revive it', () => {
    const env = setup();
    env.snapshot({ phrases: [phrase('a')] });
    env.edit((d) => ({ ...d, phrases: [phrase('a', 'mine')] }));
    ackLast(env, 1);
    env.engine.collabUndo();
    ackLast(env, 2);
    env.receive(removedByOther('a', 3));
    const sent = env.sent.length;
    expect(env.engine.collabRedo()).toBe(true);
    expect(env.sent.length).toBe(sent);
    expect(env.doc.phrases).toEqual([]);
  });

  it('refuses while read-only or before the snapshot, and a new change empties the redo', () => {
    const env = setup();
    env.edit((d) => ({ ...d, phrases: [phrase('a')] }));
    expect(env.engine.collabUndo()).toBe(false);
    env.snapshot({ phrases: [phrase('a')] });
    env.edit((d) => ({ ...d, phrases: [phrase('a', 'x')] }));
    env.engine.collabUndo();
    expect(env.engine.canRedo).toBe(true);
    env.edit((d) => ({ ...d, phrases: [phrase('a', 'y')] }));
    expect(env.engine.canRedo).toBe(false);
  });
});
