import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioError, PlaybackSnapshot, PlayerEngine } from './audio-engine';
import type { TimedSnapshot } from './picture-sync';
import { SnapshotPoll, type PolledPlayer } from './snapshot-poll';
import { StartReport } from './start-report';

/** A player whose engine answers with `answer`, recording what the poll does. */
function polledPlayer(answer: () => Promise<PlaybackSnapshot> | PlaybackSnapshot) {
  const asked: number[] = [];
  const taken: TimedSnapshot[] = [];
  const failures: AudioError[] = [];
  const logs: string[] = [];
  const engine = {
    snapshot: async (id: string) => {
      asked.push(Date.now());
      expect(id).toBe('player-1');
      return answer();
    },
  } as unknown as PlayerEngine;
  const host: { -readonly [K in keyof PolledPlayer]: PolledPlayer[K] } & {
    usable: boolean;
    takeAll: boolean;
  } = {
    engine,
    now: () => Date.now(),
    log: (line) => logs.push(line),
    start: new StartReport({ now: () => Date.now(), log: () => {}, id: 'player-1', video: null }),
    opened: Promise.resolve(),
    id: 'player-1',
    epoch: '0',
    wantsPlay: false,
    advancing: false,
    usable: true,
    takeAll: true,
    healthy: () => host.usable,
    takes: () => host.takeAll,
    accept: (timed) => taken.push(timed),
    fail: (problem) => failures.push(problem),
    polled: () => {},
  };
  return { host, asked, taken, failures, logs, poll: new SnapshotPoll(host) };
}

const SNAPSHOT = { generation: 2, phase: 'paused' } as PlaybackSnapshot;
const gaps = (times: number[]) => times.slice(1).map((t, i) => t - times[i]);

describe('SnapshotPoll', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks every 40 ms, every 8 ms for two seconds while a start waits for its sound', async () => {
    const p = polledPlayer(() => SNAPSHOT);
    p.poll.schedule(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(gaps(p.asked)).toEqual([40, 40]);
    p.host.wantsPlay = true;
    const from = p.asked.length;
    await vi.advanceTimersByTimeAsync(200);
    expect(gaps(p.asked.slice(from)).every((gap) => gap === 8)).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(gaps(p.asked.slice(-3))).toEqual([40, 40]);
    p.host.advancing = true;
    const heard = p.asked.length;
    await vi.advanceTimersByTimeAsync(120);
    expect(gaps(p.asked.slice(heard))).toEqual([40, 40]);
    p.poll.stop();
  });

  it('takes an answer only when no command outdated it meanwhile and the player takes it', async () => {
    let outdate = () => {};
    const p = polledPlayer(() => {
      outdate();
      return SNAPSHOT;
    });
    const cases: [string, () => void, number][] = [
      ['as asked', () => {}, 1],
      ['a seek sent meanwhile', () => (p.host.epoch += '+'), 0],
      ['the player closed meanwhile', () => (p.host.usable = false), 0],
      ['not taken by the player', () => (p.host.takeAll = false), 0],
    ];
    for (const [, change, taken] of cases) {
      p.host.usable = true;
      p.host.takeAll = true;
      p.taken.length = 0;
      outdate = change;
      p.poll.schedule(0);
      await vi.advanceTimersByTimeAsync(0);
      p.poll.stop();
      expect(p.taken.length).toBe(taken);
    }
    expect(p.asked.length).toBe(cases.length);
  });

  it('waits for the open, then stops polling at a failed answer, failing the player', async () => {
    let open = () => {};
    const p = polledPlayer(() => {
      throw { code: 'deviceMissing', message: 'La sortie choisie est déconnectée.' };
    });
    p.host.opened = new Promise<void>((resolve) => (open = resolve));
    p.poll.schedule(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(p.asked).toEqual([]);
    open();
    await vi.advanceTimersByTimeAsync(200);
    expect(p.asked.length).toBe(1);
    expect(p.failures).toEqual([
      { code: 'deviceMissing', message: 'La sortie choisie est déconnectée.' },
    ]);
  });

  it('asks nothing once stopped, or while the player is closed or not open', async () => {
    const p = polledPlayer(() => SNAPSHOT);
    p.poll.schedule(10);
    p.poll.stop();
    p.host.usable = false;
    p.poll.schedule(0);
    await vi.advanceTimersByTimeAsync(100);
    p.host.usable = true;
    p.host.id = null;
    p.poll.schedule(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(p.asked).toEqual([]);
  });

  it('tells of an answer that came late', async () => {
    const p = polledPlayer(
      () => new Promise<PlaybackSnapshot>((resolve) => setTimeout(() => resolve(SNAPSHOT), 3500)),
    );
    p.poll.schedule(0);
    await vi.advanceTimersByTimeAsync(3500);
    p.poll.stop();
    expect(p.logs).toEqual([
      expect.stringMatching(
        /^\[native\] poll lent : écart 0\.0 s, snapshot 3\.5 s, .*lecteur player-1$/,
      ),
    ]);
    expect(p.taken.map((t) => t.receivedMs - t.sentMs)).toEqual([3500]);
  });
});
