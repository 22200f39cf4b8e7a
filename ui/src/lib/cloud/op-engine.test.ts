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
import { sharedContentOf, type SharedContent } from './operations';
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

/** A phrase another member added, as the room relays it. */
const remote = (id: string, seq: number) => ({
  opId: `r-${id}`,
  entity: 'phrase',
  action: 'upsert',
  id,
  data: phrase(id),
  seq,
});

class MemoryStorage {
  data = new Map<string, string>();
  getItem = (k: string) => this.data.get(k) ?? null;
  setItem = (k: string, v: string) => void this.data.set(k, v);
  removeItem = (k: string) => void this.data.delete(k);
}

function setup(
  storage = new MemoryStorage(),
  start?: { doc: ZezeraProject; known?: SharedContent },
) {
  const clock = new ManualClock();
  let ids = 0;
  let doc: ZezeraProject = start?.doc ?? createProject({ name: 'Épisode', newId: () => 'p1' });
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
    multilingual: () => events.push('multilingual'),
    cloudVersion: (_id, version) => events.push(`version ${version}`),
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
    setReadOnly(value: boolean) {
      readOnly = value;
    },
  };
  engine.attach('p1', start?.known);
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

  it("keeps the edits made beyond what the service was given over the room's first snapshot", () => {
    const saved = createProject({ name: 'Épisode', newId: () => 'p1' });
    saved.phrases = [phrase('a', 'enregistré'), phrase('b')];
    const edited = { ...saved, phrases: [phrase('a', 'pas encore enregistré'), phrase('b')] };
    const env = setup(new MemoryStorage(), { doc: edited, known: sharedContentOf(saved) });
    env.snapshot({ phrases: saved.phrases, roles: saved.roles });
    expect(env.doc.phrases.map((p) => p.text)).toEqual(['pas encore enregistré', 'b']);
    expect(env.sent.map(sentOps)).toMatchObject([
      { ops: [{ id: 'a', data: { text: 'pas encore enregistré' } }] },
    ]);

    // Without it the document is the service's copy, which the snapshot brings up to date.
    const opened = setup(new MemoryStorage(), { doc: edited });
    opened.snapshot({ phrases: saved.phrases, roles: saved.roles });
    expect(opened.doc.phrases.map((p) => p.text)).toEqual(['enregistré', 'b']);
    expect(opened.sent).toEqual([]);
  });

  it('writes the highest cloud version a second after its last increase, and at once on detach', () => {
    const env = setup();
    env.snapshot({ version: 4 });
    env.clock.advance(900);
    env.receive({ type: 'ops', ops: [remote('x', 1)], authorId: 'u2', version: 5 });
    env.clock.advance(900);
    expect(env.events.filter((e) => e.startsWith('version'))).toEqual([]);
    env.receive({ type: 'ops', ops: [remote('y', 2)], authorId: 'u2', version: 3 });
    env.clock.advance(100);
    expect(env.events.filter((e) => e.startsWith('version'))).toEqual(['version 5']);
    env.receive({ type: 'ops', ops: [remote('z', 3)], authorId: 'u2', version: 6 });
    env.engine.detach();
    expect(env.events.filter((e) => e.startsWith('version'))).toEqual(['version 5', 'version 6']);
    env.clock.advance(2_000);
    expect(env.events.filter((e) => e.startsWith('version'))).toHaveLength(2);
  });

  it('marks the editor multilingual when the snapshot carries an adaptation', () => {
    const env = setup();
    env.snapshot();
    expect(env.events).not.toContain('multilingual');
    env.snapshot({ adaptation: { languages: [] } });
    expect(env.events).toContain('multilingual');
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

describe('global shift of the band while live', () => {
  const SHIFT_CAPS = ['opsBatch', 'zezeraShift'];
  const starts = (env: ReturnType<typeof setup>) => env.doc.phrases.map((p) => p.startTime);
  const sentShifts = (env: ReturnType<typeof setup>) =>
    env.sent
      .flatMap((text) => sentOps(text).ops as unknown as { entity: string; data: unknown }[])
      .filter((op) => op.entity === 'zezeraShift')
      .map((op) => op.data);

  /** Acknowledges the last message sent as applied at `seq`. */
  const ack = (env: ReturnType<typeof setup>, seq: number) =>
    env.receive({
      type: 'ops_ack',
      results: sentOps(env.sent.at(-1)!).ops.map((op) => ({
        opId: op.opId,
        status: 'applied',
        seq,
      })),
    });

  /** A live room holding phrases at 2 s and 6 s on a 20 s band, and a shift started at 25 fps. */
  function shifting() {
    const env = setup();
    env.edit((d) => ({ ...d, timeline: { ...d.timeline, totalDuration: 20 } }));
    env.snapshot({ phrases: [phrase('a', 'a', 2), phrase('b', 'b', 6)], capabilities: SHIFT_CAPS });
    const rebased: number[][] = [];
    let ended = 0;
    const shift = env.engine.startShift(
      'p1',
      25,
      (...args) => rebased.push(args),
      () => ended++,
    );
    if (!shift) throw new Error('the shift was refused');
    return { env, shift, rebased, ended: () => ended };
  }

  it.each([
    ['another project', (env: ReturnType<typeof setup>) => env.snapshot(), 'p2', null, false],
    [
      'read-only access',
      (env: ReturnType<typeof setup>) => {
        env.snapshot({ capabilities: SHIFT_CAPS });
        env.setReadOnly(true);
      },
      'p1',
      false,
      false,
    ],
    ['a room not yet live', () => {}, 'p1', false, true],
    [
      'a server without the shift',
      (env: ReturnType<typeof setup>) => env.snapshot(),
      'p1',
      false,
      true,
    ],
  ])('answers for %s: %s', (_what, prepare, projectId, answer, noticed) => {
    const env = setup();
    prepare(env);
    expect(env.engine.startShift(projectId, 25, () => {})).toBe(answer);
    expect(env.notices.includes(ENGINE_TEXTS.shiftNeedsServer)).toBe(noticed);
  });

  it('keeps the server’s word on the shift across a reconnection whose snapshot omits it', () => {
    const env = setup();
    env.snapshot({ capabilities: SHIFT_CAPS });
    env.receive({ type: 'local:disconnected' });
    env.receive({ type: 'snapshot', phrases: [], roles: [], seq: 0 });
    expect(env.engine.startShift('p1', 25, () => {})).not.toBe(false);
  });

  it('previews within the band without sending, then sends one operation with its inverse to undo', () => {
    const { env, shift, rebased } = shifting();
    const sentBefore = env.sent.length;
    shift.preview(1.25);
    expect(starts(env)).toEqual([3.25, 7.25]);
    expect(env.doc.phrases[0].startTC).toBe('00:00:03:06');
    shift.preview(-5);
    expect(starts(env)).toEqual([0, 4]);
    shift.preview(30);
    // The latest end (7 s) may reach the band's end (20 s).
    expect(starts(env)).toEqual([15, 19]);
    expect(rebased).toEqual([
      [1.25, -2, 13],
      [-2, -2, 13],
      [13, -2, 13],
    ]);
    expect(env.sent.length).toBe(sentBefore);
    // Undo is refused while the shift runs.
    expect(env.engine.collabUndo()).toBe(false);

    shift.preview(1);
    shift.finish(true);
    expect(sentShifts(env)).toEqual([{ offsetSec: 1, fps: 25 }]);
    expect(starts(env)).toEqual([3, 7]);
    ack(env, 1);
    expect(starts(env)).toEqual([3, 7]);
    expect(env.engine.collabUndo()).toBe(true);
    expect(sentShifts(env).at(-1)).toEqual({ offsetSec: -1, fps: 25 });
    expect(starts(env)).toEqual([2, 6]);
    ack(env, 2);
    expect(env.engine.collabRedo()).toBe(true);
    expect(sentShifts(env).at(-1)).toEqual({ offsetSec: 1, fps: 25 });
    expect(starts(env)).toEqual([3, 7]);
  });

  it.each([
    ['cancelled', 1, false],
    ['applied at 0 s', 0, true],
  ])('sends nothing and puts the band back when %s', (_what, offset, commit) => {
    const { env, shift } = shifting();
    shift.preview(offset);
    shift.finish(commit);
    expect(sentShifts(env)).toEqual([]);
    expect(starts(env)).toEqual([2, 6]);
    expect(env.engine.canUndo).toBe(false);
  });

  it('sends an item edited during the shift at its unshifted place, never before 0', () => {
    const { env, shift } = shifting();
    shift.preview(1);
    env.edit((d) => ({
      ...d,
      phrases: [{ ...d.phrases[0], text: 'retouchée' }, d.phrases[1], phrase('c', 'c', 0.5)],
    }));
    const sent = sentOps(env.sent.at(-1)!).ops as unknown as {
      id: string;
      data: Phrase;
    }[];
    expect(sent.map((op) => [op.id, op.data.startTime, op.data.text])).toEqual([
      ['a', 2, 'retouchée'],
      ['c', 0, 'c'],
    ]);
    expect(sent[0].data.startTC).toBe('00:00:02:00');
  });

  it('shows a change of another member shifted, and ends a shift left running at detach', () => {
    const { env, shift, ended } = shifting();
    shift.preview(2);
    env.receive({
      type: 'ops',
      authorId: 'u2',
      ops: [
        {
          opId: 'r1',
          entity: 'phrase',
          action: 'upsert',
          id: 'd',
          data: phrase('d', 'd', 10),
          seq: 1,
        },
      ],
    });
    expect(starts(env)).toEqual([4, 8, 12]);
    env.engine.detach();
    expect(ended()).toBe(1);
    expect(starts(env)).toEqual([2, 6, 10]);
    expect(sentShifts(env)).toEqual([]);
  });
});
