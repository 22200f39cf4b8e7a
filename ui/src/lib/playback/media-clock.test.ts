import { describe, expect, it } from 'vitest';
import { ScrubController, SmoothMediaClock, type MediaClock } from './media-clock';

describe('SmoothMediaClock', () => {
  /** 60 Hz frames over 2 s with media times polled every 40 ms (jittered by `jitter`). */
  function follow(jitter: (i: number) => number, jumpAt = -1) {
    const clock = new SmoothMediaClock();
    clock.reset();
    const out: number[] = [];
    let media = 0;
    for (let i = 0; i < 120; i++) {
      const ms = i * (1000 / 60);
      const poll = Math.floor(ms / 40) * 40;
      media = poll / 1000 + jitter(i) + (jumpAt >= 0 && i >= jumpAt ? 0.2 : 0);
      out.push(clock.time(media, ms, 1, true));
    }
    return out;
  }

  it('moves evenly despite the steps of a 40 ms poll and never goes back', () => {
    const out = follow(() => 0);
    const steps = out.slice(30).map((t, i) => t - out[29 + i]);
    expect(Math.min(...steps)).toBeGreaterThanOrEqual(0);
    const ideal = 1 / 60;
    // A raw 40 ms poll moves in steps of 0 or 40 ms; the smooth clock stays near 1/60 s.
    expect(Math.max(...steps)).toBeLessThan(ideal * 1.6);
  });

  it('snaps at once to a jump of 0.2 s and absorbs jitter of 50 ms', () => {
    const jumped = follow(() => 0, 60);
    expect(jumped[60] - jumped[59]).toBeGreaterThan(0.19);
    const jittery = follow((i) => (i % 2 ? 0.025 : -0.025));
    const steps = jittery.slice(30).map((t, i) => t - jittery[29 + i]);
    expect(Math.max(...steps)).toBeLessThan((1 / 60) * 1.5 + 0.02 * 0.08 * 2);
  });
});

class FakeClock extends EventTarget implements MediaClock {
  duration = 10;
  paused = true;
  ended = false;
  seeking = false;
  playbackRate = 1;
  volume = 1;
  muted = false;
  seeks: number[] = [];
  #time = 0;
  get currentTime() {
    return this.#time;
  }
  set currentTime(t: number) {
    this.#time = t;
    this.seeks.push(t);
  }
  async play() {
    this.paused = false;
  }
  pause() {
    this.paused = true;
  }
  land() {
    this.dispatchEvent(new Event('seeked'));
  }
}

describe('ScrubController', () => {
  it('keeps one seek in flight and one pending, and ends on the last frame', () => {
    const clock = new FakeClock();
    clock.paused = false;
    const previews: (number | null)[] = [];
    const scrub = new ScrubController(clock, (t) => previews.push(t), { exact: true, fps: 25 });
    scrub.begin();
    expect(clock.paused).toBe(true);
    for (let frame = 1; frame <= 10; frame++) scrub.seek(frame / 25 + 0.01, 10);
    expect(clock.seeks).toEqual([0.04]);
    clock.land();
    expect(clock.seeks).toEqual([0.04, 0.4]);
    scrub.seek(0.41, 10);
    clock.land();
    expect(clock.seeks).toHaveLength(2);
    scrub.end();
    expect(clock.paused).toBe(false);
    clock.land();
    expect(previews.at(-1)).toBeNull();
    expect(previews.at(-2)).toBeCloseTo(0.4, 9);
  });

  it('never seeks past the end it is given', () => {
    const clock = new FakeClock();
    const scrub = new ScrubController(clock, () => {});
    scrub.seek(80, 40);
    scrub.seek(-3, 40);
    expect(clock.seeks).toEqual([40, 0]);
  });
});
