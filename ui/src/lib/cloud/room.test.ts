import { describe, expect, it } from 'vitest';
import { ManualClock } from './clock';
import {
  accessReason,
  nextBackoffDelay,
  nextRoomStatus,
  Room,
  type RoomEvent,
  type RoomHandlers,
  type RoomMessage,
  type RoomSocket,
  type RoomStatus,
} from './room.svelte';

class FakeSocket implements RoomSocket {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {}
  send(text: string): void {
    this.sent.push(text);
  }
  close(): void {
    this.closed = true;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(message: unknown): void {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
  serverClose(): void {
    this.readyState = 3;
    this.onclose?.({});
  }
}

const ROSTER = { type: 'presence', self: { userId: 'u1', name: 'Ana' }, peers: [] };

function setup(token: () => Promise<string | null> = async () => 'tok_abc') {
  const clock = new ManualClock();
  const sockets: FakeSocket[] = [];
  const seen: string[] = [];
  const handlers: Partial<RoomHandlers> = {
    presence: (self, peers, reconnection) =>
      seen.push(`presence ${self?.userId} ${peers.length} ${reconnection}`),
    locks: (locks) => seen.push(`locks ${JSON.stringify(locks)}`),
    cursor: (c) => seen.push(`cursor ${JSON.stringify(c)}`),
    reset: () => seen.push('reset'),
  };
  const room = new Room(
    {
      baseUrl: async () => 'https://cloud.example:8443',
      token,
      openSocket: (url, protocols) => {
        const socket = new FakeSocket(url, protocols);
        sockets.push(socket);
        return socket;
      },
      clock,
      log: { warn: () => {}, error: (...args) => seen.push(`log ${args[0]}`) },
    },
    handlers,
  );
  const sink: RoomMessage[] = [];
  room.setRoomMessageSink((message) => sink.push(message));
  return { room, clock, sockets, seen, sink, handlers };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

async function connected(env = setup()) {
  env.room.joinRoom('p 1');
  await flush();
  env.sockets.at(-1)!.open();
  env.sockets.at(-1)!.receive(ROSTER);
  return env;
}

describe('room status machine', () => {
  const table: [RoomStatus, RoomEvent, boolean, RoomStatus][] = [
    ['connected', 'leave', true, 'idle'],
    ['idle', 'join', false, 'connecting'],
    ['connecting', 'roster', false, 'connected'],
    ['reconnecting', 'grace-expired', true, 'offline'],
    ['connected', 'grace-expired', true, 'connected'],
    ['connecting', 'drop', false, 'unavailable'],
    ['unavailable', 'drop', false, 'unavailable'],
    ['connected', 'drop', true, 'reconnecting'],
    ['connecting', 'drop', true, 'reconnecting'],
    ['offline', 'drop', true, 'offline'],
  ];
  it.each(table)('%s + %s (connected once: %s) → %s', (status, event, once, expected) => {
    expect(nextRoomStatus(status, event, once)).toBe(expected);
  });

  it('backs off 1, 2, 4, 8, 15, 15 seconds', () => {
    expect([0, 1, 2, 3, 4, 5].map(nextBackoffDelay)).toEqual([
      1000, 2000, 4000, 8000, 15000, 15000,
    ]);
  });

  it.each([
    [{ role: 'viewer', isCloud: false, roomStatus: 'idle', multilingual: false }, 'viewer'],
    [
      { role: 'editor', isCloud: true, roomStatus: 'offline', multilingual: true },
      'adaptation-server',
    ],
    [{ role: 'editor', isCloud: true, roomStatus: 'offline', multilingual: false }, 'offline'],
    [{ role: 'editor', isCloud: true, roomStatus: 'unavailable', multilingual: false }, null],
    [{ role: 'editor', isCloud: true, roomStatus: 'reconnecting', multilingual: false }, null],
    [{ role: null, isCloud: false, roomStatus: 'offline', multilingual: true }, null],
  ] as const)('access %j → %s', (inputs, reason) => {
    expect(accessReason(inputs)).toBe(reason);
  });
});

describe('room connection', () => {
  it('opens the room address with the bearer subprotocol and connects on the roster', async () => {
    const env = setup();
    env.room.joinRoom('p 1');
    expect(env.room.status).toBe('connecting');
    await flush();
    const socket = env.sockets[0];
    expect(socket.url).toBe('wss://cloud.example:8443/api/v1/projects/p%201/room?caps=opsBatch');
    expect(socket.protocols).toEqual(['bearer.tok_abc']);
    socket.open();
    socket.receive(ROSTER);
    expect(env.room.status).toBe('connected');
    expect(env.seen).toContain('presence u1 0 false');
  });

  it('a first connection that fails is unavailable and retries with back-off', async () => {
    const env = setup();
    env.room.joinRoom('p');
    await flush();
    env.sockets[0].serverClose();
    expect(env.room.status).toBe('unavailable');
    expect(env.sink).toEqual([{ type: 'local:disconnected' }]);
    env.clock.advance(999);
    await flush();
    expect(env.sockets).toHaveLength(1);
    env.clock.advance(1);
    await flush();
    expect(env.sockets).toHaveLength(2);
    env.sockets[1].serverClose();
    env.clock.advance(1999);
    await flush();
    expect(env.sockets).toHaveLength(2);
    env.clock.advance(1);
    await flush();
    expect(env.sockets).toHaveLength(3);
  });

  it('a drop after connected reconnects, then goes offline after the grace period', async () => {
    const env = await connected();
    env.sockets[0].serverClose();
    expect(env.room.status).toBe('reconnecting');
    expect(env.room.sendRoomMessage({ type: 'summon', t: 1 })).toBe(false);
    env.clock.advance(1000);
    await flush();
    env.sockets[1].serverClose();
    env.clock.advance(10_999);
    expect(env.room.status).toBe('reconnecting');
    env.clock.advance(1);
    expect(env.room.status).toBe('offline');
    await flush();
    env.sockets.at(-1)!.serverClose();
    expect(env.room.status).toBe('offline');
    env.clock.advance(15_000);
    await flush();
    env.sockets.at(-1)!.open();
    env.sockets.at(-1)!.receive(ROSTER);
    expect(env.room.status).toBe('connected');
    expect(env.seen).toContain('presence u1 0 true');
  });

  it('answers pings, and drops a connection silent for 40 seconds', async () => {
    const env = await connected();
    env.clock.advance(39_000);
    env.sockets[0].receive({ type: 'ping' });
    expect(env.sockets[0].sent).toEqual(['{"type":"pong"}']);
    env.clock.advance(39_999);
    expect(env.room.status).toBe('connected');
    env.clock.advance(1);
    expect(env.room.status).toBe('reconnecting');
    expect(env.sockets[0].closed).toBe(true);
  });

  it('keeps one connection when joined twice, and leaving stops everything', async () => {
    const env = await connected();
    env.room.joinRoom('p 1');
    await flush();
    expect(env.sockets).toHaveLength(1);
    let hooked = 0;
    env.room.setRoomBeforeLeave(() => hooked++);
    // A hosted session says its end while the socket is still open.
    let endSent = false;
    env.handlers.leaving = () => {
      endSent = env.room.sendRoomMessage({ type: 'session', event: 'ended' });
    };
    env.room.leaveRoom();
    expect(hooked).toBe(1);
    expect(endSent).toBe(true);
    expect(env.sockets[0].sent.at(-1)).toBe('{"type":"session","event":"ended"}');
    expect(env.room.status).toBe('idle');
    expect(env.room.projectId).toBeNull();
    expect(env.sockets[0].closed).toBe(true);
    expect(env.seen).toContain('reset');
    expect(env.clock.pending).toBe(0);
  });

  it('a token read that ends after the leave opens nothing', async () => {
    let release: (token: string) => void = () => {};
    const env = setup(() => new Promise((resolve) => (release = resolve)));
    env.room.joinRoom('p');
    env.room.leaveRoom();
    release('tok');
    await flush();
    expect(env.sockets).toHaveLength(0);
  });

  it.each([[null], ['tok with space']])(
    'token %j counts as none and keeps retrying',
    async (token) => {
      const env = setup(async () => token);
      env.room.joinRoom('p');
      await flush();
      expect(env.sockets).toHaveLength(0);
      expect(env.room.status).toBe('unavailable');
      expect(env.clock.pending).toBe(1);
    },
  );

  it('sends only while connected, and a resync reconnects', async () => {
    const env = await connected();
    expect(env.room.sendRoomMessage({ type: 'summon', t: 3 })).toBe(true);
    expect(env.sockets[0].sent).toEqual(['{"type":"summon","t":3}']);
    env.room.requestRoomResync();
    expect(env.room.sendRoomMessage({ type: 'summon', t: 3 })).toBe(false);
    expect(env.sockets[0].sent).toHaveLength(1);
    env.clock.advance(1000);
    await flush();
    expect(env.sockets).toHaveLength(2);
  });

  it('dispatches messages and ignores malformed ones', async () => {
    const env = await connected();
    const socket = env.sockets[0];
    socket.receive('not json');
    socket.receive({ type: 'unknown' });
    socket.receive({ type: 'cursor', userId: 'u2', t: '3' });
    socket.receive({ type: 'cursor', userId: 'u2', t: 3, playing: 'yes', following: 'u3' });
    socket.receive({ type: 'locks', locks: [{ phraseId: 'a', userId: 'u2' }, { phraseId: 1 }] });
    socket.receive({ type: 'snapshot', phrases: [] });
    socket.receive({ type: 'ops_ack', results: [] });
    expect(env.seen.filter((line) => /^(cursor|locks)/.test(line))).toEqual([
      'cursor {"userId":"u2","t":3,"following":"u3"}',
      'locks [{"phraseId":"a","userId":"u2","name":""}]',
    ]);
    expect(env.sink.map((m) => m.type)).toEqual(['snapshot', 'ops_ack']);
  });

  it('logs a sink failure on a drop and goes on reconnecting', async () => {
    const env = await connected();
    env.room.setRoomMessageSink(() => {
      throw new Error('boom');
    });
    env.sockets[0].serverClose();
    expect(env.seen.some((line) => line.startsWith('log [collab-room]'))).toBe(true);
    env.clock.advance(1000);
    await flush();
    expect(env.sockets).toHaveLength(2);
  });
});
