import { describe, expect, it, vi } from 'vitest';
import { EDIT_SAMPLE_EVERY_MS, FpsSampler } from './fps-sample';

function sampler(frames = 300) {
  const track = vi.fn();
  let tick: () => void = () => {};
  const every = vi.fn((run: () => void) => {
    tick = run;
    return () => {};
  });
  const countFrames = vi.fn(() => Promise.resolve(frames));
  return {
    track,
    sampler: new FpsSampler({ track, every, countFrames }),
    tick: () => tick(),
    every,
    countFrames,
  };
}

describe('the band frame-rate samples', () => {
  it.each([
    [4.9, 59.94, null],
    [5, 60, null],
    [12, 59.94, { mode: 'playback', renderer: 'canvas', fps: 59.9 }],
  ])('a playback of %d s at %d fps sends %j', (seconds, fps, sent) => {
    const { track, sampler: s } = sampler();
    s.playback({ seconds, fps });
    expect(track.mock.calls).toEqual(sent ? [['perf.timeline_fps_sample', sent]] : []);
  });

  it('measures 5 s of frames every 300 s while paused only', async () => {
    let paused = true;
    const { track, sampler: s, tick, every } = sampler(298);
    s.watchPaused(() => paused);
    expect(every).toHaveBeenCalledWith(expect.any(Function), EDIT_SAMPLE_EVERY_MS);
    tick();
    await Promise.resolve();
    expect(track).toHaveBeenCalledWith('perf.timeline_fps_sample', {
      mode: 'edit',
      renderer: 'canvas',
      fps: 59.6,
    });
    paused = false;
    tick();
    await Promise.resolve();
    expect(track).toHaveBeenCalledTimes(1);
  });
});
