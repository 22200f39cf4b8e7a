import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeRuntime, uninstallRuntime } from '$lib/bridge/fake-runtime';

// Each case imports the intake's module graph afresh, which takes seconds on a loaded machine.
describe('ffmpegReady', { timeout: 30_000 }, () => {
  let shell: FakeRuntime;
  beforeEach(() => {
    vi.resetModules();
    shell = new FakeRuntime().install();
  });
  afterEach(uninstallRuntime);

  const asked = () => shell.calls.filter((call) => call.command === 'ffmpeg_ensure_ready').length;

  it('asks the native side once per page when FFmpeg is ready, the intake and the player alike', async () => {
    shell.answer('ffmpeg_ensure_ready', () => ({ version: '5.1.9', source: 'system' }));
    const { ffmpegReady } = await import('./ffmpeg-ready');
    const { nativeIntake } = await import('./video-intake');
    await Promise.all([ffmpegReady(), ffmpegReady()]);
    await nativeIntake.ensureFfmpeg();
    expect(asked()).toBe(1);
  });

  it('asks again after a failure, until FFmpeg is ready', async () => {
    let failing = true;
    shell.answer('ffmpeg_ensure_ready', () => {
      if (failing) throw 'FFmpeg introuvable';
      return { version: '5.1.9', source: 'system' };
    });
    const { ffmpegReady } = await import('./ffmpeg-ready');
    await expect(ffmpegReady()).rejects.toBe('FFmpeg introuvable');
    await expect(ffmpegReady()).rejects.toBe('FFmpeg introuvable');
    failing = false;
    await ffmpegReady();
    await ffmpegReady();
    expect(asked()).toBe(3);
  });
});
