import { describe, expect, it, vi } from 'vitest';
import type { VideoInfo } from '$lib/document/types';
import { INTAKE_TEXTS, probeVideoForIntake, type IntakePorts } from './video-intake';

const PROBE: VideoInfo = {
  container: 'avi',
  videoCodec: 'mpeg4',
  durationSec: 12,
  width: 640,
  height: 360,
  fps: 25,
  hdr: false,
  audioTracks: [],
  subtitleTracks: [],
};

function ports(
  file: Awaited<ReturnType<IntakePorts['stat']>>,
  probe: () => Promise<VideoInfo> = async () => PROBE,
) {
  return {
    stat: vi.fn(async () => file),
    ensureFfmpeg: vi.fn(async () => null),
    probe: vi.fn(probe),
  };
}

const regular = { isFile: true, isDirectory: false, size: 2048 };

describe('probeVideoForIntake', () => {
  it('answers the probe of a readable video, once FFmpeg is ready', async () => {
    const native = ports(regular);
    expect(await probeVideoForIntake(native, '/films/a.avi')).toBe(PROBE);
    expect(native.ensureFfmpeg).toHaveBeenCalledBefore(native.probe);
  });

  it.each([
    ['a missing path', ports(null), INTAKE_TEXTS.missing],
    ['a folder', ports({ isFile: false, isDirectory: true, size: 4096 }), INTAKE_TEXTS.folder],
    ['an empty file', ports({ ...regular, size: 0 }), INTAKE_TEXTS.empty],
    [
      'a file the probe refuses',
      ports(regular, async () => {
        throw 'Invalid data found when processing input';
      }),
      INTAKE_TEXTS.unreadable,
    ],
    [
      'a still picture',
      ports(regular, async () => ({ ...PROBE, durationSec: 0 })),
      INTAKE_TEXTS.unreadable,
    ],
  ])('refuses %s', async (_name, native, text) => {
    await expect(probeVideoForIntake(native, '/films/x')).rejects.toThrow(text);
  });
});
