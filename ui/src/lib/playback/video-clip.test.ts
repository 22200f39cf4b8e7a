import { describe, expect, it, vi } from 'vitest';
import type { VideoInfo } from '$lib/document/types';
import { CLIP_TEXTS, clipRange, VideoClipImport, type ClipPorts } from './video-clip.svelte';

const PROBE = { durationSec: 12, fps: 25, hdr: true } as VideoInfo;

function clipWith(answer: (args: Record<string, unknown>) => Promise<unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  let progress: ((payload: unknown) => void) | null = null;
  const ports: ClipPorts = {
    invoke: async <T>(command: string, args: Record<string, unknown>) => {
      calls.push([command, args]);
      return (command === 'run_video_clip_extract' ? answer(args) : null) as Promise<T>;
    },
    listen: async (_event, handler) => {
      progress = handler;
      return () => (progress = null);
    },
    newId: () => 'abc',
  };
  const clip = new VideoClipImport(ports);
  clip.open('/films/Le film.mov', PROBE);
  return { clip, calls, progress: () => progress };
}

describe('a clip of a video', () => {
  it('keeps a range inside the source whose end follows its start', () => {
    const cases: [number, number, ReturnType<typeof clipRange>][] = [
      [2, 5, { startSec: 2, endSec: 5 }],
      [-1, 30, { startSec: 0, endSec: 12 }],
      [5, 5, { error: CLIP_TEXTS.emptyRange }],
      [6, 2, { error: CLIP_TEXTS.emptyRange }],
    ];
    for (const [start, end, range] of cases) expect(clipRange(start, end, 12)).toEqual(range);
  });

  it('encodes the range into the clips folder and follows its progress', async () => {
    const { clip, calls, progress } = clipWith(async () => {
      progress()?.({ processedSec: 1.5, totalSec: 3 });
      expect([clip.running, clip.processedSec, clip.totalSec]).toEqual([true, 1.5, 3]);
      return '/data/media/clips/p1/extrait-abc.mp4';
    });
    expect(clip.source?.fileName).toBe('Le film.mov');
    await expect(clip.extract('p1', 2, 5)).resolves.toBe('/data/media/clips/p1/extrait-abc.mp4');
    expect(calls).toEqual([
      [
        'run_video_clip_extract',
        {
          args: {
            projectId: 'p1',
            srcPath: '/films/Le film.mov',
            destFilename: 'extrait-abc.mp4',
            startSec: 2,
            endSec: 5,
            sourceIsHdr: true,
          },
        },
      ],
    ]);
    expect([clip.running, progress()]).toEqual([false, null]);
  });

  it('answers null when cancelled, refused or failed, the reason kept for the dialog', async () => {
    let release: (value: null) => void = () => {};
    const cancelled = clipWith(() => new Promise((resolve) => (release = resolve)));
    const running = cancelled.clip.extract('p1', 0, 12);
    await vi.waitFor(() => expect(cancelled.calls).toHaveLength(1));
    cancelled.clip.cancel();
    cancelled.clip.close();
    expect(cancelled.clip.source).not.toBeNull(); // it stays open while it runs
    release(null);
    await expect(running).resolves.toBeNull();
    expect(cancelled.calls.map(([command]) => command)).toEqual([
      'run_video_clip_extract',
      'cancel_video_clip_extract',
    ]);
    expect(cancelled.clip.error).toBeNull();

    const refused = clipWith(async () => 'jamais');
    await expect(refused.clip.extract('p1', 4, 4)).resolves.toBeNull();
    expect([refused.clip.error, refused.calls]).toEqual([CLIP_TEXTS.emptyRange, []]);

    const failed = clipWith(async () => {
      throw new Error("FFmpeg a échoué (extraction de l'extrait).\nInvalid data");
    });
    await expect(failed.clip.extract('p1', 0, 1)).resolves.toBeNull();
    expect(failed.clip.error).toBe("FFmpeg a échoué (extraction de l'extrait).\nInvalid data");
  });

  it('asks the frames at the range’s edges at their width', async () => {
    const { clip, calls } = clipWith(async () => null);
    await clip.frameAt(3.5);
    expect(calls).toEqual([
      [
        'video_preview_frame',
        { args: { srcPath: '/films/Le film.mov', timeSec: 3.5, width: 640 }, sourceIsHdr: true },
      ],
    ]);
  });
});
