import { describe, expect, it } from 'vitest';
import { ManualClock } from './clock';
import {
  CursorBroadcast,
  memberColours,
  memberHash,
  PhraseLocks,
  PresenceNotices,
  receivedSummon,
} from './presence';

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
