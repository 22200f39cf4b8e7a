import { describe, expect, it } from 'vitest';
import { ManualClock } from './clock';
import {
  chainEnd,
  CursorBroadcast,
  linkedToMe,
  LockTakeOver,
  memberColours,
  peerMarkers,
  peerStatus,
  type OwnPlayback,
  memberHash,
  PhraseLocks,
  PresenceNotices,
  receivedSummon,
} from './presence';
import type { RemoteCursor } from './room.svelte';

describe('presence', () => {
  it('gives different colours to colliding ids in a room of twelve at most', () => {
    const ids: string[] = [];
    for (let i = 0; ids.length < 2; i++)
      if (memberHash(`u${i}`) === memberHash('u0') && !ids.includes(`u${i}`)) ids.push(`u${i}`);
    const colours = memberColours(ids);
    expect(new Set(colours.values()).size).toBe(2);
    const thirteen = Array.from({ length: 13 }, (_, i) => `id${i}`);
    const crowded = memberColours(thirteen);
    expect([...crowded.values()].every((c) => /^oklch\(0\.62 0\.15 \d+\)$/.test(c))).toBe(true);
    expect(crowded.get('id0')).toBe(
      `oklch(0.62 0.15 ${[0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 310, 330][memberHash('id0')]})`,
    );
  });

  it('refuses edits of phrases another member holds, and allows my own', () => {
    const locks = new PhraseLocks();
    locks.replace([
      { phraseId: 'a', userId: 'ben', name: 'Ben' },
      { phraseId: 'b', userId: 'me', name: 'Ana' },
    ]);
    expect(locks.editRefusal('a', 'me')).toBe('Ben édite cette réplique.');
    expect(locks.editRefusal('b', 'me')).toBeNull();
    expect(locks.lockedByMe('b', 'me')).toBe(true);
    expect(locks.editRefusal('c', 'me')).toBeNull();
    expect(locks.moveRefusal(['c', 'b', 'a'], 'me')).toBe(
      'Ben édite une réplique à déplacer. Réessayez une fois son édition terminée.',
    );
    locks.replace([]);
    expect(locks.editRefusal('a', 'me')).toBeNull();
  });

  it.each([
    [
      { from: { userId: 'ben', name: 'Ben' }, t: 12.5 },
      { userId: 'ben', name: 'Ben', t: 12.5 },
    ],
    [
      { from: { userId: 'ben', name: 'Ben' }, t: 0 },
      { userId: 'ben', name: 'Ben', t: 0 },
    ],
    [{ from: { userId: 'ben', name: 'Ben' }, t: -1 }, null],
    [{ from: { userId: 'ben', name: 'Ben' }, t: '3' }, null],
    [{ from: { userId: 'ben', name: 'Ben' }, t: Infinity }, null],
    [{ from: { userId: 'me', name: 'Ana' }, t: 3 }, null],
    [{ from: { userId: 'ben' }, t: 3 }, null],
  ])('summon %j → %j', (message, expected) => {
    expect(receivedSummon(message, 'me')).toEqual(expected);
  });

  it('announces arrivals and departures once a minute, and a quick return quietly', () => {
    let now = 0;
    const notices = new PresenceNotices(() => now);
    const seen: string[] = [];
    const steps: [number, 'in' | 'out', boolean][] = [
      [0, 'in', true],
      [10_000, 'out', true],
      [30_000, 'in', false],
      [40_000, 'out', false],
      [100_001, 'in', true],
      [100_002, 'out', true],
    ];
    for (const [at, kind, known] of steps) {
      now = at;
      const shown = kind === 'in' ? notices.arrival('ben') : notices.departure('ben', known);
      seen.push(`${at} ${kind} ${shown}`);
    }
    expect(seen).toEqual([
      '0 in true',
      '10000 out true',
      '30000 in false',
      '40000 out false',
      '100001 in true',
      '100002 out true',
    ]);
    expect(notices.departure('stranger', false)).toBe(false);
  });

  it('sends the playhead at most every 100 ms with the latest value, and every 5 s', () => {
    const clock = new ManualClock();
    const sent: number[] = [];
    let peers = true;
    const cursor = new CursorBroadcast(
      clock,
      (m) => (sent.push(m.t as number), true),
      () => peers,
    );
    cursor.update(1, false);
    clock.advance(30);
    cursor.update(2, false);
    cursor.update(3, false);
    expect(sent).toEqual([1]);
    clock.advance(70);
    expect(sent).toEqual([1, 3]);
    clock.advance(5_000);
    expect(sent).toEqual([1, 3, 3]);
    peers = false;
    cursor.update(9, true);
    clock.advance(10_000);
    expect(sent).toEqual([1, 3, 3]);
    cursor.stop();
    expect(clock.pending).toBe(0);
  });
});

const alone: OwnPlayback = {
  selfId: 'me',
  followTarget: null,
  hostUserId: null,
  hosting: false,
  joined: false,
  sessionLive: false,
};

function cursorsOf(entries: [string, number, string?][]): Map<string, RemoteCursor> {
  return new Map(
    entries.map(([userId, t, following]) => [
      userId,
      following ? { userId, t, following } : { userId, t },
    ]),
  );
}

describe('playheads of the other members', () => {
  const cursors = cursorsOf([
    ['host', 1],
    ['fan', 2, 'me'],
    ['chained', 3, 'fan'],
    ['free', 4],
  ]);
  const name = (id: string) => id.toUpperCase();

  it.each([
    ['host', { ...alone, hostUserId: 'host', sessionLive: true }, 'Anime une session'],
    ['host', { ...alone, hostUserId: 'host', sessionLive: false }, 'Lecture libre'],
    ['fan', alone, 'Suit votre lecture'],
    [
      'fan',
      { ...alone, hosting: true, hostUserId: 'me', sessionLive: true },
      'Participe à votre session',
    ],
    ['chained', alone, 'Suit FAN'],
    ['free', { ...alone, followTarget: 'free' }, 'Vous suivez cette personne'],
    ['ghost', alone, 'Position inconnue'],
    ['free', alone, 'Lecture libre'],
  ])('%s: %o is "%s"', (peer, own, status) => {
    expect(peerStatus(peer, cursors, name, own)).toBe(status);
  });

  it('marks the peers who follow me or host the session I joined', () => {
    expect(linkedToMe('fan', cursors, alone)).toBe(true);
    expect(linkedToMe('host', cursors, { ...alone, joined: true, hostUserId: 'host' })).toBe(true);
    expect(linkedToMe('free', cursors, alone)).toBe(false);
  });

  it.each([
    ['a member who follows nobody', 'a', [['a', null]], 'a'],
    [
      'a chain',
      'a',
      [
        ['a', 'b'],
        ['b', 'c'],
        ['c', null],
      ],
      'c',
    ],
    ['an absent target', 'a', [['a', 'gone']], 'a'],
    [
      'a loop',
      'a',
      [
        ['a', 'b'],
        ['b', 'c'],
        ['c', 'b'],
      ],
      'a',
    ],
  ] as const)('%s ends where it should', (_, start, links, end) => {
    expect(chainEnd(start, new Map(links))).toBe(end);
  });

  const inputs = (entries: [string, number, string?][], selfPilot: string | null = null) => ({
    self: { userId: 'me', name: 'Moi' },
    selfT: 0,
    selfPilot,
    peers: entries.map(([userId]) => ({ userId, name: userId.toUpperCase() })),
    cursors: cursorsOf(entries),
    pixelsPerSecond: 100,
    status: () => 'Lecture libre',
    measure: (label: string, avatars: number, more: number) =>
      label.length * 10 + avatars * 16 + (more ? 20 : 0),
  });

  it('groups followers behind the member they end at, at most four avatars then "+n"', () => {
    const markers = peerMarkers(
      inputs([
        ['a', 5],
        ['b', 9, 'a'],
        ['c', 9, 'b'],
        ['d', 9, 'a'],
        ['e', 9, 'a'],
        ['f', 2, 'me'],
      ]),
    );
    const byPilot = Object.fromEntries(markers.map((m) => [m.pilotId, m]));
    expect(byPilot.a).toMatchObject({ x: 500, avatars: ['a', 'b', 'c', 'd'], more: 1, own: false });
    expect(byPilot.a.title).toBe('A · Lecture libre');
    expect(byPilot.me).toMatchObject({ x: 0, avatars: ['f'], more: 0, own: true });
    expect(Object.keys(byPilot).sort()).toEqual(['a', 'me']);
  });

  it('draws me at the end of my own chain when I follow someone', () => {
    const markers = peerMarkers(
      inputs(
        [
          ['a', 5],
          ['f', 2, 'me'],
        ],
        'a',
      ),
    );
    expect(markers).toHaveLength(1);
    expect(markers[0]).toMatchObject({ pilotId: 'a', avatars: ['a', 'f', 'me'] });
  });

  it('lays markers out in two rows and merges what fits in neither into the first', () => {
    // Widths: one letter (10) and one avatar (16) = 26 px; a row needs 24 px after it.
    const markers = peerMarkers(
      inputs([
        ['a', 1],
        ['b', 1.1],
        ['c', 1.2],
        ['d', 1.8],
      ]),
    );
    const rows = markers.map((m) => [m.pilotId, m.row, m.more, m.width]);
    expect(rows).toEqual([
      ['a', 0, 1, 52],
      ['d', 0, 0, 26],
      ['b', 1, 0, 26],
    ]);
  });
});

describe('taking a phrase over', () => {
  function setup(sendOk = true) {
    const clock = new ManualClock();
    const sent: Record<string, unknown>[] = [];
    let failures = 0;
    const takeOver = new LockTakeOver(
      clock,
      (m) => (sent.push(m), sendOk),
      () => failures++,
    );
    const locksOf = (userId: string) => {
      const locks = new PhraseLocks();
      locks.replace([{ phraseId: 'p', userId, name: userId }]);
      return locks;
    };
    return { clock, sent, takeOver, locksOf, failures: () => failures };
  }

  it('asks the room to hand the lock over and resolves once it names me', async () => {
    const env = setup();
    const answer = env.takeOver.start('p');
    expect(env.sent).toEqual([{ type: 'lock_acquire', phraseId: 'p', steal: true }]);
    env.takeOver.locksChanged(env.locksOf('ben'), 'me');
    env.clock.advance(4_000);
    env.takeOver.locksChanged(env.locksOf('me'), 'me');
    expect(await answer).toBe(true);
    expect(env.clock.pending).toBe(0);
    expect(env.failures()).toBe(0);
  });

  it.each([
    ['no answer within 5 s', true],
    ['a send the room refuses', false],
  ])('fails with its notice on %s', async (_, sendOk) => {
    const env = setup(sendOk);
    const answer = env.takeOver.start('p');
    env.clock.advance(5_000);
    env.takeOver.locksChanged(env.locksOf('me'), 'me');
    expect(await answer).toBe(false);
    expect(env.failures()).toBe(1);
  });
});
