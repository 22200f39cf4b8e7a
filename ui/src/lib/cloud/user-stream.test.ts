import { describe, expect, it } from 'vitest';
import { ManualClock } from './clock';
import type { SocketOpening } from './sockets';
import { STREAM_PATH, UserStream, type UserStreamHandlers } from './user-stream.svelte';

class FakeSocket {
  sent: string[] = [];
  closed = false;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  send(text: string): void {
    this.sent.push(text);
  }
  close(): void {
    this.closed = true;
  }
  open(): void {
    this.onopen?.({});
  }
  receive(message: unknown): void {
    this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) });
  }
  serverClose(): void {
    this.onclose?.({});
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup(opening: () => SocketOpening['kind'] | 'throws' = () => 'open') {
  const clock = new ManualClock();
  const sockets: FakeSocket[] = [];
  const paths: string[] = [];
  const seen: string[] = [];
  let loads = 0;
  const handlers: UserStreamHandlers = {
    snapshot: (invites, mentions) => seen.push(`snapshot ${JSON.stringify([invites, mentions])}`),
    invite: (invite) => seen.push(`invite ${JSON.stringify(invite)}`),
    inviteRevoked: (id) => seen.push(`revoked ${id}`),
    mention: (mention) => seen.push(`mention ${JSON.stringify(mention)}`),
    mentionRead: (ids) => seen.push(`read ${ids.join(',')}`),
  };
  const stream = new UserStream(
    {
      sockets: {
        open: async (path) => {
          paths.push(path);
          const kind = opening();
          if (kind === 'throws') throw new Error('no socket');
          if (kind !== 'open') return { kind };
          const socket = new FakeSocket();
          sockets.push(socket);
          return { kind, socket: socket as unknown as WebSocket };
        },
      },
      clock,
      load: () => (loads += 1),
    },
    handlers,
  );
  return { stream, clock, sockets, paths, seen, loads: () => loads };
}

async function live(env = setup()) {
  env.stream.start();
  await flush();
  env.sockets.at(-1)!.open();
  return env;
}

/** Advances the clock and lets the reconnection's socket opening settle. */
async function advance(env: ReturnType<typeof setup>, ms: number) {
  env.clock.advance(ms);
  await flush();
}

describe('user stream connection', () => {
  it('loads the notifications and opens the stream once, however often it is started', async () => {
    const env = await live();
    env.stream.start();
    await flush();
    expect(env.paths).toEqual([STREAM_PATH]);
    expect(env.loads()).toBe(1);
    expect(env.stream.connected).toBe(true);
  });

  it('reconnects after 1, 2, 4, 8, 16 and then every 30 seconds while connections keep failing', async () => {
    const env = setup();
    env.stream.start();
    await flush();
    const delays: number[] = [];
    for (let attempt = 0; attempt < 7; attempt++) {
      env.sockets.at(-1)!.serverClose();
      const before = env.sockets.length;
      let waited = 0;
      while (env.sockets.length === before && waited < 60_000) {
        await advance(env, 1_000);
        waited += 1_000;
      }
      delays.push(waited);
    }
    expect(delays).toEqual([1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]);
  });

  it('closes a connection silent for 70 s and reconnects 1 s later; any message keeps it', async () => {
    const env = await live();
    await advance(env, 69_000);
    env.sockets[0].receive({ type: 'ping' });
    await advance(env, 69_000);
    expect(env.sockets[0].closed).toBe(false);
    await advance(env, 1_000);
    expect(env.sockets[0].closed).toBe(true);
    expect(env.stream.connected).toBe(false);
    await advance(env, 999);
    expect(env.sockets).toHaveLength(1);
    await advance(env, 1);
    expect(env.sockets).toHaveLength(2);
  });

  it('goes back to a 1 s delay once a connection opened', async () => {
    const env = await live();
    env.sockets[0].serverClose();
    await advance(env, 1_000);
    env.sockets[1].serverClose();
    await advance(env, 2_000);
    env.sockets[2].open();
    env.sockets[2].serverClose();
    await advance(env, 1_000);
    expect(env.sockets).toHaveLength(4);
  });

  it('reloads the notifications on focus only for a signed-in user without a live stream', async () => {
    const env = await live();
    env.stream.windowFocused(true);
    expect(env.loads()).toBe(1);
    env.sockets[0].serverClose();
    env.stream.windowFocused(false);
    expect(env.loads()).toBe(1);
    env.stream.windowFocused(true);
    expect(env.loads()).toBe(2);
  });

  it.each([
    ['no token', 'no-token', 1],
    ['a socket that cannot be made', 'throws', 1],
    ['a token no subprotocol can carry', 'unusable-token', 0],
  ] as const)('with %s, retries %i time(s) after 1 s', async (_, kind, retries) => {
    const env = setup(() => kind);
    env.stream.start();
    await flush();
    await advance(env, 1_000);
    expect(env.paths).toHaveLength(1 + retries);
  });

  it('stops: the socket closes, no timer is left and a late opening is closed at once', async () => {
    const env = await live();
    env.stream.stop();
    expect(env.sockets[0].closed).toBe(true);
    expect(env.stream.connected).toBe(false);
    expect(env.clock.pending).toBe(0);
    env.sockets[0].serverClose();
    expect(env.clock.pending).toBe(0);

    env.stream.start();
    env.stream.stop();
    await flush();
    expect(env.sockets[1].closed).toBe(true);
    expect(env.sockets[1].onmessage).toBeNull();
    expect(env.clock.pending).toBe(0);
  });
});

describe('user stream messages', () => {
  it('answers pings and hands each known message to its receiver', async () => {
    const env = await live();
    const socket = env.sockets[0];
    socket.receive({ type: 'ping' });
    socket.receive({ type: 'snapshot', invites: [], mentions: [{ commentId: 'c1' }] });
    socket.receive({ type: 'invite', invite: { inviteId: 'i1' } });
    socket.receive({ type: 'invite-revoked', inviteId: 'i1' });
    socket.receive({ type: 'invite-revoked', inviteId: 7 });
    socket.receive({ type: 'mention', mention: { commentId: 'c2' } });
    socket.receive({ type: 'mention-read', commentIds: ['c1', 3, 'c2'] });
    socket.receive({ type: 'mention-read' });
    socket.receive({ type: 'presence' });
    socket.receive('pas du JSON');
    socket.receive('null');
    expect(socket.sent).toEqual(['{"type":"pong"}']);
    expect(env.seen).toEqual([
      'snapshot [[],[{"commentId":"c1"}]]',
      'invite {"inviteId":"i1"}',
      'revoked i1',
      'mention {"commentId":"c2"}',
      'read c1,c2',
    ]);
  });

  it('ignores the messages of a socket it has let go', async () => {
    const env = await live();
    const old = env.sockets[0];
    const onmessage = old.onmessage!;
    old.serverClose();
    onmessage({ data: JSON.stringify({ type: 'mention', mention: { commentId: 'c9' } }) });
    expect(env.seen).toEqual([]);
  });
});
