import { describe, expect, it, vi } from 'vitest';
import { createProject, type ZezeraProject } from '$lib/document';
import { notices } from '$lib/bridge/notices.svelte';
import { FakeAudioEngine } from './fake-engine';
import { provideVideoChooser } from './video-choice';
import { INTAKE_TEXTS } from './video-intake';
import {
  bundleOfStream,
  ONLINE_AUDIO_PREPARING,
  ONLINE_BUNDLE_MISSING,
  onlineAudioStatusItem,
  STEM_MISSING_TEXTS,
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

function host(
  online: OnlinePlayback | null | (() => OnlinePlayback | null),
  exists?: (path: string) => Promise<boolean>,
) {
  const open = project();
  const ffmpegReady = vi.fn(async () => undefined);
  const videoHost = new VideoHost({
    session: {
      currentProject: open,
      projectId: 'p1',
      updateTimelineSettings: () => {},
      update: () => {},
      keepFound: () => {},
    },
    selection: () => ({ mode: 'system' }) as never,
    quality: () => 'high',
    jobs: { begin: () => {} },
    engine: new FakeAudioEngine(() => 0),
    ffmpegReady,
    onlinePlayback: async () => (typeof online === 'function' ? online() : online),
    exists,
  });
  return { videoHost, open, ffmpegReady };
}

describe('VideoHost with a video missing here', () => {
  it('prepares nothing and offers to point to the file', async () => {
    notices.length = 0;
    const chosen = vi.fn(async () => {});
    const stop = provideVideoChooser(chosen);
    const { videoHost, ffmpegReady } = host(null, async () => false);
    await videoHost.load(project());
    expect(videoHost.missingPath).toBe('/chez-alice/f.mp4');
    expect(ffmpegReady).not.toHaveBeenCalled();
    const [notice] = notices;
    expect(notice.message).toBe(`${INTAKE_TEXTS.missing}\n/chez-alice/f.mp4`);
    notice.action?.onClick();
    expect(chosen).toHaveBeenCalledOnce();
    stop();
  });
});

describe('VideoHost with a video path written on Windows', () => {
  it('reports it missing at once, without asking whether it exists here', async () => {
    for (const path of ['D:\\film.mp4', 'c:/Montage/film.mov', '\\\\serveur\\partage\\film.mp4']) {
      notices.length = 0;
      const exists = vi.fn(async () => true);
      const { videoHost, ffmpegReady } = host(null, exists);
      const windows = project();
      await videoHost.load({
        ...windows,
        video: { ...windows.video, source: { ...windows.video.source!, path } },
      });
      expect(videoHost.missingPath, path).toBe(path);
      expect(exists, path).not.toHaveBeenCalled();
      expect(ffmpegReady, path).not.toHaveBeenCalled();
      expect(
        notices.map((n) => [n.message, n.action?.label]),
        path,
      ).toEqual([[`${INTAKE_TEXTS.missing}\n${path}`, 'Localiser…']]);
    }
  });
});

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
    // Choosing a track builds the failed player again; a player without failure is kept.
    const retry = videoHost.retry;
    videoHost.rebuildFailedPlayer();
    expect(videoHost.retry).toBe(retry + 1);
    videoHost.playerFailure = null;
    videoHost.rebuildFailedPlayer();
    expect(videoHost.retry).toBe(retry + 1);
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

  it('plays the online renditions of stems missing here, else the video track with a notice', async () => {
    const withStem = (): ZezeraProject => {
      const base = project();
      const stem = { id: 's1', sourceId: 'a1', kind: 'imported', filePath: '/stems/s1.wav' };
      return {
        ...base,
        video: {
          ...base.video,
          videoInfo: { durationSec: 10, audioTracks: [{ audioIndex: 0, default: true }] } as never,
        },
        audio: {
          ...base.audio,
          stems: [{ ...stem, status: 'ready', isMuted: false, isSolo: false, volume: 1 } as never],
          activeMix: { entries: [{ source: { kind: 'stem', stemId: 's1' }, gain: 1 }] },
        },
      };
    };
    const cases = [
      {
        name: 'cloud, stem online',
        cloud: true,
        online: ['s1'],
        key: 'cloud-media:k9/output_stem_s1.m3u8',
        notice: null,
      },
      {
        name: 'cloud, stem not online',
        cloud: true,
        online: [],
        key: 'media:/chez-alice/f.mp4',
        notice: STEM_MISSING_TEXTS.cloud,
      },
      {
        name: 'local project',
        cloud: false,
        online: ['s1'],
        key: 'media:/chez-alice/f.mp4',
        notice: STEM_MISSING_TEXTS.local,
      },
    ];
    for (const { name, cloud, online, key, notice } of cases) {
      notices.length = 0;
      const open = withStem();
      const engine = new FakeAudioEngine(() => 0);
      const exists = vi.fn(async (path: string) => path === '/chez-alice/f.mp4');
      const stemRenditions = vi.fn(async () => ({ bundle: 'k9', stemIds: new Set(online) }));
      const videoHost = new VideoHost({
        session: {
          currentProject: open,
          projectId: 'p1',
          updateTimelineSettings: () => {},
          update: () => {},
          keepFound: () => {},
        },
        selection: () => ({ mode: 'system' }) as never,
        quality: () => 'high',
        jobs: { begin: () => {} },
        engine,
        ffmpegReady: async () => undefined,
        onlinePlayback: async () =>
          cloud
            ? { mode: 'local', masterUrl: null, localPath: '/chez-alice/f.mp4', bearerToken: null }
            : null,
        exists,
        stemRenditions,
      });
      videoHost.attachElement(document.createElement('video'));
      await videoHost.load(open).catch(() => {});
      videoHost.buildPlayer(open);
      await vi.waitFor(() => expect(engine.plan?.sources.length, name).toBe(1));
      expect(
        engine.plan?.sources.map((source) => source.mediaKey),
        name,
      ).toEqual([key]);
      expect(stemRenditions.mock.calls.length, name).toBe(cloud ? 1 : 0);
      // Asked once per opening, told once.
      videoHost.updatePlan({ ...open });
      await Promise.resolve();
      const stemChecks = exists.mock.calls.filter(([path]) => path === '/stems/s1.wav');
      expect([stemChecks.length, stemRenditions.mock.calls.length], name).toEqual([
        1,
        cloud ? 1 : 0,
      ]);
      const warnings = notices
        .map((each) => each.message)
        .filter((text) => text.startsWith('Piste séparée'));
      expect(warnings, name).toEqual(notice ? [notice] : []);
      videoHost.close();
    }
  });
});
