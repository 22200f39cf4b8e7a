import { describe, expect, test } from 'vitest';
import { Picture, type PictureElement } from './picture';

/** The project's player as the picture sees it: a sound clock read at page times. */
class FakeClockPlayer extends EventTarget implements PictureElement {
  currentTime = 0;
  paused = false;
  /** Media time heard at page ms `atMs`; null while the engine cannot tell. */
  heardAt: (atMs: number) => number | null = () => null;
  async play(): Promise<void> {}
  pause(): void {}
  audiblePosition(atMs: number): number | null {
    return this.heardAt(atMs);
  }
}

function clockedPicture() {
  const player = new FakeClockPlayer();
  let now = 0;
  const picture = new Picture(player, () => now);
  const tick = (ms: number) => {
    now = ms;
    player.dispatchEvent(new Event('timeupdate'));
  };
  return { player, picture, tick, setNow: (ms: number) => (now = ms) };
}

describe('the picture driven by the sound clock', () => {
  test('a take starts where the clock reads at "playing"; none when it cannot tell', async () => {
    const { player, picture, setNow } = clockedPicture();
    const signal = new AbortController().signal;
    player.heardAt = (at) => 8 + (at - 1000) / 1000;
    setNow(1250);
    const started = picture.waitForPlaying(signal);
    player.dispatchEvent(new Event('playing'));
    expect(await started).toEqual({ playingAt: 1250, videoTime: 8.25 });
    player.heardAt = () => null;
    const unknown = picture.waitForPlaying(signal);
    player.dispatchEvent(new Event('playing'));
    expect(await unknown).toBeNull();
    expect(picture.drivenBySound).toBe(true);
  });

  test('the median of the readings until the first stall places the take, not one early reading', () => {
    const { player, picture, tick } = clockedPicture();
    // The first reading is 300 ms off while the sound settles; the clock then runs true.
    const start = { playingAt: 1000, videoTime: 8.3 };
    const clock = picture.trackClock(start);
    player.heardAt = (at) => (at === 1040 ? 8.34 : 8 + (at - 1000) / 1000);
    for (const at of [1040, 1080, 1120, 1160, 1200]) tick(at);
    // After a stall the clock is behind the page by the stall: those readings do not count.
    player.dispatchEvent(new Event('waiting'));
    player.heardAt = (at) => 7.5 + (at - 1000) / 1000;
    for (const at of [1300, 1340, 1380, 1420, 1460, 1500, 1540]) tick(at);
    const placed = clock.stop();
    expect(placed.playingAt).toBe(1000);
    expect(placed.videoTime).toBeCloseTo(8, 9);
  });

  test('too few readings keep the start as it was read', () => {
    const { player, picture, tick } = clockedPicture();
    const start = { playingAt: 1000, videoTime: 8.3 };
    const clock = picture.trackClock(start);
    player.heardAt = (at) => 8 + (at - 1000) / 1000;
    tick(1040);
    player.paused = true;
    tick(1080);
    expect(clock.stop()).toBe(start);
  });
});
