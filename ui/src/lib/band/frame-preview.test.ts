import { describe, expect, it } from 'vitest';
import { FramePreview } from './frame-preview';

/** A video whose seeks complete when the test says so. */
function video(start = 7) {
  const seeks: number[] = [];
  const done: (() => void)[] = [];
  return {
    seeks,
    currentTime: start,
    seek(time: number) {
      seeks.push(time);
      return new Promise<void>((resolve) => done.push(resolve));
    },
    async complete() {
      done.shift()?.();
      await new Promise((r) => setTimeout(r));
    },
  };
}

describe('the frame preview of a drag', () => {
  it('keeps one seek in flight, the newest waiting, and goes back to where it was', async () => {
    const v = video();
    const preview = new FramePreview(v);
    preview.show(1);
    preview.show(2);
    preview.show(3);
    expect(v.seeks).toEqual([1]);
    await v.complete();
    expect(v.seeks).toEqual([1, 3]);
    // Ending while 3 is being shown: the way back waits for it.
    preview.end();
    expect(v.seeks).toEqual([1, 3]);
    await v.complete();
    expect(v.seeks).toEqual([1, 3, 7]);
  });

  it('does nothing at the end when no frame was shown', () => {
    const v = video();
    new FramePreview(v).end();
    expect(v.seeks).toEqual([]);
  });
});
