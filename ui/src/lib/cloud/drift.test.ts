import { describe, expect, it } from 'vitest';
import { ManualClock } from './clock';
import { baseDecision, DriftController, frameTolerance, type LocalPlayer } from './drift';

const paused = (t: number, frameSec: number | null = 0.04): LocalPlayer => ({
  t,
  playing: false,
  advancing: false,
  frameSec,
});
const running = (t: number): LocalPlayer => ({ t, playing: true, advancing: true, frameSec: 0.04 });

describe('drift correction', () => {
  it.each([
    [0.04, 0.02],
    [1, 0.3],
    [null, 0.3],
    [0, 0.3],
    [Number.NaN, 0.3],
  ])('tolerance of a frame of %s s is %s s', (frameSec, tolerance) => {
    expect(frameTolerance(frameSec)).toBe(tolerance);
  });

  it.each([
    ['remote plays, local paused far', 10, true, paused(5), { kind: 'play', t: 10 }],
    ['remote plays, local paused near', 10, true, paused(9.9), { kind: 'play' }],
    ['remote paused, local plays', 4, false, running(4), { kind: 'pause', t: 4 }],
    ['both paused, a frame apart', 4.05, false, paused(4), { kind: 'seek', t: 4.05 }],
    ['both paused, within half a frame', 4.01, false, paused(4), null],
    ['both paused, no frame duration', 4.2, false, paused(4, null), null],
    ['both play, 0.2 s apart', 4.2, true, running(4), null],
    ['both play, far apart', 9, true, running(4), { kind: 'seek', t: 9 }],
  ])('%s', (_, remoteT, remotePlaying, local, expected) => {
    expect(baseDecision(remoteT, remotePlaying, local)).toEqual(expected);
  });

  it('a follower 1 s ahead of a playing host pauses until the host catches up', () => {
    const clock = new ManualClock();
    const drift = new DriftController(clock);
    clock.advance(10_000);
    expect(drift.decide(10, true, running(11))).toEqual({ kind: 'wait' });
    clock.advance(100);
    expect(drift.decide(10.1, true, paused(11))).toBeNull();
    clock.advance(700);
    expect(drift.decide(10.8, true, paused(11))).toEqual({ kind: 'play' });
    // Further than 1.5 s ahead it seeks back.
    expect(drift.decide(10, true, running(12))).toEqual({ kind: 'seek', t: 10 });
  });

  it('drops seeks during the first 3 s of a start-up and aims at the measured lead after', () => {
    const clock = new ManualClock();
    const drift = new DriftController(clock);
    clock.advance(1_000);
    expect(drift.decide(20, true, paused(5))).toEqual({ kind: 'play', t: 20 });
    const starting: LocalPlayer = { t: 20, playing: true, advancing: false, frameSec: 0.04 };
    clock.advance(500);
    expect(drift.decide(25, true, starting)).toBeNull();
    clock.advance(2_000);
    expect(drift.decide(26, true, starting)).toBeNull();
    // The player moves 0.8 s after the correction, then falls behind: the seek aims ahead.
    clock.advance(300);
    drift.decide(26.3, true, { ...running(20.1) });
    clock.advance(3_000);
    expect(drift.decide(30, true, running(23))).toEqual({ kind: 'seek', t: 30 + 2.8 });
  });
});
