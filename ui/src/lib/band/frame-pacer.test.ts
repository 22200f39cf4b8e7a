import { describe, expect, it } from 'vitest';
import { BandFrameLoop, type FrameScheduler } from './frame-loop';
import { FramePacer } from './frame-pacer';

/** Callback times of a display at `hz` with ±`jitter` ms of deterministic noise. */
function callbackTimes(hz: number, count: number, jitter = 0, start = 1000): number[] {
  const period = 1000 / hz;
  return Array.from({ length: count }, (_, i) => start + i * period + jitter * Math.sin(i * 2.7));
}

describe('FramePacer', () => {
  it.each([60, 120, 144])('finds the period of a %s Hz display through callback jitter', (hz) => {
    const pacer = new FramePacer();
    for (const t of callbackTimes(hz, 200, 1.5)) pacer.pace(t);
    expect(pacer.period).toBeCloseTo(1000 / hz, 1);
    expect(pacer.rough).toBe(false);
  });

  it('advances exactly two periods over one late callback', () => {
    const pacer = new FramePacer();
    const times = callbackTimes(60, 200);
    times.forEach((t) => pacer.pace(t));
    const before = pacer.pace(times[199] + 1000 / 60);
    const after = pacer.pace(times[199] + (3 * 1000) / 60);
    expect(after - before).toBeCloseTo((2 * 1000) / 60, 6);
  });

  it.each([
    { gap: 300, what: 'a pause of more than 250 ms' },
    { gap: 0, what: 'a repeated time' },
    { gap: -5, what: 'a time going back' },
  ])('starts over after $what', ({ gap }) => {
    const pacer = new FramePacer();
    const times = callbackTimes(60, 100);
    times.forEach((t) => pacer.pace(t));
    const t = times[99] + gap;
    expect(pacer.pace(t)).toBe(t);
    expect(pacer.period).toBe(0);
  });

  it('replaces the period when the display rate changes', () => {
    const pacer = new FramePacer();
    callbackTimes(60, 100).forEach((t) => pacer.pace(t));
    callbackTimes(120, 100, 0, 1000 + 100 * (1000 / 60)).forEach((t) => pacer.pace(t));
    expect(pacer.period).toBeCloseTo(1000 / 120, 6);
  });
});

describe('BandFrameLoop', () => {
  function manualFrames() {
    const pending = new Map<number, (time: number) => void>();
    let next = 1;
    const scheduler: FrameScheduler = {
      request: (callback) => {
        pending.set(next, callback);
        return next++;
      },
      cancel: (handle) => pending.delete(handle),
    };
    const run = (time: number) => {
      const callbacks = [...pending.values()];
      pending.clear();
      callbacks.forEach((callback) => callback(time));
    };
    return { scheduler, run, pending };
  }

  it('paints an invalidated layer once per frame and nothing more while paused', () => {
    const frames = manualFrames();
    const painted: string[] = [];
    const loop = new BandFrameLoop(
      {
        paintContent: () => painted.push('content'),
        paintPlayhead: () => painted.push('playhead'),
      },
      frames.scheduler,
    );
    loop.invalidateContent();
    loop.invalidateContent();
    loop.invalidatePlayhead();
    expect(frames.pending.size).toBe(1);
    frames.run(16);
    expect(painted).toEqual(['content', 'playhead']);
    expect(frames.pending.size).toBe(0);
  });

  it('repaints the playhead every frame while playing and follows with paced times', () => {
    const frames = manualFrames();
    const painted: string[] = [];
    const followed: number[] = [];
    const loop = new BandFrameLoop(
      {
        follow: (t) => {
          followed.push(t);
          loop.invalidateContent();
        },
        paintContent: () => painted.push('content'),
        paintPlayhead: () => painted.push('playhead'),
      },
      frames.scheduler,
    );
    loop.setPlaying(true);
    for (let i = 0; i < 3; i++) frames.run(1000 + i * 16.7);
    expect(painted).toEqual(['content', 'playhead', 'content', 'playhead', 'content', 'playhead']);
    expect(followed).toEqual([1000, 1016.7, 1033.4]);
    loop.setPlaying(false);
    frames.run(1050);
    frames.run(1067);
    expect(painted.slice(6)).toEqual(['playhead']);
    loop.destroy();
    expect(frames.pending.size).toBe(0);
  });
});
