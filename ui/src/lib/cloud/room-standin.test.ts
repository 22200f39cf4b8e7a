// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import type { Clock } from './clock';
import { Room, type LockEntry, type RoomMessage, type RoomSocket } from './room.svelte';

/*
 * The room client against the cloud stand-in's room over loopback: the handshake, presence,
 * relays, locks and content messages as two members see them.
 */

interface Cloud {
  origin: string;
  control(method: string, route: string, body?: unknown): Promise<any>;
  stop(): Promise<void>;
}

const nodeClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms) as unknown as number,
  clearTimeout: (id) => clearTimeout(id),
};

let cloud: Cloud;
const tokens: Record<string, string> = {};

beforeAll(async () => {
  const harness = new URL('../../../../testing/cloud/harness.mjs', import.meta.url).href;
  const { launchCloud } = await import(/* @vite-ignore */ harness);
  cloud = await launchCloud();
});
afterAll(() => cloud?.stop());

beforeEach(async () => {
  await cloud.control('POST', 'reset');
  for (const [id, name] of [
    ['u-ana', 'Ana'],
    ['u-ben', 'Ben'],
    ['u-val', 'Val'],
  ])
    tokens[id] = (await cloud.control('POST', 'users', { id, name })).bearer;
  await cloud.control('POST', 'projects', {
    id: 'p1',
    ownerId: 'u-ana',
    members: [
      { userId: 'u-ben', role: 'editor' },
      { userId: 'u-val', role: 'viewer' },
    ],
    document: { metadata: { name: 'Épisode 1' }, phrases: [], roles: [], timeline: { tracks: [] } },
  });
});

function member(userId: string) {
  const seen: string[] = [];
  const messages: RoomMessage[] = [];
  let locks: LockEntry[] = [];
  const room = new Room(
    {
      baseUrl: async () => cloud.origin,
      token: async () => tokens[userId],
      openSocket: (url, protocols) => new WebSocket(url, protocols) as unknown as RoomSocket,
      clock: nodeClock,
    },
    {
      presence: (self, peers) => seen.push(`presence ${self?.name} [${peers.map((p) => p.name)}]`),
      joined: (peer) => seen.push(`joined ${peer.name}`),
      left: (id) => seen.push(`left ${id}`),
      cursor: (c) => seen.push(`cursor ${c.userId} ${c.t}`),
      summon: (m) => seen.push(`summon ${JSON.stringify(m.from)} ${m.t}`),
      locks: (entries) => (locks = entries),
    },
  );
  room.setRoomMessageSink((message) => messages.push(message));
  return { room, seen, messages, locks: () => locks };
}

async function until(check: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 3000;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const snapshots = (who: { messages: RoomMessage[] }) =>
  who.messages.filter((m) => m.type === 'snapshot');

describe('room against the stand-in', () => {
  it('connects two members who see each other, relays signals and orders operations', async () => {
    const ana = member('u-ana');
    const ben = member('u-ben');
    ana.room.joinRoom('p1');
    await until(() => ana.room.status === 'connected', 'ana connected');
    ben.room.joinRoom('p1');
    await until(() => ben.room.status === 'connected', 'ben connected');
    expect(ben.seen[0]).toBe('presence Ben [Ana]');
    await until(() => ana.seen.includes('joined Ben'), 'joined');
    // The snapshot follows the roster that marks the room connected, in a frame of its own.
    await until(() => snapshots(ben).length === 1, 'snapshot');
    expect(ben.messages[0]).toMatchObject({ type: 'snapshot', seq: 0, phrases: [] });
    expect(ben.messages[0].capabilities).toEqual(['opsBatch', 'zezeraShift']);

    expect(ana.room.sendRoomMessage({ type: 'cursor', t: 12.5 })).toBe(true);
    expect(ana.room.sendRoomMessage({ type: 'summon', t: 4 })).toBe(true);
    await until(() => ben.seen.some((l) => l.startsWith('summon')), 'summon');
    expect(ben.seen).toContain('cursor u-ana 12.5');
    expect(ben.seen).toContain('summon {"userId":"u-ana","name":"Ana"} 4');

    const phrase = { id: 'ph1', startTime: 1, endTime: 2, text: 'Bonjour' };
    ana.room.sendRoomRaw(
      JSON.stringify({
        type: 'ops',
        gestureId: 'g1',
        ops: [
          { opId: 'o1', entity: 'phrase', action: 'upsert', id: 'ph1', data: phrase },
          { opId: 'o2', entity: 'meta', action: 'set', data: { name: 'Épisode 2' } },
        ],
      }),
    );
    await until(() => ben.messages.some((m) => m.type === 'ops'), 'ops relay');
    expect(ana.messages.find((m) => m.type === 'ops_ack')).toMatchObject({
      results: [
        { opId: 'o1', status: 'applied', seq: 1 },
        { opId: 'o2', status: 'applied', seq: 2 },
      ],
    });
    expect(ben.messages.find((m) => m.type === 'ops')).toMatchObject({
      authorId: 'u-ana',
      gestureId: 'g1',
      ops: [
        { opId: 'o1', seq: 1, data: phrase },
        { opId: 'o2', seq: 2 },
      ],
    });
    const stored = await cloud.control('GET', 'room/p1');
    expect(stored.content.phrases).toEqual([phrase]);
    expect(stored.content.meta.name).toBe('Épisode 2');
    ana.room.leaveRoom();
    await until(() => ben.seen.includes('left u-ana'), 'left');
    ben.room.leaveRoom();
  });

  it('locks follow the holder, a steal wins, and a viewer cannot edit', async () => {
    const ana = member('u-ana');
    const val = member('u-val');
    ana.room.joinRoom('p1');
    val.room.joinRoom('p1');
    await until(() => ana.room.status === 'connected' && val.room.status === 'connected', 'both');
    ana.room.sendRoomMessage({ type: 'lock_acquire', phraseId: 'ph1' });
    await until(() => val.locks().length === 1, 'lock seen');
    expect(val.locks()).toEqual([{ phraseId: 'ph1', userId: 'u-ana', name: 'Ana' }]);
    val.room.sendRoomMessage({ type: 'lock_release', phraseId: 'ph1' });
    val.room.sendRoomMessage({ type: 'lock_acquire', phraseId: 'ph1', steal: true });
    await until(() => ana.locks()[0]?.userId === 'u-val', 'steal');
    val.room.sendRoomRaw(
      JSON.stringify({
        type: 'ops',
        ops: [{ opId: 'v1', entity: 'role', action: 'delete', id: 'r' }],
      }),
    );
    await until(() => val.messages.some((m) => m.type === 'ops_ack'), 'ack');
    expect(val.messages.find((m) => m.type === 'ops_ack')).toMatchObject({
      results: [{ opId: 'v1', status: 'rejected', reason: 'NotEditor' }],
    });
    val.room.leaveRoom();
    await until(() => ana.locks().length === 0, 'locks released with the leaver');
    ana.room.leaveRoom();
  });

  it('reconnects after the service drops the socket and gets a fresh snapshot', async () => {
    const ben = member('u-ben');
    ben.room.joinRoom('p1');
    await until(() => snapshots(ben).length === 1, 'connected with its snapshot');
    await cloud.control('POST', 'room/drop', { projectId: 'p1' });
    await until(() => ben.room.status === 'reconnecting', 'reconnecting');
    expect(ben.messages.at(-1)).toEqual({ type: 'local:disconnected' });
    await until(() => ben.room.status === 'connected', 'back');
    await until(() => snapshots(ben).length >= 2, 'a fresh snapshot');
    expect(snapshots(ben)).toHaveLength(2);
    ben.room.leaveRoom();
  });
});
