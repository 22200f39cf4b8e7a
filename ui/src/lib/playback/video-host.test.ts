import { describe, expect, it, vi } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import { FakeAudioEngine } from './fake-engine';
import {
  bundleOfStream,
  ONLINE_AUDIO_PREPARING,
  ONLINE_BUNDLE_MISSING,
  onlineAudioStatusItem,
  VideoHost,
  type OnlinePlayback,
} from './video-host.svelte';

const MASTER = 'http://127.0.0.1:9000/api/v1/projects/p1/media/proxy/k_1-a/master.m3u8';

function project(): ZezeraProject {
  const base = createProject({ name: 'Film', duration: 10, newId: () => 'p1' });
  return {
    ...base,
    video: { ...base.video, source: { ...base.video.source, path: '/chez-alice/f.mp4' } as never },
  };
}

function host(online: OnlinePlayback | null | (() => OnlinePlayback | null)) {
  const open = project();
  const ffmpegReady = vi.fn(async () => undefined);
  const videoHost = new VideoHost({
    session: {
      currentProject: open,
      projectId: 'p1',
      updateTimelineSettings: () => {},
      update: () => {},
    },
    selection: () => ({ mode: 'system' }) as never,
    quality: () => 'high',
    jobs: { begin: () => {} },
    engine: new FakeAudioEngine(() => 0),
    ffmpegReady,
    onlinePlayback: async () => (typeof online === 'function' ? online() : online),
  });
  return { videoHost, open, ffmpegReady };
}

describe('VideoHost with a cloud project', () => {
  it('reads the bundle of an online master playlist, and no other address', () => {
    const cases: [string, string | null][] = [
      [MASTER, 'k_1-a'],
      ['https://cdn.example.com/base/api/v1/projects/p1/media/proxy/k1/master.m3u8', 'k1'],
      [MASTER.replace('master.m3u8', 'output_video.m3u8'), null],
      [MASTER + '?sig=1', null],
      ['http://u:p@127.0.0.1:9000/api/v1/projects/p1/media/proxy/k1/master.m3u8', null],
      ['http://127.0.0.1:9000/api/v1/projects/p1/media/proxy/master.m3u8', null],
      ['pas une adresse', null],
    ];
    for (const [url, bundle] of cases) expect(bundleOfStream(url), url).toBe(bundle);
  });

  it('plays the stream without preparing the absent file, and names the bundle to the player', async () => {
    const { videoHost, open, ffmpegReady } = host({
      mode: 'stream',
      masterUrl: MASTER,
      localPath: null,
      bearerToken: 'tok',
    });
    await videoHost.load(open);
    expect([videoHost.media, videoHost.src, videoHost.sourcePath]).toEqual([
      'stream',
      MASTER,
      '/chez-alice/f.mp4',
    ]);
    expect(ffmpegReady).not.toHaveBeenCalled();
  });

  it('builds no player while the online media is not ready, and says why', async () => {
    for (const mode of ['preparing', 'unavailable'] as const) {
      const { videoHost, open } = host({
        mode,
        masterUrl: null,
        localPath: null,
        bearerToken: null,
      });
      videoHost.attachElement(document.createElement('video'));
      await videoHost.load(open);
      expect([videoHost.media, videoHost.src]).toEqual([mode, '']);
      expect(videoHost.buildPlayer(open)).toBeNull();
    }
  });

  it('refuses a player for a stream whose address names no bundle', async () => {
    const { videoHost, open } = host({
      mode: 'stream',
      masterUrl: 'http://127.0.0.1:9000/ailleurs/master.m3u8',
      localPath: null,
      bearerToken: 'tok',
    });
    videoHost.attachElement(document.createElement('video'));
    await videoHost.load(open);
    expect(videoHost.buildPlayer(open)).toBeNull();
    expect(videoHost.playerFailure).toEqual({
      message: ONLINE_BUNDLE_MISSING,
      code: 'mediaUnauthorized',
    });
  });

  it('asks again, ever less often, while the service prepares the bundle, then plays it', async () => {
    vi.useFakeTimers();
    try {
      const answers: OnlinePlayback['mode'][] = ['preparing', 'preparing', 'stream'];
      const asked = vi.fn(() => {
        const mode = answers.shift() ?? 'stream';
        return {
          mode,
          masterUrl: mode === 'stream' ? MASTER : null,
          localPath: null,
          bearerToken: 'tok',
        };
      });
      const { videoHost, open } = host(asked);
      await videoHost.load(open);
      expect(videoHost.media).toBe('preparing');
      expect(onlineAudioStatusItem(videoHost)?.label).toBe(ONLINE_AUDIO_PREPARING);
      await vi.advanceTimersByTimeAsync(1_999);
      expect(asked).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(asked).toHaveBeenCalledTimes(2);
      expect(videoHost.media).toBe('preparing');
      await vi.advanceTimersByTimeAsync(2_999);
      expect(asked).toHaveBeenCalledTimes(2);
      await vi.advanceTimersByTimeAsync(1);
      // Ready: the project is loaded as on its opening, and its stream plays.
      expect(asked).toHaveBeenCalledTimes(4);
      expect([videoHost.media, videoHost.src]).toEqual(['stream', MASTER]);
      expect(onlineAudioStatusItem(videoHost)).toBeNull();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(asked).toHaveBeenCalledTimes(4);
    } finally {
      vi.useRealTimers();
    }
  });

  it('stops asking once the project is left, or when the bundle failed', async () => {
    vi.useFakeTimers();
    try {
      const preparing = { mode: 'preparing', masterUrl: null, localPath: null, bearerToken: null };
      const left = host(preparing as OnlinePlayback);
      await left.videoHost.load(left.open);
      left.videoHost.close();
      const asked = vi.fn(() => preparing as OnlinePlayback);
      const failed = host(asked);
      await failed.videoHost.load(failed.open);
      asked.mockReturnValue({ ...preparing, mode: 'unavailable' } as OnlinePlayback);
      await vi.advanceTimersByTimeAsync(120_000);
      expect(failed.videoHost.media).toBe('unavailable');
      const calls = asked.mock.calls.length;
      await vi.advanceTimersByTimeAsync(120_000);
      expect(asked.mock.calls.length).toBe(calls);
      expect(left.videoHost.media).toBe('local');
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows the online sound being prepared while the bundle is, and while its player opens', () => {
    const cases: [Parameters<typeof onlineAudioStatusItem>[0], boolean][] = [
      [{ media: 'preparing', openingOnline: false }, true],
      [{ media: 'stream', openingOnline: true }, true],
      [{ media: 'stream', openingOnline: false }, false],
      [{ media: 'unavailable', openingOnline: false }, false],
      [{ media: 'local', openingOnline: false }, false],
    ];
    for (const [state, shown] of cases) {
      const item = onlineAudioStatusItem(state);
      expect(item && { ...item }, JSON.stringify(state)).toEqual(
        shown
          ? {
              id: 'native-cloud-audio',
              label: ONLINE_AUDIO_PREPARING,
              progress: null,
              tone: 'progress',
              active: true,
            }
          : null,
      );
    }
  });
});
